#pragma once

class VornBackup;

/// Adds the saved plan's status line to the main window: one short line in the free strip above the
/// header, in the palette's accent colour when something is wrong, hidden when there is nothing to
/// say. It follows the record by itself while the window is open.
void setup_plan_status_line(VornBackup& app);

/// Reads the saved plan and the record again and updates the status line at once.
void refresh_plan_status_line(VornBackup& app);
