// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runs/run_record.h"

#include <QDateTime>

struct BackupPlan;

/// Whether `plan` runs by itself: a daily or weekly plan with a time (and a weekday within the week).
bool is_recurring(const BackupPlan& plan);

/// The moment of the local time `time` on `date`: where a change of clocks skips it, the first minute
/// after the gap; where it repeats it, its first pass.
QDateTime local_moment(const QDate& date, const QTime& time);

/// The latest moment at or before `now` when `plan` was due (local_moment of its time on each of its
/// days); invalid for a plan that is not recurring.
QDateTime last_due_time(const BackupPlan& plan, const QDateTime& now);

/// The first moment after `now` when `plan` is due; invalid for a plan that is not recurring.
QDateTime next_due_time(const BackupPlan& plan, const QDateTime& now);

/// The due time that a catch-up start copies for: the plan's last due time when it came after the
/// plan's registration, no run started at or after it (a run from the future takes none), and its first
/// two minutes are over (they are the plan's own start's); invalid when nothing is due.
QDateTime missed_due_time(const BackupPlan& plan, const RunHistory& history, const QDateTime& now);

/// Whether a run of `history` other than a run from the future started at or after `due`, and, when
/// `by_scheduler`, was started by the scheduler (not a copy at once).
bool due_time_taken(const RunHistory& history, const QDateTime& due, const QDateTime& now, bool by_scheduler);

/// The time of the plan's registration in `history`, unless the clock was ahead when it was written:
/// due times before it were not the plan's.
QDateTime registration_time(const RunHistory& history, const QDateTime& now);
