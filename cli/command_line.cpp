// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include "cli/restore_commands.h"
#include "cli/scheduled_run.h"
#include "cli/status_report.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <string>

// A new command is an option below, a row of `commands`, a line of the usage and a case of run_command.

namespace {

const char* const usage =
    "Uso: vornbackup [--run-scheduled [--if-missed] | --status | --help | --version]\n"
    "     vornbackup --list | --versions RUTA | --restore RUTA [--from COPIA] [--to CARPETA]\n"
    "\n"
    "Sin argumentos abre el asistente de copias de seguridad.\n"
    "\n"
    "  --run-scheduled              hace la copia del plan guardado, sin ventanas\n"
    "  --run-scheduled --if-missed  la hace solo si se pasó la hora del plan sin copia\n"
    "  --status                     muestra el plan y las últimas copias\n"
    "  --list                       muestra las copias del destino del plan, la más reciente primero\n"
    "  --versions RUTA              muestra las versiones de un archivo en esas copias\n"
    "  --restore RUTA               restaura un archivo o carpeta a su sitio desde la copia completa\n"
    "                               más reciente que lo tiene, sin sobrescribir nada\n"
    "  --restore RUTA --from COPIA  lo restaura desde la copia COPIA (backup_AAAAMMDD_HHMMSS)\n"
    "  --restore RUTA --to CARPETA  lo restaura dentro de CARPETA en lugar de a su sitio\n"
    "  --help                       muestra esta ayuda\n"
    "  --version                    muestra la versión\n";

/// Every option the program knows, its long name first: the parser's own --help-all, -v and -? are
/// not among them.
QList<QCommandLineOption> known_options()
{
    const QString path = QStringLiteral("RUTA");
    return {QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}),
            QCommandLineOption(QStringLiteral("version")),
            QCommandLineOption(QStringLiteral("run-scheduled")),
            QCommandLineOption(QStringLiteral("if-missed")),
            QCommandLineOption(QStringLiteral("status")),
            QCommandLineOption(QStringLiteral("list")),
            QCommandLineOption(QStringLiteral("versions"), QString(), path),
            QCommandLineOption(QStringLiteral("restore"), QString(), path),
            QCommandLineOption(QStringLiteral("from"), QString(), QStringLiteral("COPIA")),
            QCommandLineOption(QStringLiteral("to"), QString(), QStringLiteral("CARPETA"))};
}

/// A command: the option that names it, first on the command line, and the options that may follow it.
struct CommandShape
{
    const char* option;
    Command command;
    QStringList companions;
};

const CommandShape commands[] = {
    {"help", Command::help, {}},
    {"version", Command::version, {}},
    {"run-scheduled", Command::run_scheduled, {QStringLiteral("if-missed")}},
    {"status", Command::status, {}},
    {"list", Command::list_snapshots, {}},
    {"versions", Command::file_versions, {}},
    {"restore", Command::restore, {QStringLiteral("from"), QStringLiteral("to")}},
};

/// The value of the option `name` exactly as the command line's bytes hold it ("--name VALUE" or
/// "--name=VALUE"): a path that is not valid text in the locale keeps its bytes. Empty when it is not
/// there.
std::string raw_value(int argc, char** argv, const char* name)
{
    const std::string option = std::string("--") + name;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == option && i + 1 < argc)
            return argv[i + 1];
        if (std::strncmp(argv[i], (option + '=').c_str(), option.size() + 1) == 0)
            return argv[i] + option.size() + 1;
    }
    return {};
}

/// The long name of the known option that `name` (as the command line wrote it) names.
QString long_name(const QList<QCommandLineOption>& options, const QString& name)
{
    for (const QCommandLineOption& option : options)
        if (option.names().contains(name))
            return option.names().first();
    return name;
}

} // namespace

std::optional<CommandLine> parse_command_line(int argc, char** argv)
{
    QStringList arguments{QStringLiteral("vornbackup")};
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.size() == 1)
        return CommandLine{};
    // The parser takes "--" for the end of the options and drops it; no command of the program has any
    // use for it.
    if (arguments.contains(QStringLiteral("--")))
        return std::nullopt;
    QCommandLineParser parser;
    const QList<QCommandLineOption> options = known_options();
    parser.addOptions(options);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty())
        return std::nullopt;
    QStringList given;
    for (const QString& name : parser.optionNames()) {
        const QString option = long_name(options, name);
        if (given.contains(option))
            return std::nullopt;
        given.append(option);
    }
    for (const CommandShape& shape : commands) {
        if (given.first() != QLatin1String(shape.option))
            continue;
        for (const QString& option : given.mid(1))
            if (!shape.companions.contains(option))
                return std::nullopt;
        CommandLine command_line{.command = shape.command,
                                 .if_missed = parser.isSet(QStringLiteral("if-missed"))};
        if (shape.command == Command::file_versions || shape.command == Command::restore) {
            command_line.path = raw_value(argc, argv, shape.option);
            command_line.from = parser.value(QStringLiteral("from"));
            command_line.to = raw_value(argc, argv, "to");
            // A value given empty names nothing.
            if (command_line.path.empty() ||
                (parser.isSet(QStringLiteral("from")) && command_line.from.isEmpty()) ||
                (parser.isSet(QStringLiteral("to")) && command_line.to.empty()))
                return std::nullopt;
        }
        return command_line;
    }
    return std::nullopt;
}

int refuse_command_line(int argc, char** argv)
{
    // The arguments as they came, byte for byte: under cron there is no display to say it on.
    std::fputs("vornbackup: no se reconoce:", stderr);
    for (int i = 1; i < argc; ++i)
        std::fprintf(stderr, " %s", argv[i]);
    std::fputs("\n\n", stderr);
    std::fputs(usage, stderr);
    return 2;
}

int run_command(const CommandLine& command_line, int& argc, char** argv)
{
    switch (command_line.command) {
    case Command::help:
        std::fputs(usage, stdout);
        return 0;
    case Command::version:
        std::puts("vornbackup " VORN_VERSION);
        return 0;
    case Command::run_scheduled:
        return run_scheduled(argc, argv, command_line.if_missed);
    case Command::status:
        return print_status(argc, argv);
    case Command::list_snapshots:
        return print_snapshots(argc, argv);
    case Command::file_versions:
        return print_file_versions(argc, argv, command_line.path);
    case Command::restore:
        return restore_from_snapshot(argc, argv, command_line.path, command_line.from, command_line.to);
    case Command::open_wizard:
        break;
    }
    return refuse_command_line(argc, argv);
}
