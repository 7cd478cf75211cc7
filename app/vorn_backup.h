#pragma once

#include "app/text_var.h"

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
    void center_window();
    void load_icon();

    // Palette and styles: app/styles.cpp
    void setup_styles();

    // Wizard frame and navigation: wizard/wizard_frame.cpp
    void setup_ui();
    void setup_progress_bar();
    void update_progress(int step);
    void show_step(int step);

    // Page 1, source folders: wizard/selection_step.cpp
    void setup_selection_step();
    void add_folder();
    void remove_folder();
    void update_folder_listbox();
    void select_destination();

    // Page 2, destination: wizard/destination_step.cpp
    void setup_destination_step();
    void select_destination_folder();
    void show_schedule_step();

    // Page 3, schedule: wizard/schedule_step.cpp
    void setup_schedule_step();
    void toggle_schedule_options();
    void set_time_to_now();
    void show_confirmation_step();

    // Page 4, summary and confirm actions: wizard/confirmation_step.cpp
    void setup_confirmation_step();
    void update_summary();
    /// The plan as the pages hold it now.
    BackupPlan current_plan() const;
    void start_backup();
    void confirm_and_close();

    // The copy at once behind the progress window: backup/perform_backup.cpp
    void perform_backup();

    // Registration with the system's scheduler: schedule/dispatch.cpp and one file per system
    // Each registration answers whether it worked; a failure has been shown in a box.
    void create_system_scheduled_task(const QString& os_name = system_name());
    bool create_windows_task(const QString& path);
    bool create_macos_launchd(const QString& path);
    bool create_linux_cron(const QString& path);

    // Settings file: settings/config.cpp. save_config throws std::runtime_error on failure.
    void save_config();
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
