#include "app/dialogs.h"
#include "app/vorn_backup.h"
#include "schedule/failure.h"

#include <QCoreApplication>
#include <QDir>

void VornBackup::create_system_scheduled_task(const QString& os_name)
{
    try {
        const QString path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        if (path.isEmpty())
            fail(QStringLiteral("no se encontró la ruta del programa en ejecución"));
        if (os_name == QStringLiteral("Windows"))
            create_windows_task(path);
        else if (os_name == QStringLiteral("Darwin"))
            create_macos_launchd(path);
        else if (os_name == QStringLiteral("Linux"))
            create_linux_cron(path);
    } catch (const std::exception& failure) {
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("No se pudo programar la tarea: ") + failure_text(failure));
    }
}
