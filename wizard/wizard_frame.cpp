// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/wizard_frame.h"

#include "widgets/layout.h"
#include "wizard/step_indicator.h"
#include "wizard/wizard_page.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

const QColor completed_colour("#4CAF50");

QFont arial(int points, bool bold)
{
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    return font;
}

/// The first control of `page` that Tab reaches (of a group of radio buttons, the chosen one): where the
/// focus goes when the page is shown.
QWidget* first_control(QWidget* page)
{
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // `page`.
    for (QWidget* widget = page->nextInFocusChain(); widget && widget != page;
         widget = widget->nextInFocusChain()) {
        // The chain also passes controls of other pages, which isAncestorOf leaves out.
        // isVisibleTo(page) ignores whether the window itself is on screen yet, so a control is
        // found even before the window is first shown.
        if (page->isAncestorOf(widget) && widget->isVisibleTo(page) && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus))
            return widget;
    }
    return nullptr;
}

} // namespace

// Builds the parts from top to bottom in the order they are packed. The indicator and the step
// label stay empty here: start() fills them once the pages are known.
WizardFrame::WizardFrame(const Palette& palette, QWidget* parent) : QFrame(parent), palette_(palette)
{
    set_named_style(this, QStringLiteral("TFrame"));
    setObjectName(QStringLiteral("main_frame"));
    auto* column = make_column(this);
    column->setContentsMargins(20, 20, 20, 20);

    auto* header = make_frame(this);
    header->setObjectName(QStringLiteral("header"));
    auto* header_row = make_row(header);
    auto* symbol = new QLabel(QStringLiteral("\U0001F4E6"), header);
    symbol->setObjectName(QStringLiteral("header_symbol"));
    symbol->setFont(arial(28, false));
    // A label does not paint its own background by default; with this it fills itself with its
    // Window colour, set to bg_color below.
    symbol->setAutoFillBackground(true);
    QPalette symbol_palette = symbol->palette();
    symbol_palette.setColor(QPalette::Window, palette_.bg_color);
    symbol->setPalette(symbol_palette);
    pack(header_row, symbol, QMargins(0, 0, 10, 0));
    auto* title = make_label(header, QStringLiteral("Vorn Backup"), QStringLiteral("Title.TLabel"));
    title->setObjectName(QStringLiteral("header_title"));
    pack(header_row, title, QMargins());
    pack(column, header, QMargins(0, 10, 0, 10));

    auto* description = make_label(
        this, QStringLiteral("Crea copias de seguridad de tus carpetas importantes de forma segura"),
        QStringLiteral("Subtitle.TLabel"));
    description->setObjectName(QStringLiteral("description"));
    pack(column, description, QMargins(0, 5, 0, 5));

    auto* indicator_frame = make_frame(this);
    indicator_frame->setObjectName(QStringLiteral("indicator_frame"));
    pack(column, indicator_frame, QMargins(30, 15, 30, 15), Place::fill);
    auto* indicator_row = make_row(indicator_frame);
    // This stretch and the one after the indicator share the spare width, which keeps the circles
    // centred.
    indicator_row->addStretch();
    indicator_ = new StepIndicator(indicator_frame);
    set_named_style(indicator_, QStringLiteral("TFrame"));
    indicator_->setObjectName(QStringLiteral("step_indicator"));
    indicator_row->addWidget(indicator_);
    indicator_row->addStretch();

    step_label = make_label(this, QString(), QStringLiteral("Step.TLabel"));
    step_label->setObjectName(QStringLiteral("step_label"));
    pack(column, step_label, QMargins(0, 10, 0, 10));

    steps_container = make_frame(this);
    steps_container->setObjectName(QStringLiteral("steps_container"));
    // The stretch of 1 gives the spare height to the pages.
    column->addWidget(steps_container, 1);
    make_column(steps_container);
}

void WizardFrame::add_page(WizardPage* page)
{
    steps_container->layout()->addWidget(page);
    pages_.append(page);
    // Taken after the append, this is the page's own number from 1, and the lambdas keep a copy of
    // it. The third page gets 3, so its back button asks for 2 and its next button for 4.
    const int step = int(pages_.size());
    if (QPushButton* back = page->back_button())
        connect(back, &QPushButton::clicked, this, [this, step] { show_step(step - 1); });
    if (QPushButton* next = page->next_button())
        connect(next, &QPushButton::clicked, this, [this, page, step] {
            // The check runs at each click, before anything changes; on false the page simply
            // stays shown.
            if (page->can_move_on())
                show_step(step + 1);
        });
}

