// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/styles.h"

#include <QFrame>
#include <QList>

class QLabel;
class StepCircle;
class StepIndicator;
class WizardPage;

/// The wizard around its pages: the header, the step indicator, the step label and the container that
/// shows one page at a time. It keeps the navigation: a page's back button shows the page before it,
/// its next button the page after it once the page's can_move_on agrees. The pages are numbered from 1
/// in the order they were added.
class WizardFrame : public QFrame
{
    Q_OBJECT

public:
    /// The frame with its header, an empty indicator and an empty container, in `palette`'s colours.
    WizardFrame(const Palette& palette, QWidget* parent);

    /// Adds `page`, made inside steps_container, as the next step and connects its navigation.
    void add_page(WizardPage* page);
    /// Builds the step indicator for the pages added and shows the first page; once, after the last
    /// add_page.
    void start();

    /// Builds the step indicator's circles and connectors, one circle per page, drawn for step 1.
    void setup_progress_bar();
    /// Draws the circles for `step`: done ones with a check mark, the current one in the accent.
    void update_progress(int step);
    /// Shows page `step` and its step label, after the page's refresh: the only way the page changes.
    void show_step(int step);

    QList<StepCircle*> progress_circles;
    QLabel* step_label = nullptr;
    QFrame* steps_container = nullptr;

private:
    Palette palette_;
    StepIndicator* indicator_ = nullptr;
    QList<WizardPage*> pages_;
};
