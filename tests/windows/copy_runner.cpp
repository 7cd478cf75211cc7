// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the snapshot engine from the command line, for the checks of the Windows copy under Wine: not the
// program, only the engine, with its events printed one a line (UTF-8) on standard output:
//   counted N | copying NAME<tab>PATH | copied N | finished N<tab>FOLDER
//   | failed ACTION<tab>SIDE<tab>ERROR<tab>PATH<tab>REASON
// where a failure's ACTION and SIDE are the numbers of FailedAction and FailureSide, ERROR the system's
// error number, and REASON the system's text for it (or what an unexpected failure says of itself): the
// checks make the user's sentence of them, as the program does.
// Usage: copy_runner [--stop-at NAME] DESTINATION SOURCE...
//        copy_runner --disk-kind PATH
// --stop-at requests a stop as the file NAME is about to be copied. Exit status: 0 finished, 1 failed,
// 2 stopped, 3 a wrong command line. --disk-kind prints what the system reports of the disk holding PATH:
// rotational, solid or unknown.
#include "engine/native_copy.h"
#include "engine/snapshot.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace {

struct RunnerOptions
{
    std::vector<std::filesystem::path> sources;
    std::filesystem::path destination;
    std::optional<std::wstring> stop_at;
    std::optional<std::filesystem::path> disk_kind_of;
};

std::optional<RunnerOptions> parse_command_line()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return std::nullopt;
    std::vector<std::wstring> arguments(words + 1, words + count);
    LocalFree(words);
    RunnerOptions options;
    std::size_t at = 0;
    if (arguments.size() == 2 && arguments[0] == L"--disk-kind") {
        options.disk_kind_of = arguments[1];
        return options;
    }
    if (at + 1 < arguments.size() && arguments[at] == L"--stop-at") {
        options.stop_at = arguments[at + 1];
        at += 2;
    }
    if (arguments.size() < at + 2)
        return std::nullopt;
    options.destination = arguments[at];
    options.sources.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at) + 1, arguments.end());
    return options;
}

void print_line(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string describe(const BackupEvent& event)
{
    switch (event.kind) {
    case BackupEventKind::counted:
        return "counted " + std::to_string(event.count);
    case BackupEventKind::copying:
        return "copying " + std::string(event.name) + '\t' + native::path_text(*event.path);
    case BackupEventKind::copied:
        return "copied " + std::to_string(event.count);
    case BackupEventKind::finished:
        return "finished " + std::to_string(event.count) + '\t' + native::path_text(*event.path);
    case BackupEventKind::failed: {
        const Failure& failure = *event.failure;
        const std::string reason =
            failure.action == FailedAction::unexpected ? failure.detail : native::error_text(failure.error);
        return "failed " + std::to_string(static_cast<int>(failure.action)) + '\t' +
               std::to_string(static_cast<int>(failure.side)) + '\t' + std::to_string(failure.error) + '\t' +
               native::path_text(failure.path) + '\t' + reason;
    }
    }
    return "unknown event";
}

// The one call of the engine, so that a change of its parameters is made here alone.
void run_engine(const RunnerOptions& options, const BackupSink& events, std::stop_token stop)
{
    run_backup(BackupOptions{options.sources, options.destination}, events, std::move(stop));
}

} // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    const std::optional<RunnerOptions> options = parse_command_line();
    if (!options) {
        std::fputs("usage: copy_runner [--stop-at NAME] DESTINATION SOURCE... | --disk-kind PATH\n", stderr);
        return 3;
    }
    if (options->disk_kind_of) {
        const native::DiskKind kind = native::disk_kind(*options->disk_kind_of);
        print_line(kind == native::DiskKind::rotational ? "rotational"
                   : kind == native::DiskKind::solid    ? "solid"
                                                        : "unknown");
        return 0;
    }
    std::stop_source stop;
    bool ended = false;
    bool failed = false;
    run_engine(
        *options,
        [&](const BackupEvent& event) {
            print_line(describe(event));
            ended = ended || event.kind == BackupEventKind::finished || event.kind == BackupEventKind::failed;
            failed = failed || event.kind == BackupEventKind::failed;
            if (event.kind == BackupEventKind::copying && options->stop_at &&
                native::name_path(event.name).native() == *options->stop_at)
                stop.request_stop();
            return true;
        },
        stop.get_token());
    return !ended ? 2 : failed ? 1 : 0;
}
