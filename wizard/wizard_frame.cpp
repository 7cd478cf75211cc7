#include "app/vorn_backup.h"
#include "widgets/layout.h"
#include "widgets/styles.h"
#include "wizard/plan_status_line.h"
#include "wizard/step_indicator.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>

#include <algorithm>

namespace {

const QColor completed_colour("#4CAF50");

struct StepPage
{
    QString label;
    QFrame* VornBackup::*frame;
};

QFont arial(int points, bool bold)
{
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    return font;
}

/// Whether `widget` is a radio button of a group in which another one is chosen.
bool is_unchosen_radio(QWidget* widget)
{
    auto* radio = qobject_cast<QRadioButton*>(widget);
    if (!radio || radio->isChecked() || !radio->autoExclusive())
        return false;
    const QList<QRadioButton*> group =
        radio->parentWidget()->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(group.begin(), group.end(), [](QRadioButton* other) { return other->isChecked(); });
}

/// The first control of `page` in Tab order, the chosen one of a group of radio buttons: where the
/// focus goes when the page is shown.
QWidget* first_control(QWidget* page)
{
    for (QWidget* widget = page->nextInFocusChain(); widget && widget != page;
         widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && widget->isVisibleTo(page) && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) && !is_unchosen_radio(widget))
            return widget;
    }
    return nullptr;
}

} // namespace

void VornBackup::setup_ui()
{
    auto* window_layout = make_column(root);
    // On a screen smaller than the window, the window is made smaller and its content scrolls.
    auto* scroll_area = new QScrollArea(root);
    scroll_area->setObjectName(QStringLiteral("main_scroll_area"));
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setFocusPolicy(Qt::NoFocus);
    scroll_area->setWidgetResizable(true);
    window_layout->addWidget(scroll_area);
    main_frame = make_frame(root);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    scroll_area->setWidget(main_frame);
    auto* column = make_column(main_frame);
    column->setContentsMargins(20, 20, 20, 20);

    auto* header = make_frame(main_frame);
    header->setObjectName(QStringLiteral("header"));
    auto* header_row = make_row(header);
    auto* symbol = new QLabel(QStringLiteral("\U0001F4E6"), header);
    symbol->setObjectName(QStringLiteral("header_symbol"));
    symbol->setFont(arial(28, false));
    symbol->setAutoFillBackground(true);
    QPalette symbol_palette = symbol->palette();
    symbol_palette.setColor(QPalette::Window, bg_color);
    symbol->setPalette(symbol_palette);
    pack(header_row, symbol, QMargins(0, 0, 10, 0));
    auto* title = make_label(header, QStringLiteral("Vorn Backup"), QStringLiteral("Title.TLabel"));
    title->setObjectName(QStringLiteral("header_title"));
    pack(header_row, title, QMargins());
    pack(column, header, QMargins(0, 10, 0, 10));

    auto* description = make_label(
        main_frame, QStringLiteral("Crea copias de seguridad de tus carpetas importantes de forma segura"),
        QStringLiteral("Subtitle.TLabel"));
    description->setObjectName(QStringLiteral("description"));
    pack(column, description, QMargins(0, 5, 0, 5));

    auto* indicator_frame = make_frame(main_frame);
    indicator_frame->setObjectName(QStringLiteral("indicator_frame"));
    pack(column, indicator_frame, QMargins(30, 15, 30, 15), Place::fill);
    auto* indicator_row = make_row(indicator_frame);
    indicator_row->addStretch();
    auto* indicator = make_frame(indicator_frame);
    indicator->setObjectName(QStringLiteral("step_indicator"));
    indicator_row->addWidget(indicator);
    indicator_row->addStretch();
    setup_progress_bar();

    step_label = make_label(main_frame, QStringLiteral("Paso 1 de 4: Selecciona las carpetas a respaldar"),
                            QStringLiteral("Step.TLabel"));
    step_label->setObjectName(QStringLiteral("step_label"));
    pack(column, step_label, QMargins(0, 10, 0, 10));

    steps_container = make_frame(main_frame);
    steps_container->setObjectName(QStringLiteral("steps_container"));
    column->addWidget(steps_container, 1);
    make_column(steps_container);

    setup_selection_step();
    setup_destination_step();
    setup_schedule_step();
    setup_confirmation_step();
    show_step(1);
    setup_plan_status_line(*this);
}

void VornBackup::setup_progress_bar()
{
    auto* indicator = main_frame->findChild<QFrame*>(QStringLiteral("step_indicator"));
    auto* grid = new QGridLayout(indicator);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    progress_circles.clear();
    for (int column = 0; column < 7; ++column) {
        QWidget* cell;
        if (column % 2 == 0) {
            auto* circle = new StepCircle(bg_color, indicator);
            circle->setObjectName(QStringLiteral("progress_circle_%1").arg(column / 2 + 1));
            progress_circles.append(circle);
            cell = circle;
        } else {
            cell = new StepConnector(bg_color, secondary_color, indicator);
            cell->setObjectName(QStringLiteral("progress_connector_%1").arg(column / 2 + 1));
        }
        auto* holder = new QWidget(indicator);
        auto* holder_row = make_row(holder);
        holder_row->setContentsMargins(5, 0, 5, 0);
        cell->setParent(holder);
        holder_row->addWidget(cell, 0, Qt::AlignCenter);
        grid->addWidget(holder, 0, column);
    }
    update_progress(1);
}

void VornBackup::update_progress(int step)
{
    for (int i = 1; i <= progress_circles.size(); ++i) {
        StepCircle* circle = progress_circles[i - 1];
        if (i == step)
            circle->draw(accent_color, QString::number(i), text_color, arial(10, true));
        else if (i < step)
            circle->draw(completed_colour, QStringLiteral("\u2713"), text_color, arial(12, true));
        else
            circle->draw(secondary_color, QString::number(i), text_color, arial(10, true));
    }
}

void VornBackup::show_step(int step)
{
    static const StepPage pages[] = {
        {QStringLiteral("Paso 1 de 4: Selecciona las carpetas a respaldar"), &VornBackup::selection_frame},
        {QStringLiteral("Paso 2 de 4: Selecciona dónde guardar la copia de seguridad"),
         &VornBackup::destination_frame},
        {QStringLiteral("Paso 3 de 4: Programa tu copia de seguridad"), &VornBackup::schedule_frame},
        {QStringLiteral("Paso 4 de 4: Confirma tu copia de seguridad"), &VornBackup::confirmation_frame},
    };
    if (step < 1 || step > 4)
        return;
    update_progress(step);
    for (const StepPage& page : pages)
        (this->*page.frame)->hide();
    const StepPage& shown = pages[step - 1];
    step_label->setText(shown.label);
    if (step == 3)
        toggle_schedule_options();
    if (step == 4)
        update_summary();
    QFrame* frame = this->*shown.frame;
    frame->show();
    // The button that led here is hidden now; left with the focus, Space would press it again.
    if (QWidget* control = first_control(frame))
        control->setFocus(Qt::OtherFocusReason);
}
