#include "app/vorn_backup.h"
#include "schedule/schtasks_arguments.h"
#include "schedule/tool_process.h"
#include "widgets/dialogs.h"

bool VornBackup::create_windows_task(const QString& path)
{
    // A time that is not a time, or a tool that cannot start, is shown by the dispatch.
    const QStringList arguments =
        schtasks_arguments(schedule_var.get(), path, schedule_time, weekday_var.get());
    ToolResult result = run_tool(QStringLiteral("schtasks"), arguments);
    if (result.exit_code == 0) {
        result = run_tool(QStringLiteral("schtasks"), catch_up_schtasks_arguments(path, schedule_time));
        if (result.exit_code == 0)
            return true;
    }
    if (is_rights_refusal(QString::fromLocal8Bit(result.error)))
        dialogs::show_warning(root, QStringLiteral("Permisos requeridos"),
                              QStringLiteral("Para crear tareas programadas en Windows, debes ejecutar esta "
                                             "aplicación como administrador."));
    else
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("No se pudo crear la tarea programada: ") +
                                tool_failure_text(QStringLiteral("schtasks"), result));
    return false;
}
