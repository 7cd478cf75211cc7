// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/whole_number.h"

#include <limits>

std::optional<qint64> parse_whole_number(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < trimmed.size() && (trimmed[at] == u'+' || trimmed[at] == u'-')) {
        negative = trimmed[at] == u'-';
        ++at;
    }
    // Catches an empty text, blanks alone and a sign without digits.
    if (at == trimmed.size())
        return std::nullopt;
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (; at < trimmed.size(); ++at) {
        const QChar c = trimmed[at];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // The test comes before the multiplication, which could overflow. Once at the limit,
        // further digits leave it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    // The lowest result is -limit, so the negation cannot overflow.
    return negative ? -value : value;
}
