// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// How the engine says what went wrong: as data, never as a sentence. The words for the user are made above
// the engine, from these fields alone (base/outcome_text.h).

/// What the run was doing when it failed.
enum class FailedAction
{
    /// Making a folder: the snapshot's own, the destination, or a source's folder in the snapshot.
    make_folder,
    /// Opening or listing a folder of a source.
    read_folder,
    /// Copying an entry or a folder's metadata: reading the source, or writing the snapshot (see the side).
    copy,
    /// Writing what the run keeps beside the copies: the unfinished marker, the flush to the disk, the lock.
    write,
    /// Giving the snapshot folder its name: every name it may take is taken (the path is the destination's).
    name_snapshot,
    /// Looking at an entry of a source's folder that the listing gives no type, to tell what it is.
    read_entry,
    /// Anything else, such as memory running out; `detail` holds what is known of it.
    unexpected,
    /// Checking, before anything is copied, that the destination has room for the run: it has not (see
    /// `needed` and `available`).
    make_room
};

/// Which side of the copy failed.
enum class FailureSide
{
    source,
    snapshot
};

/// One failure of a run.
struct Failure
{
    FailedAction action = FailedAction::unexpected;
    FailureSide side = FailureSide::snapshot;
    /// The path that failed: the source's when reading failed, the snapshot's when writing failed.
    std::filesystem::path path;
    /// The system's error number: errno, or GetLastError() on Windows; 0 when there is none.
    int error = 0;
    /// unexpected: what the failure says of itself (UTF-8); empty when nothing.
    std::string detail;
    /// make_room: the bytes the run needs free on the destination, and the bytes free there.
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};

/// The failure of `action` on the source's side: the system refused `path` with `error`.
Failure source_failure(FailedAction action, std::filesystem::path path, int error);

/// The failure of `action` on the snapshot's side: the system refused `path` with `error`.
Failure snapshot_failure(FailedAction action, std::filesystem::path path, int error);

/// A failure that is no refusal of the system's, with what is known of it.
Failure unexpected_failure(std::string detail = {});

/// The destination at `destination` has `available` bytes free where the run needs `needed`.
Failure no_room_failure(std::filesystem::path destination, std::uint64_t needed, std::uint64_t available);
