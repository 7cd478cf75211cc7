// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/styles.h"

#include <QLabel>

class QFrame;
class QPushButton;

/// The saved plan's status line in the main window: one short line in the free strip above the header of
/// `main_frame`, in the palette's accent colour when something is wrong, hidden when there is nothing to
/// say; beside it, at the strip's right end, the button "Restaurar archivos…", shown while the saved
/// plan's destination holds a snapshot. It follows the record and the destination by itself while the
/// window is open.
class PlanStatusLine : public QLabel
{
    Q_OBJECT

public:
    /// The line, filled from the saved plan and the record at once.
    PlanStatusLine(QFrame* main_frame, const Palette& palette);

    /// Reads the saved plan, the record and the destination again and updates the line and the button at
    /// once.
    void refresh();

    /// "Restaurar archivos…": what pressing it does is the application's.
    QPushButton* restore_button() const { return restore_button_; }

private:
    QColor trouble_colour_;
    QColor text_colour_;
    QPushButton* restore_button_ = nullptr;
};
