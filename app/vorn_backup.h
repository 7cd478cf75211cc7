// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/plan.h"
#include "plan/result.h"
#include "schedule/registration.h"
#include "widgets/styles.h"

#include <QPointer>
#include <QString>

class ConfirmationPage;
class DestinationPage;
class PlanStatusLine;
class QWidget;
class RestoreWindow;
class SchedulePage;
class SelectionPage;
class WizardFrame;

/// The one application object: it builds the main window's wizard and wires its pages to the services
/// (the settings file, the copy at once, the registration). The pages own their widgets and the plan's
/// values; the services take the plan.
class VornBackup
{
public:
    /// Runs the whole start-up sequence on `root`, the main window.
    explicit VornBackup(QWidget* root);
    VornBackup(const VornBackup&) = delete;
    VornBackup& operator=(const VornBackup&) = delete;

    // Start-up: app/vorn_backup.cpp and app/setup_styles.cpp
    /// Gives the main window its fixed 900 x 750 size, centred on its screen.
    void center_window();
    /// Sets the window icon from icon.ico beside the program, or says on standard output why not.
    void load_icon();
    /// Sets the palette and the style sheet of the named styles; once, before setup_ui.
    void setup_styles();
    /// Builds the wizard's frame, its four pages and the status line, and shows page 1.
    void setup_ui();

    /// The plan as the pages hold it now.
    BackupPlan current_plan() const;

    // Settings file: app/config.cpp
    /// Writes the plan to the settings file, whole or not at all.
    Result save_config();
    /// Fills the pages from the settings file, if there is one; a problem is one line on standard output.
    void load_config();

    // Page 4's actions: app/confirm_actions.cpp
    /// "✅ Confirmar y Realizar Copia": saves, then copies at once or registers the recurring plan.
    void start_backup();
    /// "💾 Confirmar y Cerrar": saves, registers a recurring plan, says so and closes the program; when the
    /// registration fails, its box is all it shows and the window stays.
    void confirm_and_close();
    /// Registers the current plan with the scheduler of `scheduler_system` (register_plan), shows what
    /// failed and answers whether it worked.
    bool create_system_scheduled_task();

    // The copy at once behind the progress window: app/perform_backup.cpp
    /// Starts a copy of `plan` on a worker thread behind the modal progress window, and returns.
    void perform_backup(const BackupPlan& plan);

    // Getting files back: app/open_restore_window.cpp
    /// "Restaurar archivos…": opens the restore window for the saved plan's destination beside the main
    /// window, or brings the one that is open to the front.
    void open_restore_window();

    QWidget* root;
    /// The system whose scheduler the confirm actions register with; tests try each one's.
    QString scheduler_system = system_name();
    Palette palette;
    WizardFrame* wizard = nullptr;
    SelectionPage* selection_page = nullptr;
    DestinationPage* destination_page = nullptr;
    SchedulePage* schedule_page = nullptr;
    ConfirmationPage* confirmation_page = nullptr;
    PlanStatusLine* status_line = nullptr;
    QPointer<RestoreWindow> restore_window;
};
