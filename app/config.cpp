// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"

#include "base/diagnostics.h"
#include "wizard/destination_page.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"

Result VornBackup::save_config()
{
    return write_plan_file(config_path(), current_plan());
}

void VornBackup::load_config()
{
    const DecodedPlan decoded = read_plan_file(config_path());
    const TakenMembers& taken = decoded.taken;
    if (taken.count() == 0 && decoded.error.isEmpty())
        return;
    const BackupPlan& plan = decoded.plan;
    if (taken.folders_to_backup)
        selection_page->folders_to_backup = plan.folders_to_backup;
    if (taken.backup_destination)
        destination_page->backup_destination = plan.backup_destination;
    if (taken.schedule_type)
        schedule_page->schedule_var.set(kind_name(plan.schedule.kind));
    if (taken.schedule_time) {
        schedule_page->schedule_time = plan.schedule.time;
        // The fields show the saved time, so that going through page 3 again keeps it.
        if (plan.schedule.time)
            schedule_page->show_time(*plan.schedule.time);
    }
    if (taken.weekday)
        schedule_page->weekday_var.set(weekday_text(plan.schedule.day));
    // A plan saved before there was a choice, or whose reading stopped before it, keeps every copy.
    schedule_page->keep_var.set(keeping_name(plan.keep));
    // Even when the file stops part-way, the pages must show what was taken from it.
    selection_page->update_folder_listbox();
    destination_page->set_destination(destination_page->backup_destination);
    if (!decoded.error.isEmpty())
        print_diagnostic(QStringLiteral("Error al cargar configuración: ") + decoded.error);
}
