#include "schedule/due_time.h"

#include "plan/plan.h"

#include <QStringList>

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
    const bool weekly = plan.schedule_type == QStringLiteral("weekly");
    if (!weekly && plan.schedule_type != QStringLiteral("daily"))
        return std::nullopt;
    const QStringList parts = plan.schedule_time.split(u':');
    bool hour_ok = false;
    bool minute_ok = false;
    const int hour = parts.size() == 2 ? parts[0].trimmed().toInt(&hour_ok) : -1;
    const int minute = parts.size() == 2 ? parts[1].trimmed().toInt(&minute_ok) : -1;
    if (!hour_ok || !minute_ok || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    DueClock clock{QTime(hour, minute), 0};
    if (weekly) {
        bool day_ok = false;
        const int sunday_first = plan.weekday.toInt(&day_ok);
        if (!day_ok || sunday_first < 0 || sunday_first > 6)
            return std::nullopt;
        clock.day = sunday_first == 0 ? 7 : sunday_first;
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
