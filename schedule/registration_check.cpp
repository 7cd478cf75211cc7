// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/state_file.h"
#include "schedule/cron_entry.h"
#include "schedule/launch_agent.h"
#include "schedule/registration.h"
#include "schedule/schtasks_arguments.h"
#include "schedule/tool_process.h"

#include <QDir>

#include <exception>

namespace {

using State = RegistrationCheck::State;

// Far more than any agent file the program writes.
constexpr qint64 max_agent_file_size = 64 * 1024;

RegistrationCheck unknown(const QString& reason)
{
    return {State::unknown, reason};
}

RegistrationCheck registered_if(bool found)
{
    return {found ? State::registered : State::not_registered, {}};
}

// The plan's line exactly as the registration writes it, not any line that names the program.
RegistrationCheck check_cron(const RecurringTime& time, const QString& path)
{
    QByteArray line;
    try {
        // Only the plan's own line is looked for; the catch-up line plays no part in the answer.
        line = cron_line(time, path);
    } catch (const std::exception&) {
        // A path that no cron line can hold was never registered.
        return registered_if(false);
    }
    // Drops the closing newline, since the split below leaves none on the table's lines and the
    // comparison would never match.
    line.chop(1);
    const ToolResult table = run_tool(QStringLiteral("crontab"), {QStringLiteral("-l")});
    // Without cron nothing is scheduled.
    if (!table.failure.isEmpty())
        return registered_if(false);
    // crontab also fails when the user simply has no table, which is a plain "not registered".
    // Other failures leave the question open.
    if (table.exit_code != 0)
        return is_missing_table_message(table.error)
                   ? registered_if(false)
                   : unknown(tool_failure_text(QStringLiteral("crontab -l"), table));
    // Whole lines are compared, so a plan moved from 03:00 to 04:00, or a program at another path,
    // counts as not registered until it is registered again.
    return registered_if(table.output.split('\n').contains(line));
}

// Compares the file byte for byte and never asks launchctl. That works because the registration
// removes the file when loading it fails.
RegistrationCheck check_agent(const RecurringTime& time, const QString& path)
{
    QByteArray text;
    if (const QString reason = read_state_file(launch_agent_path(), max_agent_file_size, text);
        !reason.isEmpty())
        return unknown(QDir::toNativeSeparators(launch_agent_path()) + QStringLiteral(": ") + reason);
    return registered_if(text == launch_agent_text(time, path));
}

// Takes neither time nor path: the query's exit status alone decides, so a task left with an
// earlier time also counts as registered.
RegistrationCheck check_task()
{
    const ToolResult query = run_tool(QStringLiteral("schtasks"), query_schtasks_arguments());
    if (!query.failure.isEmpty())
        return unknown(query.failure);
    return registered_if(query.exit_code == 0);
}

} // namespace

RegistrationCheck check_registration(const BackupPlan& plan, const QString& os_name)
{
    const std::optional<RecurringTime> time = recurring_time(plan.schedule);
    const QString path = running_program_path();
    // Without a time or a program path there is no entry to compare with, so no tool is started.
    if (!time || path.isEmpty())
        return registered_if(false);
    if (os_name == QStringLiteral("Linux"))
        return check_cron(*time, path);
    if (os_name == QStringLiteral("Darwin"))
        return check_agent(*time, path);
    if (os_name == QStringLiteral("Windows"))
        return check_task();
    return registered_if(false);
}
