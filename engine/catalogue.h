// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/native_copy.h"
#include "engine/snapshot_index.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The one place that knows the snapshots of a destination: what stands there, in what state, whose it is,
// which one a run may build on, and how one goes safely. Everything is read through the destination's own
// descriptor, and nothing is looked at through a link.

/// The hidden folder beside the snapshots of a destination that holds their indexes: a folder of each user's
/// own in it, named by user_folder_name (earlier versions kept the indexes there directly).
inline constexpr const char* index_folder_name = ".vornbackup_indices";

/// What a snapshot is renamed to while it is removed: hidden, and never the name of a snapshot.
inline constexpr std::string_view removal_prefix = ".vornbackup_removing_";

/// Whether a snapshot is whole: complete (no unfinished marker), unfinished (the marker stands), or
/// unknown (its folder or its marker cannot be looked at).
enum class SnapshotState
{
    complete,
    unfinished,
    unknown
};

/// One snapshot of a destination as the catalogue found it.
struct CataloguedSnapshot
{
    /// Its folder's name: "backup_YYYYMMDD_HHMMSS".
    std::string name;
    /// The local time its name stands for; none when its digits are no real date and time.
    std::optional<std::tm> time;
    /// The identity of its folder, as a walk that meets it sees it.
    native::FolderId id;
    /// The owner's user id (0 on Windows), and whether that is the running user.
    std::uint32_t owner = 0;
    bool own = false;
    SnapshotState state = SnapshotState::unknown;
    /// Whether its index stands beside it: a regular file of the running user's, not a link, in the user's
    /// own folder of indexes.
    bool indexed = false;

    /// Whether a run may build on it: the running user's, complete, with its index.
    bool can_be_base() const { return own && state == SnapshotState::complete && indexed; }
};

/// How a destination's lock is held: by runs and restores side by side, or by one removal alone.
enum class LockMode
{
    shared,
    exclusive
};

/// A destination's lock, held until it goes.
class DestinationLock
{
public:
    /// Whether it is held.
    bool held() const { return lock_.held(); }
    /// How it is held.
    LockMode mode() const { return mode_; }

private:
    friend class SnapshotCatalogue;
    native::FolderLock lock_;
    LockMode mode_ = LockMode::shared;
    native::FolderId destination_;
};

/// Why a removal was refused before it touched anything.
enum class RemovalRefusal
{
    none,
    /// The name is not the name of a snapshot.
    not_a_snapshot_name,
    /// The destination's lock is not held alone by the caller.
    not_locked,
    /// Nothing of that name is there.
    missing,
    /// A link, a file or anything else that is no folder of its own.
    not_a_folder,
    /// Another user's.
    not_own,
    /// On another device than the destination, or a file system mounted there.
    other_device,
    /// It could not be looked at; see the error.
    unreadable
};

/// How a removal went.
struct SnapshotRemoval
{
    RemovalRefusal refused = RemovalRefusal::none;
    /// The system's error that stopped it; what is left stands under its hidden name, which a later
    /// reading of the catalogue removes.
    int error = 0;
    /// Where that error was met, relative to the snapshot's folder.
    std::filesystem::path failed_at;
    /// The mount points met inside, left in place with the folders above them.
    std::vector<std::filesystem::path> mount_points;

    /// Whether the snapshot and its index are gone whole.
    bool removed() const { return refused == RemovalRefusal::none && error == 0 && mount_points.empty(); }
};

/// The snapshots of one destination.
class SnapshotCatalogue
{
public:
    /// Opens the destination at `destination`, following a link there, and made first with the folders
    /// missing above it when `make`; 0 or the error. Nothing is read yet.
    int open(const std::filesystem::path& destination, bool make);
    /// The destination's path.
    const std::filesystem::path& path() const { return path_; }
    /// The destination, open as a folder.
    const native::Folder& folder() const { return folder_; }
    /// What the destination's file system is and keeps, as the system reported it when it was opened.
    const native::DestinationTraits& destination() const { return destination_; }

    /// Takes the destination's lock in `mode`, waiting while it is held in a way that excludes it: a
    /// removal holds it alone, runs and restores share it. A lock not held, with the error, when it cannot
    /// be taken; with no error when `stop` came first.
    DestinationLock lock(LockMode mode, std::stop_token stop, int& error) const;
    /// Takes the lock without waiting; not held, with the error (native::is_busy while others hold it).
    DestinationLock try_lock(LockMode mode, int& error) const;

    /// Reads the destination's snapshots anew, finishes the running user's removals that were cut short and
    /// removes what the user's starts left under their hidden names (a start killed before its folder had
    /// its name; one still under way starts again); done under the destination's lock.
    void read();
    /// The snapshots the last reading found, newest first.
    const std::vector<CataloguedSnapshot>& snapshots() const { return snapshots_; }
    /// The error that cut the last reading short; 0 when it was whole.
    int error() const { return error_; }
    /// The identities of the folders that no walk is to enter: the snapshots, those being removed and
    /// those of starts under way.
    std::vector<native::FolderId> folder_ids() const;

    /// Opens the folder of `snapshot`, never through a link and only while it is the folder that was
    /// read; an empty folder and the error when that fails.
    native::Folder open_snapshot(const CataloguedSnapshot& snapshot, int& error) const;
    /// Opens the index of `snapshot`; false when it has none that is whole and the running user's.
    bool open_index(const CataloguedSnapshot& snapshot, IndexReader& index) const;

    /// Opens the running user's folder of indexes, made first when missing (open to its owner only, in the
    /// folder of every user's, made as open to writing as the destination); `made` says whether either was
    /// made now. An empty folder and the error when that fails, also where the folder is another's.
    native::Folder make_index_folder(bool& made, int& error) const;
    /// Removes the running user's folder of indexes when it is empty, and the folder above it when that is
    /// the user's own and empty too.
    void remove_index_folder_if_empty() const;
    /// Removes each index of a snapshot that is gone (also one under way, named ".tmp"): only regular files
    /// of the running user's, in the user's folder of indexes and where earlier versions kept them, each
    /// opened without following a link.
    void remove_orphan_indexes() const;

    /// Removes the snapshot `name` and its index, with `lock` held alone: only a folder directly in the
    /// destination named like a snapshot, the running user's, no link, on the destination's own device.
    /// It is first renamed out of the way, so that a removal cut short never looks like a snapshot, then
    /// removed folder by folder, never into another file system.
    SnapshotRemoval remove(std::string_view name, const DestinationLock& lock);

private:
    std::filesystem::path path_;
    native::Folder folder_;
    native::FolderId id_;
    native::DestinationTraits destination_;
    native::Folder indices_;
    std::vector<CataloguedSnapshot> snapshots_;
    std::vector<native::FolderId> removing_;
    int error_ = 0;
};

/// The folder where the running user's indexes of the snapshots at `destination` are kept.
std::filesystem::path own_index_folder(const std::filesystem::path& destination);

/// The state of the snapshot folder at `folder`, which is never looked at through a link.
SnapshotState snapshot_state(const std::filesystem::path& folder);
