// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Saying that the copies will run when nothing was scheduled would be false; the window stays, so the
    // user can put right what the box says and confirm again.
    if (current_plan().schedule.kind != ScheduleKind::once && !create_system_scheduled_task())
        return;
    dialogs::show_info(root, QStringLiteral("Configuración Guardada"),
                       QStringLiteral("Tu configuración de copia de seguridad ha sido guardada. Las tareas "
                                      "programadas se ejecutarán incluso después de cerrar la aplicación."));
    root->deleteLater();
}

bool VornBackup::create_system_scheduled_task()
{
    const Registration registration = register_plan(current_plan(), scheduler_system);
    if (registration.outcome == Registration::Outcome::no_scheduler)
        dialogs::show_error(root, QStringLiteral("Error"), registration.message);
    else
        show_registration(root, registration);
    const bool registered = registration.outcome == Registration::Outcome::registered;
    if (registered)
        status_line->refresh();
    return registered;
}
