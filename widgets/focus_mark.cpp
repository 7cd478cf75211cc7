// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/focus_mark.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

/// Lets the widget paint itself first, then paints the ring over it. A filter rather than a subclass, so
/// that any kind of control, Qt's own included, can have one.
class FocusMark : public QObject
{
public:
    FocusMark(QWidget* widget, QPalette::ColorRole role, int inset)
        : QObject(widget), widget_(widget), role_(role), inset_(inset)
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != widget_)
            return false;
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            widget_->update();
            return false;
        }
        if (event->type() != QEvent::Paint || painting_ || !widget_->hasFocus())
            return false;
        painting_ = true;
        QCoreApplication::sendEvent(widget_, event);
        painting_ = false;
        QPainter painter(widget_);
        const QRect outer = widget_->rect().adjusted(inset_, inset_, -inset_, -inset_);
        const QRect inner =
            outer.adjusted(focus_mark_width, focus_mark_width, -focus_mark_width, -focus_mark_width);
        QRegion ring(outer);
        ring -= QRegion(inner);
        painter.setClipRegion(ring);
        painter.fillRect(outer, widget_->palette().color(role_));
        return true;
    }

private:
    QWidget* widget_;
    QPalette::ColorRole role_;
    int inset_;
    bool painting_ = false;
};

} // namespace

void add_focus_mark(QWidget* widget, QPalette::ColorRole role, int inset)
{
    new FocusMark(widget, role, inset);
}
