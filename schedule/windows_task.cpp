// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/recurring_time.h"
#include "schedule/registration.h"
#include "schedule/registration_failure.h"
#include "schedule/schtasks_arguments.h"
#include "schedule/tool_process.h"

// Registers the plan as two tasks, its own and then the hourly catch-up, at the same time of day.
// The second command runs only after the first succeeds, and its result replaces the first, so the
// checks below judge whichever ran last.
Registration create_windows_task(const BackupPlan& plan, const QString& path)
{
    // A plan without a time, or a tool that cannot start, is the dispatch's to report.
    const std::optional<RecurringTime> recurring = recurring_time(plan.schedule);
    if (!recurring)
        return scheduling_failed(not_recurring_reason(plan.schedule));
    const QTime time(int(recurring->hour), int(recurring->minute));
    ToolResult result = run_tool(QStringLiteral("schtasks"),
                                 schtasks_arguments(plan.schedule.kind, path, time, plan.schedule.day));
    if (result.failure.isEmpty() && result.exit_code == 0)
        result = run_tool(QStringLiteral("schtasks"), catch_up_schtasks_arguments(path, time));
    // This comes before the exit code, which is still 0 when the tool never started and would pass
    // for success.
    if (!result.failure.isEmpty())
        return scheduling_failed(result.failure);
    if (result.exit_code == 0)
        return {};
    // Tested before the general failure so that missing rights get their own outcome and advice
    // instead of the tool's raw text.
    if (is_rights_refusal(QString::fromLocal8Bit(result.error)))
        return {
            Registration::Outcome::needs_rights,
            QStringLiteral("Para crear tareas programadas en Windows, debes ejecutar esta aplicación como "
                           "administrador.")};
    return registration_failed(tool_failure_text(QStringLiteral("schtasks"), result));
}
