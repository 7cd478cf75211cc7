#include "wizard/plan_status_line.h"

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
    const PlanStatus status =
        plan_status(read_plan_file(config_path()).plan, read_record(), current_local_time());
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
