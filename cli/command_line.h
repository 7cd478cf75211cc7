// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <optional>

/// What a start of the program is asked to do.
enum class Command
{
    /// No argument at all: the wizard, in its window.
    open_wizard,
    /// --help or -h: the usage on standard output.
    help,
    /// --version.
    version,
    /// --run-scheduled [--if-missed]: the saved plan's copy, with no window.
    run_scheduled,
    /// --status: how the saved plan is doing.
    status,
    /// --list: the snapshots of the saved plan's destination.
    list_snapshots,
    /// --versions PATH: the versions of a file across those snapshots.
    file_versions,
    /// --restore PATH [--from SNAPSHOT] [--to FOLDER]: a file or folder back from a snapshot.
    restore
};

/// A command line that the program understands: its command and what goes with it.
struct CommandLine
{
    Command command = Command::open_wizard;
    /// --if-missed after --run-scheduled: copy only for a due time that went by without a copy.
    bool if_missed = false;
    /// --versions and --restore: the path, byte for byte as given.
    std::filesystem::path path = {};
    /// --from after --restore: the snapshot's name; empty for the newest complete one that holds the path.
    QString from = {};
    /// --to after --restore: the folder to restore into, byte for byte as given; empty for where it was.
    std::filesystem::path to = {};
};

/// Reads the program's arguments (argv[1] on): the command's option first, then the options that may go
/// with it, each once; nothing for any other command line, never the wizard for one.
std::optional<CommandLine> parse_command_line(int argc, char** argv);

/// Answers a command line that parse_command_line refused: "vornbackup: no se reconoce:" with the
/// arguments as given, an empty line and the usage, on standard error; the exit status 2.
int refuse_command_line(int argc, char** argv);

/// Runs every command but open_wizard, which needs no window, and answers its exit status.
int run_command(const CommandLine& command_line, int& argc, char** argv);
