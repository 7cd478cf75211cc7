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

} // namespace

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
        const QDateTime due(date, clock->time);
        if (due_on(*clock, date) && due <= now)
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
        const QDateTime due(date, clock->time);
        if (due_on(*clock, date) && due > now)
            return due;
    }
    return {};
}

QDateTime missed_due_time(const BackupPlan& plan, const RunHistory& history, const QDateTime& now)
{
    const QDateTime due = last_due_time(plan, now);
    if (!due.isValid() || (history.registered.isValid() && due < history.registered) ||
        due.secsTo(now) < own_start_seconds)
        return {};
    // The record's times are in UTC: one conversion here, not one per run.
    const QDateTime due_utc = due.toUTC();
    for (const RunEntry& run : history.runs)
        if (run.started >= due_utc)
            return {};
    return due;
}
