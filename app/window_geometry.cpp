/*
 * Computes where a window must stand to be centred on a screen, as a text for centred_geometry()
 * and as a real move in centre_on_screen(); both take the point from centred_origin().
 */
#include "app/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// Halves rounding down, where C++ division rounds towards zero: -3 gives -((3 + 1) / 2) = -2, not
// -1.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

QPoint centred_origin(QSize screen, QSize window)
{
    return {floor_half(screen.width()) - window.width() / 2,
            floor_half(screen.height()) - window.height() / 2};
}

} // namespace

QString centred_geometry(QSize screen, QSize window)
{
    const QPoint origin = centred_origin(screen, window);
    return QStringLiteral("%1x%2+%3+%4")
        .arg(window.width())
        .arg(window.height())
        .arg(origin.x())
        .arg(origin.y());
}

void centre_on_screen(QWidget* window, QSize size)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    window->setFixedSize(size);
    // The origin is relative to the screen, so the screen's own corner is added; on a second
    // screen it is not (0, 0).
    window->move(area.topLeft() + centred_origin(area.size(), size));
}
