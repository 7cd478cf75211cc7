// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/path_text.h"

#include "engine/utf8_text.h"

#include <QDir>

#include <string>

namespace {

// Added to a byte from 0x80 to 0xFF, this gives a low surrogate, which well-formed text never
// holds alone. Bytes below 0x80 are valid UTF-8 by themselves and need no escape.
constexpr char16_t escape_base = 0xDC00;

bool is_escaped_byte(char16_t unit)
{
    return unit >= escape_base + 0x80 && unit <= escape_base + 0xFF;
}

// The first byte carries the length mark and the top bits, each further byte six more bits: U+00F1
// becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x31 = 0xB1.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The code point of one well-formed UTF-8 sequence.
char32_t decoded(std::string_view sequence)
{
    // Going through unsigned char matters where char is signed: a byte from 0x80 up would
    // otherwise widen to a huge value.
    const auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

} // namespace

std::filesystem::path native_path(const QString& text)
{
#ifdef _WIN32
    // Windows names are UTF-16 units themselves, lone surrogates included.
    return std::filesystem::path(text.toStdWString());
#else
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Pairs must be tested before escaped bytes, since the second half of a real pair can lie
        // in the escape range: U+1F480 is D83D DC80, and its DC80 is not the byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            append_utf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (is_escaped_byte(unit)) {
            bytes += char(unit - escape_base);
        } else if (QChar::isSurrogate(unit)) {
            append_utf8(bytes, 0xFFFD); // names no byte; only a hand-edited settings file holds one
        } else {
            append_utf8(bytes, unit);
        }
    }
    return std::filesystem::path(std::move(bytes));
#endif
}

QString path_text(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    std::string_view bytes = path.native();
    QString text;
    text.reserve(qsizetype(bytes.size()));
    while (!bytes.empty()) {
        // A length of 0 means that no well-formed sequence starts here. Just one byte is then
        // escaped, and the next one is tried afresh, so a lone 0xE9 becomes U+DCE9 and the text
        // after it is still decoded.
        const std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) {
            text += QChar(char16_t(escape_base + static_cast<unsigned char>(bytes[0])));
            bytes.remove_prefix(1);
        } else {
            // Decoded here: Qt's decoders drop a byte order mark at the start of a text.
            const char32_t c = decoded(bytes.substr(0, length));
            // QString holds UTF-16, so a code point above U+FFFF takes two units; native_path
            // joins them again.
            if (QChar::requiresSurrogates(c)) {
                text += QChar(QChar::highSurrogate(c));
                text += QChar(QChar::lowSurrogate(c));
            } else {
                text += QChar(char16_t(c));
            }
            bytes.remove_prefix(length);
        }
    }
    return text;
#endif
}

QString shown_text(const QString& text)
{
    QString shown = text;
    // Each lone surrogate is replaced by one unit, so the length and the index stay right; both
    // halves of a pair are stepped over.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate())
            ++i;
        else if (shown[i].isSurrogate())
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QString display_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Joined paths mix the chooser's forward slashes with the system's own.
    return QDir::toNativeSeparators(shown_text(path_text(path)));
#else
    return shown_text(path_text(path));
#endif
}

QString display_name(std::string_view name)
{
    // For showing only: undecodable bytes are not escaped as in path_text, so native_path cannot
    // get the name back from this.
    return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}
