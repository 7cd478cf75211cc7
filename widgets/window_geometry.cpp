// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/window_geometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// Halves `value` rounding towards minus infinity. Plain integer division rounds towards zero, so
// negatives take the other branch: -3 gives -((3 + 1) / 2) = -2, where -3 / 2 would give -1.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// The two halves are taken apart, which is not the same as halving the difference: a screen 1366
// wide and a window 801 wide give 683 - 400 = 283, while (1366 - 801) / 2 is 282. A window larger
// than the screen gets a negative origin.
QPoint centred_origin(QSize screen, QSize window)
{
    return {floor_half(screen.width()) - window.width() / 2,
            floor_half(screen.height()) - window.height() / 2};
}

/// Watches a window's moves for the first one after the window manager has put its frame around it.
class FrameWatch : public QObject
{
public:
    FrameWatch(QWidget* window, QSize size) : QObject(window), window_(window), size_(size) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Frame margins can only be read from a native window, hence the test of windowHandle().
        if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            window_->isVisible() && window_->windowHandle() && tries_left_ > 0) {
            const QMargins frame = window_->windowHandle()->frameMargins();
            const QScreen* screen = window_->screen();
            if (!frame.isNull() && screen &&
                !screen->availableGeometry().contains(window_->frameGeometry())) {
                // Counted down before the call, because placing the window moves and resizes it
                // and so can bring control back here. The limit ends the cycle when the frame
                // cannot be made to fit.
                --tries_left_;
                centre_on_screen(window_, size_);
            }
        }
        // The event is only observed; the window still has to receive it.
        return false;
    }

private:
    QWidget* window_;
    QSize size_;
    int tries_left_ = 2;
};

} // namespace

QString centred_geometry(QSize screen, QSize window)
{
    const QPoint origin = centred_origin(screen, window);
    // A negative origin keeps its plus sign, as in "+-100".
    return QStringLiteral("%1x%2+%3+%4")
        .arg(window.width())
        .arg(window.height())
        .arg(origin.x())
        .arg(origin.y());
}

QRect placed_geometry(const QRect& screen, const QRect& available, QSize window)
{
    const QRect centred(screen.topLeft() + centred_origin(screen.size(), window), window);
    if (available.contains(centred))
        return centred;
    // For example, a window of 800x760 in a free area of 1024x700 becomes 800x700, with 112 pixels
    // spare on the left and none above.
    const QSize fitted = window.boundedTo(available.size());
    const QPoint spare((available.width() - fitted.width()) / 2, (available.height() - fitted.height()) / 2);
    return {available.topLeft() + spare, fitted};
}

void centre_on_screen(QWidget* window, QSize size)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // The frame the window manager adds is known once the window has been shown; before, it counts 0.
    const QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QRect available = screen->availableGeometry().marginsRemoved(frame);
    const QRect placed = placed_geometry(screen->geometry(), available, size);
    window->setFixedSize(placed.size());
    // move() places the corner of the frame, while `placed` is the area inside it, so the left and
    // top margins are taken off.
    window->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

void keep_frame_on_screen(QWidget* window, QSize size)
{
    // The window is the watch's parent and deletes it, so the pointer kept in the watch does not
    // outlive the window.
    window->installEventFilter(new FrameWatch(window, size));
}
