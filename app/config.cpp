#include "app/vorn_backup.h"

#include "base/diagnostics.h"
#include "base/path_text.h"
#include "plan/plan.h"

#include <exception>

void VornBackup::save_config()
{
    write_plan_file(config_path(), current_plan());
}

void VornBackup::load_config()
{
    try {
        const DecodedPlan decoded = read_plan_file(config_path());
        const TakenMembers& taken = decoded.taken;
        if (taken.count() == 0 && decoded.error.isEmpty())
            return;
        const BackupPlan& plan = decoded.plan;
        if (taken.folders_to_backup)
            folders_to_backup = plan.folders_to_backup;
        if (taken.backup_destination)
            backup_destination = plan.backup_destination;
        if (taken.schedule_type)
            schedule_var.set(plan.schedule_type);
        if (taken.schedule_time)
            schedule_time = plan.schedule_time;
        if (taken.weekday)
            weekday_var.set(plan.weekday);
        // Even when the file stops part-way, the pages must show what was taken from it.
        update_folder_listbox();
        destination_var.set(shown_text(backup_destination));
        if (!decoded.error.isEmpty())
            print_diagnostic(QStringLiteral("Error al cargar configuración: ") + decoded.error);
    } catch (const std::exception& failure) {
        print_diagnostic(QStringLiteral("Error al cargar configuración: ") +
                         QString::fromUtf8(failure.what()));
    }
}