void WizardFrame::start()
{
    // What each navigation button leads to, for screen readers.
    for (int step = 1; step <= pages_.size(); ++step) {
        // Steps count from 1 and pages_ from 0: for step 2 the page itself is pages_[1], the one
        // before it pages_[0] and the one after it pages_[2].
        const WizardPage* page = pages_[step - 1];
        if (QPushButton* back = page->back_button(); back && step > 1)
            back->setAccessibleDescription(
                QStringLiteral("Vuelve al paso %1: %2").arg(step - 1).arg(pages_[step - 2]->step_name()));
        if (QPushButton* next = page->next_button(); next && step < pages_.size())
            next->setAccessibleDescription(
                QStringLiteral("Pasa al paso %1: %2").arg(step + 1).arg(pages_[step]->step_name()));
    }
    // The circles have to exist before show_step, which redraws them through update_progress.
    setup_progress_bar();
    show_step(1);
}

void WizardFrame::setup_progress_bar()
{
    QFrame* indicator = indicator_;
    // A widget takes only one layout, so this method can build the indicator just once.
    auto* grid = new QGridLayout(indicator);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    progress_circles.clear();
    // Circles in the even columns, a connector between each two.
    for (int column = 0; column < 2 * int(pages_.size()) - 1; ++column) {
        QWidget* cell;
        // Four pages make 7 columns: circles in 0, 2, 4 and 6, connectors in 1, 3 and 5. Column 4
        // holds circle 3 and column 3 connector 2. Without pages the bound is -1 and no cell is
        // made.
        if (column % 2 == 0) {
            auto* circle = new StepCircle(palette_.bg_color, indicator);
            circle->setObjectName(QStringLiteral("progress_circle_%1").arg(column / 2 + 1));
            progress_circles.append(circle);
            cell = circle;
        } else {
            cell = new StepConnector(palette_.bg_color, palette_.secondary_color, indicator);
            cell->setObjectName(QStringLiteral("progress_connector_%1").arg(column / 2 + 1));
        }
        // The holder carries the 5 pixel margin on the left and right, so a circle 30 wide takes
        // 40 and its disc stays clear of the connector. The cell moves into the holder, which then
        // owns it.
        auto* holder = new QWidget(indicator);
        auto* holder_row = make_row(holder);
        holder_row->setContentsMargins(5, 0, 5, 0);
        cell->setParent(holder);
        holder_row->addWidget(cell, 0, Qt::AlignCenter);
        grid->addWidget(holder, 0, column);
    }
    update_progress(1);
}

void WizardFrame::update_progress(int step)
{
    // At step 3 of 4, circles 1 and 2 get the check mark, 3 the accent colour and 4 the secondary
    // colour with its number. Every circle is drawn again, so going back also turns check marks
    // into numbers.
    for (int i = 1; i <= progress_circles.size(); ++i) {
        StepCircle* circle = progress_circles[i - 1];
        if (i == step)
            circle->draw(palette_.accent_color, QString::number(i), palette_.text_color, arial(10, true));
        else if (i < step)
            circle->draw(completed_colour, QStringLiteral("\u2713"), palette_.text_color, arial(12, true));
        else
            circle->draw(palette_.secondary_color, QString::number(i), palette_.text_color, arial(10, true));
    }
    QStringList names;
    for (const WizardPage* page : std::as_const(pages_))
        names.append(page->step_name());
    indicator_->say_step(step, names);
}

void WizardFrame::show_step(int step)
{
    // Ends the navigation at both edges: back on page 1 asks for 0, next on the last page for one
    // past the end, and both do nothing.
    if (step < 1 || step > pages_.size())
        return;
    update_progress(step);
    // Hiding every page first keeps two from showing together. It also lets a visible page's
    // hideEvent put its lists' current rows aside.
    for (WizardPage* page : std::as_const(pages_))
        page->hide();
    WizardPage* shown = pages_[step - 1];
    step_label->setText(QStringLiteral("Paso %1 de %2: %3").arg(step).arg(pages_.size()).arg(shown->title()));
    // Refreshing while the page is still hidden spares the user a view of old contents. The page's
    // showEvent then restores the rows put aside, but just those whose index is still valid after
    // the refresh.
    shown->refresh();
    shown->show();
    // The button that led here is hidden now; left with the focus, Space would press it again.
    if (QWidget* control = first_control(shown))
        control->setFocus(Qt::OtherFocusReason);
}
