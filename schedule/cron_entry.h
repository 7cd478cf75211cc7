#pragma once

#include "schedule/recurring_time.h"

#include <QByteArray>
#include <QString>

/// The launch command as a cron line holds it: the path in double quotes, escaped for the shell and
/// for cron's own use of %, a blank and --run-scheduled. Throws std::runtime_error for a path with a
/// line break, which would let a second line into the table.
QByteArray cron_command(const QString& path);

/// The program's cron line for `time` (weekly when it has a weekday), ending in a newline.
QByteArray cron_line(const RecurringTime& time, const QString& path);

/// The catch-up line: every hour at the plan's minute, the launch command with --if-missed, so a due
/// time missed while the machine was off or asleep is copied at the next chance. Ends in a newline.
QByteArray catch_up_cron_line(const RecurringTime& time, const QString& path);

/// Whether a table line is the program's own: its lower-case form holds "vornbackup".
bool is_program_line(const QByteArray& line);

/// `table` without the program's lines, with `line` appended after a newline; every other byte of the
/// table stays as it was.
QByteArray merge_cron_table(const QByteArray& table, const QByteArray& line);

/// Whether the error text of a failed `crontab -l` only says that the user has no table yet.
bool is_missing_table_message(const QByteArray& error);
