// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/schedule.h"

#include <iterator>

namespace {

// In ScheduleKind's order: kind_name indexes it by the kind, and kind_named turns the index found
// back into the kind.
const QLatin1String kind_names[] = {QLatin1String("once"), QLatin1String("daily"), QLatin1String("weekly")};

} // namespace

QLatin1String kind_name(ScheduleKind kind)
{
    const auto index = std::size_t(kind);
    return index < std::size(kind_names) ? kind_names[index] : QLatin1String();
}

std::optional<ScheduleKind> kind_named(QStringView name)
{
    for (std::size_t index = 0; index < std::size(kind_names); ++index)
        if (name == kind_names[index])
            return ScheduleKind(index);
    return std::nullopt;
}

QString weekday_text(Weekday day)
{
    return QString::number(int(day));
}

std::optional<Weekday> weekday_named(QStringView text)
{
    // The size is tested first, so empty text never reaches text[0].
    if (text.size() != 1 || text[0] < u'0' || text[0] > u'6')
        return std::nullopt;
    // The digit's distance from '0' is the day's value: "3" gives 3, Wednesday.
    return Weekday(text[0].unicode() - u'0');
}

QString schedule_time_text(const std::optional<QTime>& time)
{
    return time ? time->toString(QStringLiteral("HH:mm")) : QStringLiteral("ahora");
}
