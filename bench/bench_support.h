// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the benchmarks share: their command line, the trees of many small files, and children that are
// started, timed and measured for memory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bench {

/// A benchmark's command line: --rounds N, --dir FOLDER (where the trees are built), --keep, and where it
/// copies to another file system, --other-fs FOLDER.
struct Options
{
    int rounds = 5;
    /// A new folder under FOLDER, made for this run.
    std::filesystem::path work;
    /// Leave the work folder in place at the end.
    bool keep = false;
    /// The folder given with --other-fs; empty without it.
    std::filesystem::path other_fs;
};

/// Reads the command line of the benchmark `name` (at least `min_rounds` rounds; --other-fs only where
/// `other_fs` allows it) and makes its work folder; ends the program with the usage line on anything else.
Options parse_options(int argc, char** argv, const char* name, int min_rounds, bool other_fs = false);

/// Mounts a tmpfs of `size` bytes over the empty folder `path` (root only). It is unmounted by
/// unmount_scratch(), and also when the benchmark ends otherwise: by die(), an exception or a signal.
/// False, with the system's reason in `error`, when it cannot be mounted.
bool mount_scratch(const std::filesystem::path& path, std::uint64_t size, std::string& error);

/// Unmounts what mount_scratch() mounted, if anything.
void unmount_scratch();

/// Whether the folders `a` and `b` are on different file systems.
bool on_different_file_systems(const std::filesystem::path& a, const std::filesystem::path& b);

/// Empties the page cache (root only), so that the next run reads everything from the disk; the system's
/// reason when it cannot, else nothing.
std::string drop_caches();

/// This program's own path, to start it again as a child.
const std::string& own_path();

/// Ends the benchmark with `text` on standard error.
[[noreturn]] void die(const std::string& text);

/// The median of `values`.
double median(std::vector<double> values);

/// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

/// Writes `size` random bytes to a new file at `path`.
void write_file(const std::filesystem::path& path, std::mt19937_64& random, std::size_t size);

/// What a tree built here holds.
struct TreeSize
{
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::size_t folders = 0;
};

/// Many small files: `files` files of `min_size` to `max_size` bytes spread over the folders of a tree
/// four levels deep whose levels have `fanout` sub-folders each. The same arguments give the same tree.
TreeSize small_files_tree(const std::filesystem::path& root, std::uint64_t files,
                          const std::vector<int>& fanout, std::size_t min_size, std::size_t max_size);

/// The bytes of blocks that `folders` take on the disk together, hard links counted once, as du counts them.
std::uint64_t disk_usage(const std::vector<std::filesystem::path>& folders);

/// How a child process ran.
struct ChildRun
{
    double wall_seconds = 0;
    long peak_kib = 0;
    /// What it wrote to its standard output.
    std::string output;
    /// Its last line of output.
    std::string last_line() const;
};

/// Runs a program (found on PATH when the name has no slash) to its end; a failing child ends the
/// benchmark, unless `may_fail` (a `cp -a` that cannot keep what a share refuses, and says so).
ChildRun run_child(std::vector<std::string> arguments, bool may_fail = false);

} // namespace bench
