// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/recurring_time.h"

#include <QByteArray>
#include <QString>

/// The launch command as a cron line holds it: `test -x "PATH" && "PATH" --run-scheduled`, the path in
/// double quotes escaped for the shell and for cron's own use of %. The test keeps the line silent once
/// the program is removed. Throws std::runtime_error for a path with a line break, which would let a
/// second line into the table.
QByteArray cron_command(const QString& path);

/// The program's cron line for `time` (weekly when it has a weekday), ending in a newline.
QByteArray cron_line(const RecurringTime& time, const QString& path);

/// The catch-up line: every hour at the plan's minute, the launch command with --if-missed, so a due
/// time missed while the machine was off or asleep is copied at the next chance. Ends in a newline.
QByteArray catch_up_cron_line(const RecurringTime& time, const QString& path);

/// Whether a table line (without its newline) is one the program wrote: a plan line or a catch-up line,
/// as written today or in the earlier shape without the test, for a path that holds "vornbackup" in any
/// letter case. Any other line is the user's, whatever it mentions.
bool is_program_line(const QByteArray& line);

/// `table` without the program's lines, with `lines` appended; every other line stays byte for byte,
/// with a newline added after the last one when the table did not end in one, and no empty line added.
QByteArray merge_cron_table(const QByteArray& table, const QByteArray& lines);

/// Whether the error text of a failed `crontab -l` only says that the user has no table yet.
bool is_missing_table_message(const QByteArray& error);
