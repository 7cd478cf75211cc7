// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <QTime>

#include <optional>

/// How often a plan copies.
enum class ScheduleKind
{
    /// One copy, at once.
    once,
    /// Every day at the plan's time.
    daily,
    /// Once a week, on the plan's day, at the plan's time.
    weekly
};

/// A day of the week, numbered as the settings file and cron number them: 0 Sunday to 6 Saturday.
enum class Weekday
{
    sunday,
    monday,
    tuesday,
    wednesday,
    thursday,
    friday,
    saturday
};

/// When a plan copies. The members' defaults are those of a settings file that names none of them.
struct Schedule
{
    ScheduleKind kind = ScheduleKind::once;
    /// The time of day of a daily or weekly copy; none for the copy at once, which the file calls "ahora".
    /// A plan that never went through the schedule page keeps 12:00, whatever its kind.
    std::optional<QTime> time = QTime(12, 0);
    /// The day of a weekly copy.
    Weekday day = Weekday::sunday;

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

/// The kind's name in the settings file and on the schedule page: "once", "daily" or "weekly".
QLatin1String kind_name(ScheduleKind kind);

/// The kind that `name` names, or nothing for any other text.
std::optional<ScheduleKind> kind_named(QStringView name);

/// The day's number as the settings file writes it, "0" (Sunday) to "6" (Saturday).
QString weekday_text(Weekday day);

/// The day that `text` names as one digit from "0" to "6", or nothing for any other text.
std::optional<Weekday> weekday_named(QStringView text);

/// The settings file's text for a schedule's time: "HH:MM", or "ahora" for none.
QString schedule_time_text(const std::optional<QTime>& time);
