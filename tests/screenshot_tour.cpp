// Screenshots for the README, taken on a real X display (Xvfb): either of whatever is on the screen
// (--grab), or of a tour through the wizard with real folders, a plan and a copy under way.
#include "app/dialogs.h"
#include "app/vorn_backup.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

/// The part of the screen where the main window stands: it is centred with its fixed size.
QRect main_window_area(const QScreen* screen)
{
    const QSize size(900, 750);
    const QRect area = screen->geometry();
    return QRect(QPoint(area.width() / 2 - size.width() / 2, area.height() / 2 - size.height() / 2), size);
}

bool save_screen(const QString& file, const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--grab"))
        return save_screen(arguments[2], main_window_area(QGuiApplication::primaryScreen())) ? 0 : 1;
    std::fprintf(stderr, "usage: screenshot_tour --grab FILE.png\n");
    return 2;
}
