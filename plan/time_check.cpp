// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/time_check.h"

#include "base/whole_number.h"

#include <QStringList>

std::optional<QTime> checked_time(const QString& hour, const QString& minute)
{
    const auto h = parse_whole_number(hour);
    const auto m = parse_whole_number(minute);
    // Both must hold a number before either is dereferenced; the ranges keep the narrowing to int
    // lossless and the QTime valid.
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59)
        return std::nullopt;
    return QTime(int(*h), int(*m));
}

std::optional<QTime> parsed_time(const QString& text)
{
    const QStringList parts = text.split(u':');
    // "7:5" splits into two parts; "7" gives one and "07:05:00" three, so both are refused.
    if (parts.size() != 2)
        return std::nullopt;
    return checked_time(parts[0], parts[1]);
}
