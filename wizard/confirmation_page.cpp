// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/confirmation_page.h"

#include "plan/plan_summary.h"
#include "widgets/layout.h"
#include "widgets/styles.h"
#include "wizard/page_parts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>

#include <utility>

ConfirmationPage::ConfirmationPage(const Palette& palette, std::function<BackupPlan()> current_plan,
                                   QWidget* parent)
    : WizardPage(QStringLiteral("confirmation_frame"), QStringLiteral("Confirma tu copia de seguridad"),
                 QStringLiteral("Resumen"), parent),
      current_plan_(std::move(current_plan))
{
    auto* panel = make_frame(this, QStringLiteral("Listbox.TFrame"));
    panel->setObjectName(QStringLiteral("summary_panel"));
    pack(column(), panel, QMargins(20, 15, 20, 15), Place::fill, 1);
    auto* panel_column = make_column(panel);
    summary_text = new QPlainTextEdit(panel);
    summary_text->setObjectName(QStringLiteral("summary_text"));
    mark_focus_in_panel(summary_text);
    summary_text->setFont(QFont(QStringLiteral("Arial"), 10));
    summary_text->setFrameShape(QFrame::NoFrame);
    summary_text->setReadOnly(true);
    summary_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Between words where it can, anywhere in a word longer than the line, such as a long folder name.
    summary_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A bar only when the text is longer than the area, so that nothing is hidden without a sign.
    summary_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    summary_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    summary_text->document()->setDocumentMargin(10);
    QPalette colours = summary_text->palette();
    colours.setColor(QPalette::Base, palette.light_bg);
    summary_text->setPalette(colours);
    summary_text->setAccessibleName(QStringLiteral("Resumen de la copia de seguridad"));
    summary_text->setAccessibleDescription(QStringLiteral("Qué carpetas se copian, adónde y cuándo"));
    summary_text->verticalScrollBar()->setAccessibleName(QStringLiteral("Desplazar el resumen"));
    summary_text->horizontalScrollBar()->setAccessibleName(QStringLiteral("Desplazar el resumen"));
    // 12 lines, plus the inner padding. 70 characters wide where the window has room; where it has not (a
    // large scale on a small screen), the lines wrap rather than the window scrolling sideways.
    const QFontMetrics metrics(summary_text->font());
    summary_text->setMinimumHeight(12 * metrics.lineSpacing() + 20);
    pack(panel_column, summary_text, QMargins(5, 5, 5, 5), Place::fill, 1);

    QFrame* navigation = add_navigation(this, "confirmation_navigation");
    conf_back_button = add_navigation_button(navigation, QStringLiteral("\u2190 &Atrás"),
                                             QStringLiteral("Secondary.TButton"), "conf_back_button");
    confirm_button = add_navigation_button(navigation, QStringLiteral("\u2705 Confirmar y &Realizar Copia"),
                                           QStringLiteral("Accent.TButton"), "confirm_button");
    confirm_close_button = add_navigation_button(navigation, QStringLiteral("\U0001F4BE Confirmar y &Cerrar"),
                                                 QStringLiteral("Accent.TButton"), "confirm_close_button");
    set_navigation(conf_back_button, nullptr);
}

void ConfirmationPage::update_summary()
{
    summary_text->setReadOnly(false);
    summary_text->clear();
    const BackupPlan plan = current_plan_();
    summary_text->setPlainText(plan_summary(plan));
    summary_text->setReadOnly(true);
    // What the two buttons do depends on the plan; a screen reader says it before they are pressed.
    const bool once = plan.schedule.kind == ScheduleKind::once;
    confirm_button->setAccessibleDescription(
        once ? QStringLiteral("Guarda el plan y hace la copia ahora")
             : QStringLiteral("Guarda el plan y lo programa en el sistema"));
    confirm_close_button->setAccessibleDescription(
        once ? QStringLiteral("Guarda el plan y cierra el programa, sin hacer la copia")
             : QStringLiteral("Guarda el plan, lo programa en el sistema y cierra el programa"));
}
