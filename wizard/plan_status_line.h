#pragma once

#include "widgets/styles.h"

#include <QLabel>

class QFrame;

/// The saved plan's status line in the main window: one short line in the free strip above the header of
/// `main_frame`, in the palette's accent colour when something is wrong, hidden when there is nothing to
/// say. It follows the record by itself while the window is open.
class PlanStatusLine : public QLabel
{
    Q_OBJECT

public:
    /// The line, filled from the saved plan and the record at once.
    PlanStatusLine(QFrame* main_frame, const Palette& palette);

    /// Reads the saved plan and the record again and updates the line at once.
    void refresh();

private:
    QColor trouble_colour_;
    QColor text_colour_;
};
