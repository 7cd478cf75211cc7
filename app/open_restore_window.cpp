// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "plan/plan.h"
#include "restore/restore_window.h"

void VornBackup::open_restore_window()
{
    if (restore_window) {
        restore_window->raise();
        restore_window->activateWindow();
        return;
    }
    // The saved plan's destination, which the button was shown for.
    restore_window = new RestoreWindow(read_plan_file(config_path()).plan, palette, root);
    restore_window->show();
}
