#pragma once

#include "widgets/text_var.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class FreeSpinBox;
class StepCircle;
struct BackupPlan;

/// The name of the running operating system: "Windows", "Darwin", "Linux" or another.
QString system_name();

/// The one application object: the main window, every widget of the wizard and the backup plan.
/// Each operation is defined in the folder of its subsystem; the comments name the file.
class VornBackup
{
public:
    /// Runs the whole start-up sequence on `root`, the main window.
    explicit VornBackup(QWidget* root);
    VornBackup(const VornBackup&) = delete;
    VornBackup& operator=(const VornBackup&) = delete;

    // Start-up: app/vorn_backup.cpp
    /// Gives the main window its fixed 900 x 750 size, centred on its screen.
    void center_window();
    /// Sets the window icon from icon.ico beside the program, or says on standard output why not.
    void load_icon();

    // Palette and styles: app/setup_styles.cpp
    /// Sets the palette fields and the style sheet of the named styles; once, before setup_ui.
    void setup_styles();

    // Wizard frame and navigation: wizard/wizard_frame.cpp
    /// Builds the header, the step indicator, the step label, the four pages, and shows page 1.
    void setup_ui();
    /// Builds the step indicator's four circles and three connectors, drawn for step 1.
    void setup_progress_bar();
    /// Draws the circles for `step` (1 to 4): done ones with a check mark, the current one in the accent.
    void update_progress(int step);
    /// Shows page `step` (1 to 4) and its step label: the only way the page changes.
    void show_step(int step);

    // Page 1, source folders: wizard/selection_step.cpp
    /// Builds page 1: the folder list and its three buttons.
    void setup_selection_step();
    /// "+ Agregar Carpeta": appends the chosen folder unless it is already listed.
    void add_folder();
    /// "- Eliminar Seleccionada": removes the selected rows' folders.
    void remove_folder();
    /// Shows folders_to_backup in the list again, nothing selected.
    void update_folder_listbox();
    /// "Continuar →", page 1's forward check: page 2 when there is a folder, else a warning.
    void select_destination();

    // Page 2, destination: wizard/destination_step.cpp
    /// Builds page 2: the destination entry, "Examinar" and the navigation.
    void setup_destination_step();
    /// "Examinar": the chooser for the destination folder; a cancel keeps the old one.
    void select_destination_folder();
    /// "Siguiente →", page 2's forward check: page 3 when a destination is set, else a warning.
    void show_schedule_step();

    // Page 3, schedule: wizard/schedule_step.cpp
    /// Builds page 3: the three kinds, the navigation, the time group and the weekday group.
    void setup_schedule_step();
    /// Shows the time group for a recurring kind and the weekday group for a weekly one.
    void toggle_schedule_options();
    /// "🕒 Establecer Hora Actual": puts the local time in the hour and minute fields.
    void set_time_to_now();
    /// "Siguiente →", page 3's forward check: fixes schedule_time and shows page 4, or warns.
    void show_confirmation_step();

    // Page 4, summary and confirm actions: wizard/confirmation_step.cpp and wizard/confirm_actions.cpp
    /// Builds page 4: the summary and its three buttons.
    void setup_confirmation_step();
    /// Writes the summary of the current plan into summary_text.
    void update_summary();
    /// The plan as the pages hold it now.
    BackupPlan current_plan() const;
    /// "✅ Confirmar y Realizar Copia": saves, then copies at once or registers the recurring plan.
    void start_backup();
    /// "💾 Confirmar y Cerrar": saves, registers a recurring plan, says so and closes the program.
    void confirm_and_close();

    // The copy at once behind the progress window: backup/perform_backup.cpp
    /// Starts a copy of the plan on a worker thread behind the modal progress window, and returns.
    void perform_backup();

    // Registration with the system's scheduler: schedule/dispatch.cpp and one file per system
    /// Registers the recurring plan with the scheduler of `os_name` and records the registration; a
    /// failure becomes an error box.
    void create_system_scheduled_task(const QString& os_name = system_name());
    // Each registration below answers whether it worked; a failure has been shown in a box.
    /// The Task Scheduler tasks "VornBackupTask" that starts `path` --run-scheduled and "VornBackupCatchUp"
    /// that starts it with --if-missed every hour.
    bool create_windows_task(const QString& path);
    /// The launchd agents com.vornbackup.task that starts `path` --run-scheduled and
    /// com.vornbackup.catchup that starts it with --if-missed at load and every hour.
    bool create_macos_launchd(const QString& path);
    /// The program's two lines in the user's cron table, the plan's and the hourly catch-up, replacing
    /// its earlier ones.
    bool create_linux_cron(const QString& path);

    // Settings file: settings/config.cpp
    /// Writes the plan to the settings file, whole or not at all; throws std::runtime_error on failure.
    void save_config();
    /// Fills the pages from the settings file, if there is one; a problem is one line on standard output.
    void load_config();

    QWidget* root;

    // The backup plan
    QStringList folders_to_backup;
    QString backup_destination;
    QString schedule_time;
    TextVar weekday_var;
    TextVar destination_var;
    TextVar schedule_var;
    TextVar hour_var;
    TextVar minute_var;

    // Palette
    QColor bg_color;
    QColor accent_color;
    QColor secondary_color;
    QColor light_bg;
    QColor text_color;

    // Wizard frame
    QFrame* main_frame = nullptr;
    QList<StepCircle*> progress_circles;
    QLabel* step_label = nullptr;
    QFrame* steps_container = nullptr;
    QFrame* selection_frame = nullptr;
    QFrame* destination_frame = nullptr;
    QFrame* schedule_frame = nullptr;
    QFrame* confirmation_frame = nullptr;

    // Page 1
    QListWidget* folder_listbox = nullptr;
    QPushButton* ready_button = nullptr;

    // Page 2
    QPushButton* dest_back_button = nullptr;
    QPushButton* dest_next_button = nullptr;

    // Page 3
    QFrame* time_selection_frame = nullptr;
    QFrame* weekday_selection_frame = nullptr;
    FreeSpinBox* hour_spinbox = nullptr;
    FreeSpinBox* minute_spinbox = nullptr;
    QPushButton* now_button = nullptr;
    QPushButton* sched_back_button = nullptr;
    QPushButton* sched_next_button = nullptr;

    // Page 4
    QPlainTextEdit* summary_text = nullptr;
    QPushButton* conf_back_button = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* confirm_close_button = nullptr;
};
