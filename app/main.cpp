#include "app/vorn_backup.h"
#include "base/utf8_locale.h"
#include "cli/scheduled_run.h"
#include "cli/status_report.h"
#include "widgets/blocked_close.h"
#include "widgets/quit_signals.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

const char* const usage =
    "Uso: vornbackup [--run-scheduled [--if-missed] | --status | --help | --version]\n"
    "\n"
    "Sin argumentos abre el asistente de copias de seguridad.\n"
    "\n"
    "  --run-scheduled              hace la copia del plan guardado, sin ventanas\n"
    "  --run-scheduled --if-missed  la hace solo si se pasó la hora del plan sin copia\n"
    "  --status                     muestra el plan y las últimas copias\n"
    "  --help                       muestra esta ayuda\n"
    "  --version                    muestra la versión\n";

bool is(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    ensure_utf8_locale();
    if (argc == 2 && (is(argv[1], "--help") || is(argv[1], "-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && is(argv[1], "--version")) {
        std::puts("vornbackup " VORN_VERSION);
        return 0;
    }
    // Started by the system's scheduler: no window, so no display is needed.
    if (argc == 2 && is(argv[1], "--run-scheduled"))
        return run_scheduled(argc, argv, false);
    if (argc == 3 && is(argv[1], "--run-scheduled") && is(argv[2], "--if-missed"))
        return run_scheduled(argc, argv, true);
    if (argc == 2 && is(argv[1], "--status"))
        return print_status();
    if (argc > 1) {
        // Never a window for a command line the program does not understand: under cron there is no
        // display to open one on.
        std::fputs("vornbackup: no se reconoce:", stderr);
        for (int i = 1; i < argc; ++i)
            std::fprintf(stderr, " %s", argv[i]);
        std::fputs("\n\n", stderr);
        std::fputs(usage, stderr);
        return 2;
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
