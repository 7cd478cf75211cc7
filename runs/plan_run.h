// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/snapshot.h"
#include "runs/run_record.h"

#include <QString>
#include <QStringList>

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
    /// finished: how many unchanged files were copied in full, the destination taking no hard links.
    quint64 unshared = 0;
    /// finished: what the snapshot keeps less of than the sources hold.
    UnkeptMetadata unkept;
    QString folder;
    /// failed: what failed.
    std::optional<Failure> failure;
    QString text;
    /// What the run did on its destination beyond its own snapshot: the older copies it removed and the
    /// space that gave back, and the room it needed.
    RunSpace space;
};

/// The folders that every run leaves out as empty folders where a source holds them: the user's cache
/// folder ($XDG_CACHE_HOME when it is an absolute path, else ~/.cache) and trash (~/.local/share/Trash).
QStringList left_out_folders();
/// What VORNBACKUP_THREADS in the environment says: nothing when it is not set; otherwise its text and the
/// number of threads it forces, none when that text is not a whole number from 1 to 8 (then the run
/// chooses as without it).
struct ThreadOverride
{
    bool set = false;
    QString text;
    std::optional<unsigned> threads;
};

/// Reads VORNBACKUP_THREADS from the environment.
ThreadOverride thread_override();

/// What the engine is given for a run of `plan`: its folders, its destination, and the number of threads
/// that VORNBACKUP_THREADS forces, if it does.
BackupOptions backup_options(const BackupPlan& plan);

/// Runs the copy of `plan` whose start `ticket` recorded: the plan's folders into a new snapshot under
/// its destination with the snapshot engine, each event passed on to `observer` (an answer of false
/// stops the run), then the end recorded once. A stopped run is recorded with `stop_text`. The run leaves
/// out caches and trash, makes sure of the room it needs before it copies, and keeps what the plan keeps
/// (a copy at once too), each older snapshot it removes recorded as it goes.
PlanOutcome run_plan(const BackupPlan& plan, RunTicket ticket, const BackupSink& observer,
                     std::stop_token stop, const QString& stop_text);

/// Records the start of a run started as `trigger` and runs it as above.
PlanOutcome run_plan(const BackupPlan& plan, RunTrigger trigger, const BackupSink& observer,
                     std::stop_token stop, const QString& stop_text);
