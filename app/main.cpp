#include "app/blocked_close.h"
#include "app/quit_signals.h"
#include "app/vorn_backup.h"
#include "schedule/scheduled_run.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

const char* const usage = "Uso: vornbackup [--run-scheduled | --help | --version]\n"
                          "\n"
                          "Sin argumentos abre el asistente de copias de seguridad.\n"
                          "\n"
                          "  --run-scheduled  hace la copia del plan guardado, sin ventanas\n"
                          "  --help           muestra esta ayuda\n"
                          "  --version        muestra la versión\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("vornbackup " VORN_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--run-scheduled") == 0) {
        // Started by the system's scheduler: no window, so no display is needed.
        QCoreApplication app(argc, argv);
        return run_scheduled();
    }

    QApplication app(argc, argv);
    QPointer<QWidget> root = new QWidget;
    root->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(root, &QObject::destroyed, &app, &QCoreApplication::quit);
    VornBackup backup(root);
    close_on_termination_signals(root);
    end_on_close_while_blocked(root);
    root->show();
    const int status = app.exec();
    // A close can leave the window's deletion pending when the loop ends; a copy under way stops with it.
    delete root;
    return status;
}
