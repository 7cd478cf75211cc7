// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/restore_names.h"

#include "engine/utf8_text.h"

#include <algorithm>

namespace {

// The longest name that Linux, macOS and Windows file systems take, in bytes here.
constexpr std::size_t longest_name = 255;

// `text` cut to at most `size` bytes, never inside a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t size)
{
    std::size_t kept = 0;
    while (kept < text.size()) {
        const std::size_t length = std::max<std::size_t>(utf8_sequence_length(text.substr(kept)), 1);
        if (kept + length > size)
            break;
        kept += length;
    }
    return text.substr(0, kept);
}

} // namespace

std::string restored_name(std::string_view name, const std::tm& when, int number, bool folder)
{
    std::string_view stem = name;
    std::string_view extension;
    if (!folder) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
            stem = name.substr(0, dot);
            extension = name.substr(dot);
        }
    }
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M", &when);
    std::string words = std::string(" (restaurado ") + stamp + ")";
    if (number > 1)
        words += " (" + std::to_string(number) + ")";
    const std::size_t room =
        longest_name > words.size() + extension.size() ? longest_name - words.size() - extension.size() : 0;
    std::string made(cut(stem, room));
    made += words;
    made += extension;
    return made;
}
