// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/plan_status.h"

#include "plan/plan.h"
#include "schedule/due_time.h"

namespace {

// The catch-up start comes within the hour after a missed due time; past that, the plan is late.
constexpr qint64 late_after_seconds = 90 * 60;

// Walks back from the end, so it relies on `runs` being kept oldest first. The pointer leads into
// `history` and holds only while that record stays alive and unchanged.
const RunEntry* last_finished(const RunHistory& history, const QDateTime& now)
{
    for (qsizetype i = history.runs.size() - 1; i >= 0; --i)
        if (history.runs[i].result == RunResult::finished && !is_from_future(history.runs[i], now))
            return &history.runs[i];
    return nullptr;
}

/// The newest run, runs from the future left out.
const RunEntry* last_run(const RunHistory& history, const QDateTime& now)
{
    for (qsizetype i = history.runs.size() - 1; i >= 0; --i)
        if (!is_from_future(history.runs[i], now))
            return &history.runs[i];
    return nullptr;
}

// Counts calendar days in local time, not spans of 24 hours: from Monday 23:00 to Wednesday 01:00
// is "hace 2 días" after 26 hours. Below two days the exact moment is told instead.
QString since_text(const QDateTime& when, const QDateTime& now)
{
    const qint64 days = when.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (days >= 2)
        return QStringLiteral("hace %1 días").arg(days);
    return moment_text(when, now);
}

} // namespace

QString moment_text(const QDateTime& at, const QDateTime& now)
{
    const QDateTime when = at.toLocalTime();
    // Signed day distance, negative for the past: 23:30 seen from 00:10 the next day gives -1, so
    // "ayer", though only 40 minutes went by.
    const qint64 days = now.toLocalTime().date().daysTo(when.date());
    QString day;
    if (days == 0)
        day = QStringLiteral("hoy");
    else if (days == -1)
        day = QStringLiteral("ayer");
    else if (days == 1)
        day = QStringLiteral("mañana");
    else if (when.date().year() == now.date().year())
        day = QStringLiteral("el ") + when.toString(QStringLiteral("dd/MM"));
    else
        day = QStringLiteral("el ") + when.toString(QStringLiteral("dd/MM/yyyy"));
    return day + QStringLiteral(" a las ") + when.toString(QStringLiteral("HH:mm"));
}

QString schedule_text(const BackupPlan& plan)
{
    // Indexed by the schedule's day with 0 as Sunday. The clamp below keeps a value outside 0 to 6
    // from reading past the table.
    static const char* const days[] = {"domingos", "lunes",   "martes", "miércoles",
                                       "jueves",   "viernes", "sábados"};
    const Schedule& schedule = plan.schedule;
    if (schedule.kind == ScheduleKind::daily)
        return QStringLiteral("diaria a las ") + schedule_time_text(schedule.time);
    if (schedule.kind == ScheduleKind::weekly)
        return QStringLiteral("semanal, los %1 a las %2")
            .arg(QString::fromUtf8(days[qBound(0, int(schedule.day), 6)]), schedule_time_text(schedule.time));
    return QStringLiteral("una sola vez");
}

QString files_text(quint64 count)
{
    QString digits = QString::number(count);
    // Goes from the right so that earlier positions stay valid after each insertion: 1234567
    // becomes 1234.567 at 4, then 1.234.567 at 1. Stopping at 0 keeps 100 from gaining a leading
    // dot.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u'.');
    return digits + (count == 1 ? QStringLiteral(" archivo") : QStringLiteral(" archivos"));
}

bool is_overdue(const BackupPlan& plan, const RunHistory& history, const QDateTime& now)
{
    const QDateTime due = last_due_time(plan, now);
    // The limit itself still counts as on time: a copy due at 03:00 is not late at 04:30:00, but
    // is one second later.
    if (!due.isValid() || due.secsTo(now) <= late_after_seconds)
        return false;
    // A due time from before the registration was never the scheduler's to run: a daily 03:00 plan
    // registered at 10:00 has not missed that morning's copy.
    const QDateTime registered = registration_time(history, now);
    if (registered.isValid() && due < registered)
        return false;
    return !due_time_taken(history, due, now, false);
}

