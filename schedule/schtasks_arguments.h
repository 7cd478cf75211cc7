#pragma once

#include <QString>
#include <QStringList>

/// The Task Scheduler's day for a weekday text, "0" Sunday to "6" Saturday; any other text is "SUN".
QString windows_day(const QString& weekday);

/// `schedule_time` (hour and minute joined by ":") written again as HH:MM. Throws std::runtime_error
/// when it is not two whole numbers joined by ":".
QString windows_start_time(const QString& schedule_time);

/// The arguments of `schtasks` that create or replace the task "VornBackupTask" for `kind` ("daily",
/// any other kind is weekly). Throws std::runtime_error for a `schedule_time` that is not a time.
QStringList schtasks_arguments(const QString& kind, const QString& path, const QString& schedule_time,
                               const QString& weekday);

/// The arguments of `schtasks` that create or replace the task "VornBackupCatchUp": the launch command
/// with --if-missed every hour from `schedule_time`, so a missed due time is copied at the next chance.
QStringList catch_up_schtasks_arguments(const QString& path, const QString& schedule_time);

/// Whether the error text of a refused `schtasks` says that the user lacks the rights (exact case).
bool is_rights_refusal(const QString& error);
