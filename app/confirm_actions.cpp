#include "app/vorn_backup.h"
#include "widgets/dialogs.h"
#include "wizard/failure_boxes.h"
#include "wizard/plan_status_line.h"

#include <QWidget>

namespace {

/// Saves the plan; on failure shows the error box and answers false, so the action stops.
bool saved(VornBackup& app)
{
    const Result saved = app.save_config();
    if (!saved.ok())
        show_save_failure(app.root, saved);
    return saved.ok();
}

} // namespace

void VornBackup::start_backup()
{
    if (!saved(*this))
        return;
    const BackupPlan plan = current_plan();
    if (plan.schedule.kind == ScheduleKind::once)
        perform_backup(plan);
    else
        create_system_scheduled_task();
}

void VornBackup::confirm_and_close()
{
    if (!saved(*this))
        return;
    if (current_plan().schedule.kind != ScheduleKind::once)
        create_system_scheduled_task();
    dialogs::show_info(root, QStringLiteral("Configuración Guardada"),
                       QStringLiteral("Tu configuración de copia de seguridad ha sido guardada. Las tareas "
                                      "programadas se ejecutarán incluso después de cerrar la aplicación."));
    root->deleteLater();
}

void VornBackup::create_system_scheduled_task(const QString& os_name)
{
    const Registration registration = register_plan(current_plan(), os_name);
    show_registration(root, registration);
    if (registration.outcome == Registration::Outcome::registered)
        status_line->refresh();
}
