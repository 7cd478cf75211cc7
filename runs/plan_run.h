#pragma once

#include "engine/snapshot.h"
#include "runs/run_record.h"

#include <QString>

#include <optional>
#include <stop_token>

struct BackupPlan;

/// How one run of the plan ended: finished with its count and snapshot folder, failed with what failed
/// and its text, or stopped before either (with the stop's text).
struct PlanOutcome
{
    RunResult result = RunResult::stopped;
    quint64 count = 0;
    /// finished: how many files kept changing while they were copied.
    quint64 changing = 0;
    QString folder;
    /// failed: what failed.
    std::optional<Failure> failure;
    QString text;
};

/// Runs the copy of `plan` whose start `ticket` recorded: the plan's folders into a new snapshot under
/// its destination with the snapshot engine, each event passed on to `observer` (an answer of false
/// stops the run), then the end recorded once. A stopped run is recorded with `stop_text`.
PlanOutcome run_plan(const BackupPlan& plan, RunTicket ticket, const BackupSink& observer,
                     std::stop_token stop, const QString& stop_text);

/// Records the start of a run started as `trigger` and runs it as above.
PlanOutcome run_plan(const BackupPlan& plan, RunTrigger trigger, const BackupSink& observer,
                     std::stop_token stop, const QString& stop_text);
