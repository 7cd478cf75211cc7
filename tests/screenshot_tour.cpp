// Screenshots for the README, taken on a real X display (Xvfb): either of whatever is on the screen
// (--grab), or of a tour through the wizard with real folders, a plan and a copy under way.
#include "app/dialogs.h"
#include "app/free_spin_box.h"
#include "app/vorn_backup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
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

void settle(int milliseconds = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void click(QWidget* root, const char* name)
{
    root->findChild<QAbstractButton*>(QLatin1String(name))->click();
    settle();
}

/// Folders with a few files each, as a person would choose them.
QStringList make_sources(const QDir& home)
{
    QStringList folders;
    for (const char* name : {"Documentos", "Fotos", "Proyectos/Tesis"}) {
        const QString folder = home.filePath(QLatin1String(name));
        QDir().mkpath(folder);
        for (int i = 1; i <= 40; ++i) {
            QFile file(
                QDir(folder).filePath(QStringLiteral("archivo_%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(2048 * i, 'x'));
        }
        folders.append(folder);
    }
    return folders;
}

void make_many_files(const QDir& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString sub = QStringLiteral("lote_%1").arg(i / 500, 2, 10, QLatin1Char('0'));
        folder.mkpath(sub);
        QFile file(folder.filePath(sub + QStringLiteral("/pagina_%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(512, 'p'));
    }
}

int tour(const QString& out)
{
    const QDir home = QDir::home();
    const QStringList sources = make_sources(home);
    const QString destination = home.filePath(QStringLiteral("Copias"));
    QDir().mkpath(destination);

    auto* root = new QWidget;
    VornBackup app(root);
    root->show();
    settle(800);
    const QRect area(root->pos(), root->size());

    dialogs::start_recording();
    for (const QString& folder : sources) {
        dialogs::queue_directory(folder);
        app.add_folder();
    }
    // One row chosen, as before a removal.
    app.folder_listbox->setCurrentRow(1);
    settle();
    bool ok = save_screen(out + QStringLiteral("/02_carpetas.png"), area);

    click(root, "ready_button");
    dialogs::queue_directory(destination);
    click(root, "browse_button");
    ok = save_screen(out + QStringLiteral("/03_destino.png"), area) && ok;

    click(root, "dest_next_button");
    click(root, "schedule_weekly");
    app.hour_var.set(QStringLiteral("18"));
    app.minute_var.set(QStringLiteral("45"));
    click(root, "weekday_5");
    ok = save_screen(out + QStringLiteral("/04_programacion.png"), area) && ok;

    click(root, "sched_next_button");
    ok = save_screen(out + QStringLiteral("/05_resumen.png"), area) && ok;

    // A copy at once of a tree large enough to be caught under way.
    click(root, "conf_back_button");
    click(root, "schedule_once");
    click(root, "sched_next_button");
    make_many_files(QDir(sources.last()), 6000);
    root->findChild<QAbstractButton*>(QStringLiteral("confirm_button"))->click();
    QWidget* progress = nullptr;
    QAbstractItemView* files = nullptr;
    QElapsedTimer waited;
    waited.start();
    while ((!files || files->model()->rowCount() < 2500) && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        progress = root->findChild<QWidget*>(QStringLiteral("progressWindow"));
        files = progress ? progress->findChild<QAbstractItemView*>(QStringLiteral("file_list")) : nullptr;
    }
    if (!progress)
        return 1;
    ok = save_screen(out + QStringLiteral("/06_copiando.png"), progress->frameGeometry()) && ok;
    while (!progress->findChild<QWidget*>(QStringLiteral("close_button")) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    ok = save_screen(out + QStringLiteral("/07_copia_completada.png"), progress->frameGeometry()) && ok;
    delete root;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--grab"))
        return save_screen(arguments[2], main_window_area(QGuiApplication::primaryScreen())) ? 0 : 1;
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--grab-screen"))
        return save_screen(arguments[2], QGuiApplication::primaryScreen()->geometry()) ? 0 : 1;
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--tour"))
        return tour(arguments[2]);
    std::fprintf(stderr, "usage: screenshot_tour --grab FILE.png | --grab-screen FILE.png | --tour FOLDER\n");
    return 2;
}
