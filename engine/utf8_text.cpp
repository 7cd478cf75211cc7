// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/utf8_text.h"

// Measures the UTF-8 sequence at the start of a text by its lead byte and the bytes after it, and
// uses that measure to replace stray bytes one by one.
std::size_t utf8_sequence_length(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only begin overlong forms, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (s.size() < 3 || !continuation(1) || !continuation(2))
            return 0;
        // No overlong forms, no surrogates.
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (s.size() < 4 || !continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        // Keeps the result within U+10000 to U+10FFFF.
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

std::string valid_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Drops a single byte, so that good text right after it survives: E2 41 becomes U+FFFD
            // and then A.
            bytes.remove_prefix(1);
        } else {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return text;
}
