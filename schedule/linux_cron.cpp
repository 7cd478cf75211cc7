#include "app/vorn_backup.h"
#include "plan/schedule_kind.h"
#include "schedule/cron_entry.h"
#include "schedule/failure.h"
#include "schedule/tool_process.h"
#include "widgets/dialogs.h"

bool VornBackup::create_linux_cron(const QString& path)
{
    try {
        const bool weekly = schedule_var.get() != schedule_kind::daily;
        const RecurringTime time =
            recurring_time(weekly, hour_var.get(), minute_var.get(), weekday_var.get());
        // Both lines hold the program's name, so the next registration replaces both.
        const QByteArray lines = cron_line(time, path) + catch_up_cron_line(time, path);
        const ToolResult current = run_tool(QStringLiteral("crontab"), {QStringLiteral("-l")});
        QByteArray table = current.output;
        if (current.exit_code != 0) {
            // An unreadable table must never be replaced by the new line alone.
            if (!is_missing_table_message(current.error))
                fail(tool_failure_text(QStringLiteral("crontab -l"), current));
            table.clear();
        }
        const ToolResult installed =
            run_tool(QStringLiteral("crontab"), {QStringLiteral("-")}, merge_cron_table(table, lines));
        if (installed.exit_code != 0)
            fail(tool_failure_text(QStringLiteral("crontab -"), installed));
        return true;
    } catch (const std::exception& failure) {
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("No se pudo crear la tarea programada: ") + failure_text(failure));
        return false;
    }
}