const RunEntry* last_ended_run(const RunHistory& history, const QDateTime& now)
{
    // Running entries are passed over, so a copy in progress does not hide how the one before it
    // ended.
    for (qsizetype i = history.runs.size() - 1; i >= 0; --i)
        if (history.runs[i].result != RunResult::running && !is_from_future(history.runs[i], now))
            return &history.runs[i];
    return nullptr;
}

const RunEntry* run_from_future(const RunHistory& history, const QDateTime& now)
{
    if (history.runs.isEmpty() || !is_from_future(history.runs.last(), now))
        return nullptr;
    return &history.runs.last();
}

QString clock_ahead_text(const RunEntry& run, const QDateTime& now)
{
    return QStringLiteral("La última copia se hizo con el reloj adelantado (fechada %1)")
        .arg(moment_text(run.started, now));
}

QString ended_run_trouble(const RunEntry& run, const QDateTime& now)
{
    switch (run.result) {
    case RunResult::failed:
        return QStringLiteral("La última copia falló: ") + run.text;
    case RunResult::stopped:
        return QStringLiteral("La última copia se detuvo sin terminar (%1)")
            .arg(moment_text(run.started, now));
    case RunResult::not_finished:
        return QStringLiteral("La última copia no terminó (%1)").arg(moment_text(run.started, now));
    case RunResult::running:
    case RunResult::finished:
        break;
    }
    // The empty text is what plan_status takes as "no trouble", so a new kind of bad ending needs
    // its own case above.
    return {};
}

// The first check that applies decides the line, so their order is their priority: an unreadable
// record, a clock that was ahead, a copy in progress, no ended run yet, a bad ending, an overdue
// plan, and last the healthy line.
PlanStatus plan_status(const BackupPlan& plan, const RunHistory& history, const QDateTime& now)
{
    PlanStatus status;
    if (!is_recurring(plan))
        return status;
    // Holds for the two early returns below; it is cleared again once both are past.
    status.trouble = true;
    if (!history.error.isEmpty()) {
        status.text = history.error;
        return status;
    }
    // Comes before the other lookups because they skip runs from the future and would present an
    // older run as the latest.
    if (const RunEntry* ahead = run_from_future(history, now)) {
        status.text = clock_ahead_text(*ahead, now);
        return status;
    }
    status.trouble = false;
    const QDateTime next = next_due_time(plan, now);
    const QString next_text = moment_text(next, now);
    // Told before lateness is looked at, so a copy now making up for a missed time is not shown as
    // trouble. Neither flag is set meanwhile.
    if (const RunEntry* newest = last_run(history, now); newest && newest->result == RunResult::running) {
        status.text = QStringLiteral("Copia en curso, empezada ") + moment_text(newest->started, now);
        return status;
    }
    const RunEntry* last = last_ended_run(history, now);
    const bool overdue = is_overdue(plan, history, now);
    // With no ended run, the registration is the only starting point for counting; without one
    // too, the text stays empty.
    if (!last) {
        const QDateTime registered = registration_time(history, now);
        if (!registered.isValid())
            return status;
        status.trouble = overdue;
        status.text =
            overdue ? QStringLiteral("Ninguna copia desde que se programó, ") + since_text(registered, now)
                    : QStringLiteral("Próxima copia: ") + next_text;
        return status;
    }
    // Set for the bad ending and the overdue line, and cleared for the healthy one.
    status.trouble = true;
    if (const QString trouble = ended_run_trouble(*last, now); !trouble.isEmpty()) {
        status.text = trouble;
        return status;
    }
    if (overdue) {
        // The last ended run has no trouble text here, so it finished; what is wrong is that a
        // later due time went by without a copy.
        const RunEntry* good = last_finished(history, now);
        status.text =
            QStringLiteral("Sin copias desde ") + since_text(good ? good->started : last->started, now);
        return status;
    }
    status.trouble = false;
    status.healthy = true;
    status.text = QStringLiteral("Última copia: %1, %2. Próxima: %3")
                      .arg(moment_text(last->started, now), files_text(last->count), next_text);
    return status;
}
