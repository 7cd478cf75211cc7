#include "wizard/plan_status_line.h"

#include "base/outcome_text.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "schedule/plan_status.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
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

/// Keeps the line across the top strip of the main frame, outside every laid-out widget.
class TopStrip : public QObject
{
public:
    TopStrip(QLabel* line, QFrame* frame) : QObject(line), line_(line), frame_(frame)
    {
        frame->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == frame_ && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    void place()
    {
        // The frame's 20-pixel margin above the header leaves this strip free.
        line_->setGeometry(20, 2, frame_->width() - 40, 18);
        show_elided(line_);
    }

    QLabel* line_;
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
    new TopStrip(this, main_frame);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { refresh(); });
    timer->start(refresh_ms);
    refresh();
}

void PlanStatusLine::refresh()
{
    const RunHistory history = read_record();
    const QDateTime now = current_local_time();
    PlanStatus status = plan_status(read_plan_file(config_path()).plan, history, now);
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
