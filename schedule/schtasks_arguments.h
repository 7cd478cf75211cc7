// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/schedule.h"

#include <QString>
#include <QStringList>
#include <QTime>

/// The Task Scheduler's day for `day`, "SUN" to "SAT"; "SUN" for a value outside the week.
QString windows_day(Weekday day);

/// `time` as the Task Scheduler's start time, HH:MM.
QString windows_start_time(QTime time);

/// The arguments of `schtasks` that create or replace the task "VornBackupTask" for `kind` ("daily";
/// any other kind is weekly, on `day`) at `time`.
QStringList schtasks_arguments(ScheduleKind kind, const QString& path, QTime time, Weekday day);

/// The arguments of `schtasks` that create or replace the task "VornBackupCatchUp": the launch command
/// with --if-missed every hour from `time`, so a missed due time is copied at the next chance.
QStringList catch_up_schtasks_arguments(const QString& path, QTime time);

/// The arguments of `schtasks` that ask for the task "VornBackupTask": it answers 0 when it exists.
QStringList query_schtasks_arguments();

/// Whether the error text of a refused `schtasks` says that the user lacks the rights (exact case).
bool is_rights_refusal(const QString& error);
