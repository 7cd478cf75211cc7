// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/failure.h"
#include "engine/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Getting files back from a snapshot, never over what stands at the place they go back to: an identical
// file there is left alone, a different one stays and the restored copy takes the name "NOMBRE
// (restaurado AAAA-MM-DD HH.MM).EXT", and a folder merges entry by entry by the same rule. Files are copied
// (never linked) with the engine's own copy: contents, holes, permission bits, times to the nanosecond,
// extended attributes; links come back as links. Nothing in the snapshot is followed through a link, and
// nothing in the destination changes.

/// One file or folder of a snapshot to restore, and where it goes.
struct RestoreItem
{
    /// Its path inside the snapshot folder, name by name ("Documentos/informe.odt"); never empty.
    std::filesystem::path inside;
    /// The folder it goes into, and the name it takes there.
    std::filesystem::path folder;
    std::filesystem::path name;
    /// How many of the innermost folders of `folder` stand for the snapshot's folders above `inside` (its
    /// parent, that one's parent, ...): where missing, they are made with those folders' permission bits,
    /// times and extended attributes. Folders above them that are missing are made plain.
    std::size_t mirrored = 0;
};

/// What to restore, from which snapshot of which destination.
struct RestoreOptions
{
    std::filesystem::path destination;
    /// The snapshot's folder name, "backup_YYYYMMDD_HHMMSS".
    std::string snapshot;
    std::vector<RestoreItem> items;
    /// How many files are restored at once: 0 for the processor's cores, at most 8, on every kind of disk
    /// (where the snapshot or the place restored to is on a spinning one, files over 8 MiB go one at a
    /// time); 1 restores one file after the other on the caller's thread.
    unsigned threads = 0;
};

/// How a restore went. Events go out as a run's do: counted with the files to restore, copying and copied
/// for each (the path the snapshot's), then finished (the count of files done and the first item's
/// folder) or failed. For a restore, a failure on the source's side is the snapshot's, and one on the
/// snapshot's side is the place restored to.
struct RestoreOutcome
{
    /// Files made under their own names.
    std::uint64_t restored = 0;
    /// Files made beside a different one, under the "(restaurado ...)" name.
    std::uint64_t renamed = 0;
    /// Files already there as the snapshot holds them, left alone (also an earlier restored copy).
    std::uint64_t unchanged = 0;
    /// Links the place restored to cannot hold, and sockets, which nothing restores.
    std::uint64_t passed_over = 0;
    /// Folders made.
    std::uint64_t folders = 0;
    /// The first paths that took a "(restaurado ...)" name, at most max_renamed_paths.
    std::vector<std::filesystem::path> renamed_paths;
    bool finished = false;
    bool stopped = false;
    std::optional<Failure> failure;

    static constexpr std::size_t max_renamed_paths = 100;
};

/// Restores the items of `options`, in their order, reporting to `events`, under the destination's lock
/// held as a restore's (shared with runs and other restores; a removal waits). Never throws. A stop ends
/// it between files or between chunks of a large file; what was restored stays, and no file is ever
/// left partly written under its real name: on Linux each is written as a file without a name and linked
/// in under its name only when whole, which fails where the name is taken; elsewhere, or where the file
/// system makes no file without a name, it is written under a temporary name in its folder and renamed
/// into place only when whole, never over anything.
RestoreOutcome run_restore(const RestoreOptions& options, const BackupSink& events,
                           std::stop_token stop = {});
