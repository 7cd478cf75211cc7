// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/text_var.h"
#include "wizard/wizard_page.h"

#include <QString>

class QPushButton;

/// Page 2, the destination: the folder under which each copy makes its dated snapshot folder, from the
/// folder chooser only.
class DestinationPage : public WizardPage
{
    Q_OBJECT

public:
    /// The page with its read-only entry, "Examinar" and the navigation.
    explicit DestinationPage(QWidget* parent);

    /// "Siguiente →": a destination is set, else a warning.
    bool can_move_on() override { return show_schedule_step(); }

    /// "Examinar": the chooser for the destination folder; a cancel keeps the old one.
    void select_destination_folder();
    /// Page 2's forward check: true when a destination is set, else a warning.
    bool show_schedule_step();
    /// Takes `folder` as the destination and shows it in the entry.
    void set_destination(const QString& folder);

    QString backup_destination;
    /// What the entry shows: the destination as text that can be displayed.
    TextVar destination_var;
    QPushButton* dest_back_button = nullptr;
    QPushButton* dest_next_button = nullptr;
};
