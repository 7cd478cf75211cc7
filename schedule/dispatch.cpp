#include "app/vorn_backup.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "schedule/failure.h"
#include "schedule/plan_status.h"
#include "widgets/dialogs.h"
#include "wizard/plan_status_line.h"

#include <QCoreApplication>
#include <QDir>

void VornBackup::create_system_scheduled_task(const QString& os_name)
{
    try {
        const QString path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        if (path.isEmpty())
            fail(QStringLiteral("no se encontró la ruta del programa en ejecución"));
        bool registered = false;
        if (os_name == QStringLiteral("Windows"))
            registered = create_windows_task(path);
        else if (os_name == QStringLiteral("Darwin"))
            registered = create_macos_launchd(path);
        else if (os_name == QStringLiteral("Linux"))
            registered = create_linux_cron(path);
        if (registered) {
            // From now on the plan's due times count: a time before this one was never the plan's.
            record_registration(schedule_text(current_plan()));
            refresh_plan_status_line(*this);
        }
    } catch (const std::exception& failure) {
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("No se pudo programar la tarea: ") + failure_text(failure));
    }
}
