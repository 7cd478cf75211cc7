// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/failure.h"
#include "engine/keep_rule.h"
#include "engine/left_out.h"
#include "engine/native_copy.h"
#include "engine/run_report.h"
#include "engine/unkept.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

/// What a run reports, in this order: counted once, then copying and copied for each file, then
/// exactly one of finished or failed (nothing more once the run was stopped).
enum class BackupEventKind
{
    counted,
    copying,
    copied,
    finished,
    failed
};

/// One progress event. The views and the path point into the run's own storage and are valid only
/// during the call that receives the event; a receiver that keeps them copies them.
struct BackupEvent
{
    BackupEventKind kind;
    /// counted: the number of files found; copied and finished: the number of files copied so far.
    std::uint64_t count = 0;
    /// finished: how many files kept changing through every copy of theirs, each kept as last copied.
    std::uint64_t changing = 0;
    /// finished: how many unchanged files were copied in full, since the destination takes neither a hard
    /// link nor a clone of their previous copies.
    std::uint64_t unshared = 0;
    /// finished: what the snapshot keeps less of than its sources hold, its destination not keeping it.
    UnkeptMetadata unkept{};
    /// copying: the file's name, as its bytes stand on disk.
    std::string_view name;
    /// copying: the source file's full path; finished: the snapshot folder.
    const std::filesystem::path* path = nullptr;
    /// failed: what failed.
    const Failure* failure = nullptr;
};

/// Receives each event; answers false when nobody is listening any more (the window is gone), and the
/// run then stops without sending anything else.
using BackupSink = std::function<bool(const BackupEvent&)>;

/// What one run copies, and where to.
struct BackupOptions
{
    /// The source folders, in plan order.
    std::vector<std::filesystem::path> sources;
    /// The folder under which the run makes its snapshot folder.
    std::filesystem::path destination;
    /// How many files are copied at once, 1 to 8: 0 lets the run choose (see copy_threads); 1 copies one
    /// file after the other on the run's own thread.
    unsigned threads = 0;
    /// The words for a failure in the unfinished marker of the snapshot it leaves (UTF-8), as the program
    /// tells the user; without them the marker names the path and the system's reason only.
    std::function<std::string(const Failure&)> describe_failure = {};
    /// What the run leaves out of its copy (caches, trash); nothing unless set.
    LeftOutFolders left_out = {};
    /// Whether the run makes sure, before it copies, that the destination has room for what it will write
    /// and a margin, failing with FailedAction::make_room before anything is copied where it has not.
    bool check_space = false;
    /// What the run keeps of the running user's older snapshots of the destination: with the thinned rule,
    /// the snapshots it no longer keeps go after the run finished, and the oldest go first when the run
    /// needs their room.
    KeepRule keep = KeepRule::all;
    /// Told of each older snapshot the run removes, as soon as it is gone, on the run's own thread.
    std::function<void(const RemovedSnapshot&)> removed = {};
};

/// Files larger than this are copied one at a time where a source is on a spinning disk, so that their long
/// reads stay sequential.
inline constexpr std::uint64_t large_file_size = 8 * 1024 * 1024;

/// How a run copies: how many files at once, and whether its large files wait for each other.
struct CopyThreads
{
    unsigned threads = 1;
    /// Files larger than large_file_size are copied one at a time (a source is on a spinning disk).
    bool large_files_one_at_a_time = false;
    /// The number was given in the options (or fixed for tests), not chosen by the run.
    bool given = false;
    /// Chosen for a destination reached through a network, whatever the processor.
    bool network = false;
};

/// The choice of a run whose options give no number: `cores` threads (at most 8, at least 1) on every
/// kind of disk, 8 for a destination reached through a network, with large files one at a time where any
/// of `sources` is on a spinning disk.
CopyThreads choose_copy_threads(unsigned cores, const std::vector<native::DiskKind>& sources,
                                bool network_destination = false);

/// How a run of `options` copies: `threads` when set (exactly that many, for every file), else the run's
/// own choice for the disks of its sources and the processor's cores.
CopyThreads copy_threads(const BackupOptions& options);

/// The number of threads that the text of VORNBACKUP_THREADS forces: a whole number from 1 to 8 written
/// in decimal digits only (leading zeros allowed, no sign, no spaces); nothing for any other text, which
/// leaves the choice to the run.
std::optional<unsigned> parse_thread_count(std::string_view text);

/// For tests: a run whose options leave the number of threads to it copies `threads` files at once,
/// whatever its disks and processor; 0 leaves the choice to them again.
void set_default_copy_threads(unsigned threads);

/// Copies every file under each source into a new snapshot folder "backup_YYYYMMDD_HHMMSS" (local time)
/// of its own under the destination, one sub-folder per source, reporting to `events`. The folder holds
/// an unfinished marker until everything is on the disk; finished is sent only then. Never throws: every
/// failure becomes a failed event. A stop request ends the run between files or between chunks of a
/// large file, with nothing sent after it. The destination's lock is held as a run's (shared with other
/// runs and restores) from the snapshot folder's making to the run's end, but for the removals of older
/// snapshots, which hold it alone. Answers what the run did to the destination beyond its own snapshot.
RunReport run_backup(const BackupOptions& options, const BackupSink& events, std::stop_token stop = {});
