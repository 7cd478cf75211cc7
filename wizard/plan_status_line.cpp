// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/plan_status_line.h"

#include "base/outcome_text.h"
#include "base/path_text.h"
#include "engine/snapshot_places.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "schedule/plan_status.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

/// Shows the line's whole text, cut with an ellipsis where the line is too narrow for it.
void show_elided(QLabel* line)
{
    const QString text = line->toolTip();
    line->setText(line->fontMetrics().elidedText(text, Qt::ElideRight, line->width()));
}

// The line shows what the record says; a run under way elsewhere comes and goes on its own.
constexpr int refresh_ms = 15000;

/// Keeps the line across the top strip of the main frame, outside every laid-out widget, and the restore
/// button at its right end; the line stays centred on the window, clear of the button.
class TopStrip : public QObject
{
public:
    TopStrip(QLabel* line, QPushButton* button, QFrame* frame)
        : QObject(line), line_(line), button_(button), frame_(frame)
    {
        frame->installEventFilter(this);
        button->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((watched == frame_ && event->type() == QEvent::Resize) ||
            (watched == button_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)))
            place();
        return false;
    }

private:
    void place()
    {
        // The frame's 20-pixel margin above the header leaves this strip free.
        const int button_width = button_->sizeHint().width();
        button_->setGeometry(frame_->width() - 20 - button_width, 1, button_width, 20);
        const int room = button_->isVisibleTo(frame_) ? button_width + 10 : 0;
        line_->setGeometry(20 + room, 2, frame_->width() - 40 - 2 * room, 18);
        show_elided(line_);
    }

    QLabel* line_;
    QPushButton* button_;
    QFrame* frame_;
};

/// The warning when the destination's free space, as the last run left it, will not hold two more runs
/// like it with the room each keeps free; empty otherwise.
QString space_warning(const RunHistory& history, const QDateTime& now)
{
    const RunEntry* last = last_ended_run(history, now);
    if (!last || last->result != RunResult::finished || last->space.written == 0 || last->space.available < 0)
        return {};
    const quint64 available = quint64(last->space.available);
    if (available >= 2 * last->space.written + last->space.margin)
        return {};
    return QStringLiteral(
               "Queda poco espacio en el destino (%1 libres): no caben dos copias más como la última")
        .arg(size_text(available));
}

} // namespace

PlanStatusLine::PlanStatusLine(QFrame* main_frame, const Palette& palette)
    : QLabel(main_frame), trouble_colour_(palette.accent_color), text_colour_(palette.text_color)
{
    setObjectName(QStringLiteral("plan_status_line"));
    setAlignment(Qt::AlignCenter);
    setFont(QFont(QStringLiteral("Arial"), 10));
    hide();
    restore_button_ = new QPushButton(QStringLiteral("Restaurar archivos…"), main_frame);
    restore_button_->setObjectName(QStringLiteral("restore_files_button"));
    restore_button_->setAccessibleName(QStringLiteral("Restaurar archivos"));
    restore_button_->setToolTip(QStringLiteral("Recuperar archivos y carpetas de las copias de seguridad"));
    restore_button_->setCursor(Qt::PointingHandCursor);
    restore_button_->setFont(QFont(QStringLiteral("Arial"), 9));
    restore_button_->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; background-color: %2; border: 1px solid %1; border-radius: 2px;"
            " padding: 1px 8px; }")
            .arg(palette.text_color.name(), palette.secondary_color.name()));
    restore_button_->hide();
    new TopStrip(this, restore_button_, main_frame);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { refresh(); });
    timer->start(refresh_ms);
    refresh();
}

void PlanStatusLine::refresh()
{
    const BackupPlan plan = read_plan_file(config_path()).plan;
    const bool snapshots =
        !plan.backup_destination.isEmpty() && holds_snapshots(native_path(plan.backup_destination));
    restore_button_->setVisible(snapshots);
    if (snapshots)
        restore_button_->raise();
    const RunHistory history = read_record();
    const QDateTime now = current_local_time();
    PlanStatus status = plan_status(plan, history, now);
    if (const QString warning = space_warning(history, now); !warning.isEmpty()) {
        status.text = status.text.isEmpty() ? warning : warning + QStringLiteral(". ") + status.text;
        status.trouble = true;
    }
    if (status.text.isEmpty()) {
        hide();
        return;
    }
    const QColor colour = status.trouble ? trouble_colour_ : text_colour_;
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour.name()));
    setProperty("trouble", status.trouble);
    setToolTip(status.text);
    show_elided(this);
    show();
    raise();
}
