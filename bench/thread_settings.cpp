// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/thread_settings.h"

#include "engine/native_copy.h"
#include "engine/snapshot.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace bench {

// Works out which thread counts a copy is timed at and passes the engine's own choice between
// processes as a line of text. thread_settings sets what copy_threads chooses for the given
// folders beside one thread and the pool, then either marks the row that matches or adds a row
// that leaves the choice to the run. rotational_disk only words the note for that added row.
// say_threads prints what said_threads parses, so the two must change together. copy_to_end boils
// a run's events down to one yes or no.
unsigned pool_threads()
{
    // hardware_concurrency may answer 0 when it cannot tell, and the lower bound turns that into
    // 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::string threads_text(unsigned count)
{
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

std::string rotational_disk(const fs::path& path)
{
    // Made absolute so that the climb through parents ends at the root.
    fs::path existing = fs::absolute(path);
    struct stat status;
    while (stat(existing.c_str(), &status) != 0) {
        // The root is its own parent, so this ends the loop.
        if (existing == existing.parent_path())
            return {};
        existing = existing.parent_path();
    }
    std::error_code error;
    // The link has to be resolved before its parent means anything: 8:1 may lead to a folder
    // ending in sda/sda1, whose parent is the disk sda. A device number with no entry there gives
    // an empty answer.
    const fs::path device = fs::canonical("/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                                              std::to_string(minor(status.st_dev)),
                                          error);
    if (error)
        return {};
    // A partition has no queue of its own: the disk it is on, one folder up, has.
    for (const fs::path& disk : {device, device.parent_path()}) {
        // Where the file is missing the read fails and the loop goes on to the parent; the first
        // value read decides.
        std::ifstream rotational(disk / "queue" / "rotational");
        int value = 0;
        if (rotational >> value)
            return value == 1 ? disk.filename().string() : std::string();
    }
    return {};
}

ThreadSettings thread_settings(const std::vector<fs::path>& sources, const fs::path& destination)
{
    BackupOptions options;
    options.sources = sources;
    options.destination = destination;
    const CopyThreads choice = copy_threads(options);
    const unsigned chosen = choice.threads;
    const unsigned pool = pool_threads();

    ThreadSettings result;
    result.settings.push_back({1, 1, threads_text(1)});
    if (pool != 1)
        result.settings.push_back({pool, pool, threads_text(pool) + ", pool"});
    else
        result.settings.back().label += " = pool";
    // Forced, the pool copies every file at once; the run's own choice differs from it where large files
    // wait for each other.
    if (!choice.large_files_one_at_a_time) {
        for (ThreadSetting& setting : result.settings) {
            if (setting.count == chosen) {
                setting.label += " = default";
                result.note = "default = " + threads_text(chosen);
            }
        }
    }
    // Still empty when no row has the chosen count, or when large files take turns. With a choice
    // of 4 and a pool of 8, the added row is {0, 4, "default: 4 threads"}.
    if (result.note.empty()) {
        std::string label = "default: " + threads_text(chosen);
        if (choice.large_files_one_at_a_time)
            label += ", large 1 at a time";
        result.settings.push_back({0, chosen, label});
        std::string disk;
        // Stops asking at the first source on a rotational disk; the destination is not looked at.
        for (const fs::path& folder : sources)
            if (disk.empty())
                disk = rotational_disk(folder);
        if (choice.large_files_one_at_a_time)
            result.note = "default: files over 8 MiB one at a time" +
                          (disk.empty() ? std::string() : ": " + disk + " reports itself rotational");
        return result;
    }
    if (chosen == pool && pool != 1)
        result.note += ", the same as the pool forced";
    else
        result.note += ": the processor has one core";
    return result;
}

void say_threads(const BackupOptions& options)
{
    std::printf("threads %u\n", copy_threads(options).threads);
    // Output to a pipe is buffered, so without this the line could reach the reader late.
    std::fflush(stdout);
}

unsigned said_threads(const std::string& output)
{
    // Counts only at the start of a line. The digits begin 8 characters on at the very start, 9
    // after a newline.
    const std::size_t at = output.rfind("threads ", 0) == 0 ? 0 : output.find("\nthreads ");
    if (at == std::string::npos)
        return 0;
    return static_cast<unsigned>(std::atol(output.c_str() + at + (at == 0 ? 8 : 9)));
}

namespace {

// What failed, for the one who runs the benchmark: the path and the system's reason, without Qt, so that
// the engine's child process holds nothing but the engine.
std::string failure_line(const Failure& failure)
{
    if (failure.action == FailedAction::unexpected)
        return "unexpected failure: " + failure.detail;
    return native::path_text(failure.path) + ": " + native::error_text(failure.error);
}

} // namespace

bool copy_to_end(const BackupOptions& options)
{
    // Holds the count of the latest copied event, not a sum.
    std::uint64_t copied = 0;
    bool finished = false;
    run_backup(options, [&](const BackupEvent& event) {
        if (event.kind == BackupEventKind::copied)
            copied = event.count;
        else if (event.kind == BackupEventKind::finished)
            finished = true;
        else if (event.kind == BackupEventKind::failed)
            std::fprintf(stderr, "%s\n", failure_line(*event.failure).c_str());
        return true;
    });
    return finished && copied > 0;
}

} // namespace bench
