// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/scheduled_run.h"

#include "base/diagnostics.h"
#include "base/outcome_text.h"
#include "cli/failure_notice.h"
#include "cli/signal_watch.h"
#include "plan/plan.h"
#include "runs/plan_run.h"
#include "schedule/due_time.h"

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <stop_token>

namespace {

const QString signal_text =
    QStringLiteral("La copia de seguridad se interrumpió por una señal de terminación.");

// A run by the scheduler for a due time keeps the plan's own line from copying again for that time
// when both start at once; a later start by hand still copies.
constexpr qint64 same_due_window_seconds = 3 * 60 * 60;

bool is_complete(const BackupPlan& plan)
{
    return !plan.folders_to_backup.isEmpty() && !plan.backup_destination.isEmpty();
}

/// Whether a start by the scheduler already took the due time `due`.
bool taken_by_scheduler(const RunHistory& history, const QDateTime& due, const QDateTime& now)
{
    if (!due.isValid() || due.secsTo(now) >= same_due_window_seconds)
        return false;
    return due_time_taken(history, due, now, true);
}

int report(const PlanOutcome& outcome)
{
    if (outcome.result == RunResult::finished) {
        QString line = QStringLiteral("Copia de seguridad completada: %1 archivos en %2")
                           .arg(outcome.count)
                           .arg(outcome.folder);
        if (outcome.space.removed != 0)
            line += QStringLiteral("; ") + removed_copies_text(outcome.space.removed, outcome.space.freed);
        if (const QString unkept = unkept_text(outcome.unkept); !unkept.isEmpty())
            line += QStringLiteral(". ") + unkept;
        print_diagnostic(line);
        if (outcome.changing != 0)
            print_diagnostic(kept_changing_text(outcome.changing));
        if (outcome.unshared != 0)
            print_diagnostic(unshared_text(outcome.unshared));
        return 0;
    }
    print_error(QStringLiteral("Error: ") + outcome.text);
    notify_failed_run(outcome.text);
    return 1;
}

} // namespace

int run_scheduled(int& argc, char** argv, bool if_missed)
{
    const DecodedPlan decoded = read_plan_file(config_path());
    const BackupPlan& plan = decoded.plan;
    std::optional<RunTicket> ticket;
    {
        // Deciding and recording the start under one lock: two starts at once make one copy.
        const RecordLock lock;
        const QDateTime now = current_local_time();
        if (if_missed) {
            if (!is_complete(plan))
                return 0;
            // Without the record there is no telling a missed due time from one copied already: a
            // catch-up that copied anyway would copy every hour. The lock's trouble is said already.
            if (!lock.locked())
                return 1;
            const RunHistory history = read_record();
            if (!history.error.isEmpty()) {
                print_error(history.error);
                return 1;
            }
            const QDateTime due = missed_due_time(plan, history, now);
            if (!due.isValid())
                return 0;
            ticket = record_start(lock, RunTrigger::catch_up, due);
        } else {
            // The plan's own start copies even when the record cannot be read: it is the plan's time.
            const RunHistory history = read_record();
            if (!history.error.isEmpty())
                print_error(history.error);
            const QDateTime due = last_due_time(plan, now);
            if (taken_by_scheduler(history, due, now)) {
                print_diagnostic(
                    QStringLiteral("La copia programada de las %1 ya se hizo o está en curso; no se repite.")
                        .arg(due.toString(QStringLiteral("HH:mm"))));
                return 0;
            }
            ticket = record_start(lock, RunTrigger::scheduled, due);
        }
    }

    QCoreApplication app(argc, argv);
    if (!decoded.error.isEmpty())
        print_error(QStringLiteral("Error al cargar configuración: ") + decoded.error);
    if (!is_complete(plan)) {
        const QString text = QStringLiteral("Configuración incompleta para realizar la copia de seguridad.");
        record_end(*ticket, RunResult::failed, 0, QString(), text);
        print_error(QStringLiteral("Error: ") + text);
        notify_failed_run(text);
        return 1;
    }
    // A termination signal stops the copy between two files, and its line says so.
    PlanOutcome outcome;
    run_until_done_or_signalled([&](std::stop_token stop) {
        outcome = run_plan(plan, std::move(*ticket), nullptr, stop, signal_text);
    });
    return report(outcome);
}
