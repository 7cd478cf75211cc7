// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/cron_entry.h"
#include "schedule/failure.h"
#include "schedule/registration.h"
#include "schedule/registration_failure.h"
#include "schedule/tool_process.h"

#include <exception>

namespace {

// Both lines hold the program's name, so the next registration replaces both.
Registration install_lines(const QByteArray& lines)
{
    const ToolResult current = run_tool(QStringLiteral("crontab"), {QStringLiteral("-l")});
    if (!current.failure.isEmpty())
        return registration_failed(current.failure);
    QByteArray table = current.output;
    if (current.exit_code != 0) {
        // An unreadable table must never be replaced by the new line alone.
        if (!is_missing_table_message(current.error))
            return registration_failed(tool_failure_text(QStringLiteral("crontab -l"), current));
        table.clear();
    }
    const ToolResult installed =
        run_tool(QStringLiteral("crontab"), {QStringLiteral("-")}, merge_cron_table(table, lines));
    if (!installed.failure.isEmpty())
        return registration_failed(installed.failure);
    if (installed.exit_code != 0)
        return registration_failed(tool_failure_text(QStringLiteral("crontab -"), installed));
    return {};
}

} // namespace

Registration create_linux_cron(const BackupPlan& plan, const QString& path)
{
    const std::optional<RecurringTime> time = recurring_time(plan.schedule);
    if (!time)
        return registration_failed(not_recurring_reason(plan.schedule));
    QByteArray lines;
    try {
        lines = cron_line(*time, path) + catch_up_cron_line(*time, path);
    } catch (const std::exception& failure) {
        // The cron line refuses a path that would not stay on one line.
        return registration_failed(failure_text(failure));
    }
    return install_lines(lines);
}
