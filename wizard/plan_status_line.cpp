#include "wizard/plan_status_line.h"

#include "app/vorn_backup.h"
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

const QString line_name = QStringLiteral("plan_status_line");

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

void setup_plan_status_line(VornBackup& app)
{
    auto* line = new QLabel(app.main_frame);
    line->setObjectName(line_name);
    line->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Arial"), 10);
    line->setFont(font);
    line->hide();
    new TopStrip(line, app.main_frame);
    auto* timer = new QTimer(line);
    QObject::connect(timer, &QTimer::timeout, line, [&app] { refresh_plan_status_line(app); });
    timer->start(refresh_ms);
    refresh_plan_status_line(app);
}

void refresh_plan_status_line(VornBackup& app)
{
    auto* line = app.main_frame ? app.main_frame->findChild<QLabel*>(line_name) : nullptr;
    if (!line)
        return;
    const PlanStatus status =
        plan_status(read_plan_file(config_path()).plan, read_record(), current_local_time());
    if (status.text.isEmpty()) {
        line->hide();
        return;
    }
    const QColor colour = status.trouble ? app.accent_color : app.text_color;
    line->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(colour.name()));
    line->setProperty("trouble", status.trouble);
    line->setToolTip(status.text);
    show_elided(line);
    line->show();
    line->raise();
}
