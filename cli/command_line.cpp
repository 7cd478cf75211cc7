// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include "cli/scheduled_run.h"
#include "cli/status_report.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

// A new command is an option below, a row of `commands`, a line of the usage and a case of run_command.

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

/// Every option the program knows, its long name first: the parser's own --help-all, -v and -? are
/// not among them.
QList<QCommandLineOption> known_options()
{
    return {QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}),
            QCommandLineOption(QStringLiteral("version")),
            QCommandLineOption(QStringLiteral("run-scheduled")),
            QCommandLineOption(QStringLiteral("if-missed")), QCommandLineOption(QStringLiteral("status"))};
}

/// A command: the option that names it, first on the command line, and the options that may follow it.
struct CommandSpec
{
    const char* option;
    Command command;
    QStringList companions;
};

const CommandSpec commands[] = {
    {"help", Command::help, {}},
    {"version", Command::version, {}},
    {"run-scheduled", Command::run_scheduled, {QStringLiteral("if-missed")}},
    {"status", Command::status, {}},
};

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
    for (const CommandSpec& spec : commands) {
        if (given.first() != QLatin1String(spec.option))
            continue;
        for (const QString& option : given.mid(1))
            if (!spec.companions.contains(option))
                return std::nullopt;
        return CommandLine{.command = spec.command, .if_missed = parser.isSet(QStringLiteral("if-missed"))};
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
    case Command::open_wizard:
        break;
    }
    return refuse_command_line(argc, argv);
}
