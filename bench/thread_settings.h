// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The thread counts the benchmarks time the engine at: one file after the other, the count a run chooses
// itself, and the pool forced at the processor's cores (at most 8). The run's own choice is timed on a
// row of its own only where it differs from both.

#include "engine/snapshot.h"

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

/// One thread count to time the engine at.
struct ThreadSetting
{
    /// What the engine is given as BackupOptions::threads: 0 lets the run choose.
    unsigned threads = 0;
    /// The threads that gives.
    unsigned count = 0;
    /// Its name in a table: "1 thread", "8 threads, pool", "default: 4 threads", with " = default" where
    /// the run's own choice is the same.
    std::string label;
};

/// The settings to time a copy at, and what the run chose itself where no row of its own shows it.
struct ThreadSettings
{
    std::vector<ThreadSetting> settings;
    /// "default = 1 thread: vda reports itself rotational" and the like; empty where the default has a
    /// row of its own.
    std::string note;
};

/// The pool forced: the processor's cores, at most 8.
unsigned pool_threads();

/// The settings for a copy of `sources` into `destination`, the run's own choice asked of the engine
/// with the same folders.
ThreadSettings thread_settings(const std::vector<std::filesystem::path>& sources,
                               const std::filesystem::path& destination);

/// The name of the disk that holds `path` (or its nearest existing parent) when that disk reports
/// itself rotational; empty otherwise.
std::string rotational_disk(const std::filesystem::path& path);

/// "1 thread", "8 threads".
std::string threads_text(unsigned count);

/// A child's line "threads N" on standard output: the thread count a run of `options` copies with.
void say_threads(const BackupOptions& options);

/// The thread count a child said in its `output` with say_threads; 0 where it said none.
unsigned said_threads(const std::string& output);

/// Runs the engine on `options` to its end, its failure text on standard error; whether it finished
/// with files copied.
bool copy_to_end(const BackupOptions& options);

} // namespace bench
