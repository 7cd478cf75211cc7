/*
 * Carries out the wizard's two closing actions, each of which saves the plan first and goes no
 * further if the save throws. The value of schedule_var then decides the rest: a one-time plan is
 * copied at once by start_backup but only saved by confirm_and_close, while any other plan is
 * handed to create_system_scheduled_task in both.
 */
#include "app/vorn_backup.h"
#include "base/diagnostics.h"
#include "plan/schedule_kind.h"
#include "widgets/dialogs.h"

#include <QWidget>

#include <exception>

namespace {

/// Saves the plan; on failure says why on standard error and answers false, so the action stops.
bool saved(VornBackup& app)
{
    try {
        app.save_config();
        return true;
    } catch (const std::exception& failure) {
        print_error(QString::fromUtf8(failure.what()));
        return false;
    }
}

} // namespace

void VornBackup::start_backup()
{
    if (!saved(*this))
        return;
    if (schedule_var.get() == schedule_kind::once)
        perform_backup();
    else
        create_system_scheduled_task();
}

void VornBackup::confirm_and_close()
{
    if (!saved(*this))
        return;
    if (schedule_var.get() != schedule_kind::once)
        create_system_scheduled_task();
    dialogs::show_info(root, QStringLiteral("Configuración Guardada"),
                       QStringLiteral("Tu configuración de copia de seguridad ha sido guardada. Las tareas "
                                      "programadas se ejecutarán incluso después de cerrar la aplicación."));
    // Deletion waits for the event loop, so a handler of one of root's children that led here can
    // still return.
    root->deleteLater();
}
