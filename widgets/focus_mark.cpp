// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/focus_mark.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

/// Lets the control paint itself first, then paints the ring over it; and the same over each of its own
/// widgets that covers part of the ring (a spin box's text field). A filter rather than a subclass, so
/// that any kind of control, Qt's own included, can have one.
class FocusMark : public QObject
{
public:
    FocusMark(QWidget* control, QPalette::ColorRole role, int inset)
        : QObject(control), control_(control), role_(role), inset_(inset)
    {
        control->installEventFilter(this);
        for (QWidget* part : control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            part->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* surface = qobject_cast<QWidget*>(watched);
        if (!surface)
            return false;
        if (watched == control_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            control_->update();
            for (QWidget* part : control_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                part->update();
            return false;
        }
        if (event->type() != QEvent::Paint || painting_ || !control_->hasFocus())
            return false;
        painting_ = true;
        QCoreApplication::sendEvent(surface, event);
        painting_ = false;
        QRegion ring = ring_region();
        if (surface != control_)
            ring.translate(-surface->pos());
        QPainter painter(surface);
        painter.setClipRegion(ring);
        painter.fillRect(surface->rect(), control_->palette().color(role_));
        return true;
    }

private:
    QRegion ring_region() const
    {
        const QRect outer = control_->rect().adjusted(inset_, inset_, -inset_, -inset_);
        const int width = focus_mark_width + inset_;
        return QRegion(outer) - QRegion(outer.adjusted(width, width, -width, -width));
    }

    QWidget* control_;
    QPalette::ColorRole role_;
    int inset_;
    bool painting_ = false;
};

} // namespace

void add_focus_mark(QWidget* widget, QPalette::ColorRole role, int inset)
{
    new FocusMark(widget, role, inset);
}
