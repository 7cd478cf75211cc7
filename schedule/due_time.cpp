// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/due_time.h"

#include "plan/plan.h"
#include "schedule/recurring_time.h"

#include <optional>

namespace {

// The plan's own start and the hourly catch-up start share the plan's minute; in that minute, and
// the next for a start delayed on a busy machine, the copy is the plan's own start's to make.
constexpr qint64 own_start_seconds = 120;

struct DueClock
{
    QTime time;
    /// Qt's day of the week (1 Monday to 7 Sunday), or 0 for every day.
    int day = 0;
};

std::optional<DueClock> due_clock(const BackupPlan& plan)
{
    const std::optional<RecurringTime> when = recurring_time(plan.schedule);
    if (!when)
        return std::nullopt;
    DueClock clock{QTime(int(when->hour), int(when->minute)), 0};
    if (when->weekday) {
        const qint64 sunday_first = *when->weekday;
        if (sunday_first < 0 || sunday_first > 6)
            return std::nullopt;
        clock.day = sunday_first == 0 ? 7 : int(sunday_first);
    }
    return clock;
}

bool due_on(const DueClock& clock, const QDate& date)
{
    return clock.day == 0 || date.dayOfWeek() == clock.day;
}

// A change of clocks moves them by an hour or two, and never twice within a day.
constexpr qint64 day_seconds = 24 * 60 * 60;

} // namespace

QDateTime local_moment(const QDate& date, const QTime& time)
{
    // A time in the gap that a change of clocks skips is invalid in older Qt; newer Qt moves it on by the
    // gap's length. Either way it is not the time on the clock that was asked for.
    const auto on_the_clock = [](const QDate& day, const QTime& clock_time) {
        const QDateTime moment(day, clock_time);
        return moment.isValid() && moment.date() == day && moment.time() == clock_time;
    };
    const QDateTime moment(date, time);
    if (!on_the_clock(date, time)) {
        // In the gap: the first minute on the clock after it.
        const qint64 start_minute = QTime(0, 0).secsTo(time) / 60;
        for (qint64 minute = start_minute + 1; minute <= start_minute + day_seconds / 60; ++minute) {
            const QDate later_date = date.addDays(minute / (24 * 60));
            const QTime later_time = QTime(0, 0).addSecs(int(minute % (24 * 60)) * 60);
            if (on_the_clock(later_date, later_time))
                return QDateTime(later_date, later_time);
        }
        return moment;
    }
    // In the hour that a change of clocks repeats, Qt may take the second pass; the first lies one
    // change of offset earlier, under the offset of the day before.
    const qint64 seconds = moment.toSecsSinceEpoch();
    const int offset_before = QDateTime::fromSecsSinceEpoch(seconds - day_seconds).offsetFromUtc();
    if (offset_before > moment.offsetFromUtc()) {
        const QDateTime first =
            QDateTime::fromSecsSinceEpoch(seconds - (offset_before - moment.offsetFromUtc()));
        if (first.date() == date && first.time() == time)
            return first;
    }
    return moment;
}

bool is_recurring(const BackupPlan& plan)
{
    return due_clock(plan).has_value();
}

QDateTime last_due_time(const BackupPlan& plan, const QDateTime& now)
{
    const std::optional<DueClock> clock = due_clock(plan);
    if (!clock)
        return {};
    for (int back = 0; back <= 7; ++back) {
        const QDate date = now.date().addDays(-back);
        if (!due_on(*clock, date))
            continue;
        const QDateTime due = local_moment(date, clock->time);
        if (due.isValid() && due <= now)
            return due;
    }
    return {};
}

QDateTime next_due_time(const BackupPlan& plan, const QDateTime& now)
{
    const std::optional<DueClock> clock = due_clock(plan);
    if (!clock)
        return {};
    for (int ahead = 0; ahead <= 7; ++ahead) {
        const QDate date = now.date().addDays(ahead);
        if (!due_on(*clock, date))
            continue;
        const QDateTime due = local_moment(date, clock->time);
        if (due.isValid() && due > now)
            return due;
    }
    return {};
}

QDateTime missed_due_time(const BackupPlan& plan, const RunHistory& history, const QDateTime& now)
{
    const QDateTime due = last_due_time(plan, now);
    const QDateTime registered = registration_time(history, now);
    if (!due.isValid() || (registered.isValid() && due < registered) || due.secsTo(now) < own_start_seconds)
        return {};
    if (due_time_taken(history, due, now, false))
        return {};
    return due;
}

bool due_time_taken(const RunHistory& history, const QDateTime& due, const QDateTime& now, bool by_scheduler)
{
    // The record's times are in UTC: one conversion here, not one per run.
    const QDateTime due_utc = due.toUTC();
    for (const RunEntry& run : history.runs)
        if (run.started >= due_utc && !(by_scheduler && run.trigger == RunTrigger::at_once) &&
            !is_from_future(run, now))
            return true;
    return false;
}

QDateTime registration_time(const RunHistory& history, const QDateTime& now)
{
    return is_ahead_of(history.registered, now) ? QDateTime() : history.registered;
}
