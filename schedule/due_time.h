#pragma once

#include "runs/run_record.h"

#include <QDateTime>

struct BackupPlan;

/// Whether `plan` runs by itself: a daily or weekly plan with a time (and a weekday within the week).
bool is_recurring(const BackupPlan& plan);

/// The latest moment at or before `now` when `plan` was due; invalid for a plan that is not recurring.
QDateTime last_due_time(const BackupPlan& plan, const QDateTime& now);

/// The first moment after `now` when `plan` is due; invalid for a plan that is not recurring.
QDateTime next_due_time(const BackupPlan& plan, const QDateTime& now);

/// The due time that a catch-up start copies for: the plan's last due time when it came after the
/// plan's registration, no run started at or after it, and its first two minutes are over (they are
/// the plan's own start's); invalid when nothing is due.
QDateTime missed_due_time(const BackupPlan& plan, const RunHistory& history, const QDateTime& now);
