// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/plan.h"
#include "plan/schedule.h"
#include "widgets/text_var.h"
#include "wizard/wizard_page.h"

#include <QTime>

#include <optional>

class FreeSpinBox;
class QFrame;
class QPushButton;

/// Page 3, when to copy: once and at once, every day or once a week, at a time typed in two free fields.
class SchedulePage : public WizardPage
{
    Q_OBJECT

public:
    /// The page with its three kinds, the navigation, the time group and the weekday group.
    explicit SchedulePage(QWidget* parent);

    /// "Siguiente →": the kind "once", or a valid time, which becomes schedule_time; else a warning.
    bool can_move_on() override { return show_confirmation_step(); }
    /// Shows the groups that the chosen kind needs.
    void refresh() override { toggle_schedule_options(); }

    /// Shows the time group for a recurring kind and the weekday group for a weekly one.
    void toggle_schedule_options();
    /// "🕒 Establecer Hora Actual": puts the local time in the hour and minute fields.
    void set_time_to_now();
    /// Puts `time` in the hour and minute fields as set_time_to_now does: "9" and "05".
    void show_time(QTime time);
    /// Page 3's forward check: fixes schedule_time from the fields (none for "once") and answers true, or
    /// warns and answers false, schedule_time keeping its value.
    bool show_confirmation_step();
    /// The plan's schedule as the page holds it: the chosen kind and day, and schedule_time.
    Schedule schedule() const;
    /// What the plan keeps of its older copies, as chosen: "Inteligente" or "Todas".
    Keeping keeping() const;

    /// The chosen kind's name ("once", "daily", "weekly"), bound to the kind buttons.
    TextVar schedule_var;
    /// The hour and the minute as typed; read only by the forward check.
    TextVar hour_var;
    TextVar minute_var;
    /// The chosen day, "0" Sunday to "6" Saturday, bound to the day buttons.
    TextVar weekday_var;
    /// What a recurring plan keeps, "inteligente" or "todas", bound to the keep buttons; a new plan starts
    /// on "inteligente".
    TextVar keep_var;
    /// The time that the forward check or the settings file last gave; none for a copy at once.
    std::optional<QTime> schedule_time = QTime(12, 0);

    QFrame* time_selection_frame = nullptr;
    QFrame* weekday_selection_frame = nullptr;
    QFrame* keep_selection_frame = nullptr;
    FreeSpinBox* hour_spinbox = nullptr;
    FreeSpinBox* minute_spinbox = nullptr;
    QPushButton* now_button = nullptr;
    QPushButton* sched_back_button = nullptr;
    QPushButton* sched_next_button = nullptr;

private:
    void add_kind_buttons();
    void add_time_group();
    void add_weekday_group();
    void add_keep_group();
};
