// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/plan_run.h"

#include "base/outcome_text.h"
#include "base/path_text.h"
#include "plan/plan.h"

#include <QDir>
#include <QFile>

// Turns a backup plan into engine options, runs the engine once and writes how it ended to the run
// record. The overload that takes a trigger records the start and hands its ticket to the other
// one, whose event callback fills the outcome before the observer sees each event. Removals are
// recorded under the same ticket while the engine works, and the end line follows once the engine
// has returned.
QStringList left_out_folders()
{
    // Only an absolute path counts, as the base directory rules say.
    QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return {cache, QDir::homePath() + QStringLiteral("/.local/share/Trash")};
}

ThreadOverride thread_override()
{
    ThreadOverride found;
    // A variable set to an empty text still counts as set, so a caller can tell "not set" from
    // "set to something unusable".
    found.set = qEnvironmentVariableIsSet("VORNBACKUP_THREADS");
    if (!found.set)
        return found;
    const QByteArray text = qgetenv("VORNBACKUP_THREADS");
    found.text = QString::fromLocal8Bit(text);
    found.threads =
        parse_thread_count(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    return found;
}

BackupOptions backup_options(const BackupPlan& plan)
{
    BackupOptions options;
    options.sources.reserve(static_cast<std::size_t>(plan.folders_to_backup.size()));
    for (const QString& folder : plan.folders_to_backup)
        options.sources.push_back(native_path(folder));
    options.destination = native_path(plan.backup_destination);
    // 0 means no forced number, both when the variable is missing and when its text gives no
    // thread count.
    options.threads = thread_override().threads.value_or(0);
    // The marker of an unfinished snapshot gives the reason in the words the user sees.
    options.describe_failure = [](const Failure& failure) { return failure_text(failure).toStdString(); };
    options.left_out.cache_tags = true;
    for (const QString& folder : left_out_folders())
        options.left_out.emptied.push_back(native_path(folder));
    options.check_space = true;
    options.keep = plan.keep == Keeping::smart ? KeepRule::thinned : KeepRule::all;
    return options;
}

PlanOutcome run_plan(const BackupPlan& plan, RunTicket ticket, const BackupSink& observer,
                     std::stop_token stop, const QString& stop_text)
{
    // The removal callback keeps references to this local and to `ticket`, so both must outlive
    // run_backup.
    BackupOptions options = backup_options(plan);
    // Each removal is in the record as soon as it is made, whatever becomes of the run after it.
    options.removed = [&ticket, &options](const RemovedSnapshot& removed) {
        record_removal(ticket, display_path(options.destination / removed.name),
                       removed.reason == RemovalReason::rule ? QStringLiteral("regla")
                                                             : QStringLiteral("espacio"));
    };

    PlanOutcome outcome;
    // Stays false when the engine returns without a finished or failed event, which is how a
    // stopped run is told below.
    bool ended = false;
    const RunReport report = run_backup(
        options,
        [&](const BackupEvent& event) {
            if (event.kind == BackupEventKind::finished) {
                ended = true;
                outcome.result = RunResult::finished;
                outcome.count = event.count;
                outcome.changing = event.changing;
                outcome.unshared = event.unshared;
                outcome.unkept = event.unkept;
                outcome.folder = event.path ? display_path(*event.path) : QString();
            } else if (event.kind == BackupEventKind::failed) {
                ended = true;
                outcome.result = RunResult::failed;
                outcome.failure = *event.failure;
                outcome.text = failure_text(*event.failure);
            } else if (event.kind == BackupEventKind::copied) {
                // Keeps the latest count, so a run stopped after its 40th file is recorded with 40
                // and not 0.
                outcome.count = event.count;
            }
            // An empty observer never stops the run.
            return observer ? observer(event) : true;
        },
        stop);
    if (!ended) {
        outcome.result = RunResult::stopped;
        outcome.text = stop_text;
    }
    outcome.space.removed = report.removed.size();
    outcome.space.freed = report.freed;
    outcome.space.written = report.needed;
    outcome.space.margin = report.margin;
    outcome.space.available = report.available ? qint64(*report.available) : -1;
    record_end(ticket, outcome.result, outcome.count, outcome.folder, outcome.text, outcome.space);
    return outcome;
}

PlanOutcome run_plan(const BackupPlan& plan, RunTrigger trigger, const BackupSink& observer,
                     std::stop_token stop, const QString& stop_text)
{
    // The temporary RecordLock lives until this statement ends, long enough to cover the start
    // line. Held any longer, it would make the first record_removal() of the run wait for a lock
    // its own process holds.
    RunTicket ticket = record_start(RecordLock(), trigger);
    return run_plan(plan, std::move(ticket), observer, stop, stop_text);
}
