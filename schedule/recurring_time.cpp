// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/recurring_time.h"

std::optional<RecurringTime> recurring_time(const Schedule& schedule)
{
    // The time is optional, so it is tested here before it is dereferenced below.
    if ((schedule.kind != ScheduleKind::daily && schedule.kind != ScheduleKind::weekly) || !schedule.time)
        return std::nullopt;
    RecurringTime time;
    time.hour = schedule.time->hour();
    time.minute = schedule.time->minute();
    // A daily plan leaves the weekday empty, which is how readers tell the two apart.
    if (schedule.kind == ScheduleKind::weekly)
        time.weekday = qint64(schedule.day);
    return time;
}

// Meant for a schedule that recurring_time turned down: any daily or weekly one is answered with
// the text about its time.
QString not_recurring_reason(const Schedule& schedule)
{
    if (schedule.kind != ScheduleKind::daily && schedule.kind != ScheduleKind::weekly)
        return QStringLiteral("una copia de una sola vez no se programa en el sistema");
    return QStringLiteral("la hora «%1» no son dos números enteros separados por «:»")
        .arg(schedule_time_text(schedule.time));
}
