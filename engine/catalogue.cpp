// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/catalogue.h"

#include "engine/snapshot_folders.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

namespace fs = std::filesystem;

// How often a lock held by another is tried again: a removal holds it for seconds, not for milliseconds.
constexpr std::chrono::milliseconds lock_retry{50};

// The state of the snapshot open as `folder`, by its marker.
SnapshotState marker_state(const native::Folder& folder)
{
    native::EntryStatus marker;
    const int error = native::entry_status(folder, unfinished_marker, marker);
    if (error == 0)
        return SnapshotState::unfinished;
    return native::is_gone(error) ? SnapshotState::complete : SnapshotState::unknown;
}

// Whether `name` in `folder` is a regular file of the running user's, not a link.
bool own_regular_file(const native::Folder& folder, const std::string& name)
{
    native::EntryStatus status;
    return folder && native::entry_status(folder, name.c_str(), status) == 0 &&
           status.type == native::EntryType::file && status.own;
}

// The folder that holds every user's folder of indexes (and, directly, the indexes of earlier versions),
// opened without following a link.
native::Folder open_shared_index_folder(const native::Folder& destination)
{
    native::FolderInfo info;
    int error = 0;
    return native::open_source_folder(destination, index_folder_name, info, error);
}

// The running user's folder of indexes; empty when there is none to trust: no folder of the user's own that
// only the user writes into, reached without a link.
native::Folder open_index_folder(const native::Folder& destination)
{
    const native::Folder shared = open_shared_index_folder(destination);
    int error = 0;
    return shared ? native::open_own_folder(shared, native::user_folder_name().c_str(), error)
                  : native::Folder{};
}

// Removes each index of a snapshot that is gone from `indices` (also one under way, named ".tmp"): only
// regular files of the running user's.
void remove_orphans_in(const native::Folder& indices, const native::Folder& destination)
{
    std::vector<std::string> names;
    {
        native::Listing listing(indices);
        while (listing.next())
            names.emplace_back(listing.name());
    }
    constexpr std::string_view under_way = ".tmp";
    for (const std::string& name : names) {
        std::string_view snapshot = name;
        if (snapshot.ends_with(under_way))
            snapshot.remove_suffix(under_way.size());
        if (!is_snapshot_name(snapshot))
            continue;
        // Looked at now, not as the catalogue was read: another run may have made it since.
        native::EntryStatus status;
        const int error = native::entry_status(destination, std::string(snapshot).c_str(), status);
        if (error != 0 && native::is_gone(error))
            native::remove_own_file(indices, name.c_str());
    }
}

// Removes the index of the snapshot `name`, and one under way, from `indices`.
void remove_index_of(const native::Folder& indices, const std::string& name)
{
    if (!indices)
        return;
    native::remove_own_file(indices, name.c_str());
    native::remove_own_file(indices, (name + ".tmp").c_str());
}

bool removal_name(std::string_view name)
{
    return name.starts_with(removal_prefix) && is_snapshot_name(name.substr(removal_prefix.size()));
}

bool start_name(std::string_view name)
{
    return name.starts_with(start_prefix);
}

// Whether `status` is a folder of the running user's that the catalogue of the destination `id` may remove.
bool removable(const native::EntryStatus& status, const native::FolderId& destination)
{
    return status.type == native::EntryType::folder && status.own && !status.mount_point &&
           status.id.device == destination.device;
}

} // namespace

int SnapshotCatalogue::open(const fs::path& destination, bool make)
{
    path_ = destination;
    snapshots_.clear();
    removing_.clear();
    int error = 0;
    folder_ = native::open_destination(destination, error);
    if (!folder_ && make && native::is_gone(error) && native::make_folders(destination) == 0)
        folder_ = native::open_destination(destination, error);
    if (!folder_)
        return error;
    native::EntryStatus status;
    if (const int status_error = native::folder_status(folder_, status)) {
        folder_ = {};
        return status_error;
    }
    id_ = status.id;
    destination_ = native::destination_traits(folder_);
    return 0;
}

DestinationLock SnapshotCatalogue::try_lock(LockMode mode, int& error) const
{
    DestinationLock lock;
    lock.mode_ = mode;
    lock.destination_ = id_;
    error = folder_ ? lock.lock_.try_lock(folder_, mode == LockMode::exclusive) : native::not_open_error();
    return lock;
}

DestinationLock SnapshotCatalogue::lock(LockMode mode, std::stop_token stop, int& error) const
{
    std::mutex mutex;
    std::condition_variable_any woken;
    for (;;) {
        DestinationLock lock = try_lock(mode, error);
        if (lock.held() || !native::is_busy(error))
            return lock;
        // Nothing notifies but the stop: each wait ends at the next try, or at once on a stop.
        std::unique_lock waiting(mutex);
        woken.wait_for(waiting, stop, lock_retry, [] { return false; });
        if (stop.stop_requested()) {
            error = 0;
            return DestinationLock{};
        }
    }
}

void SnapshotCatalogue::read()
{
    snapshots_.clear();
    removing_.clear();
    error_ = 0;
    if (!folder_) {
        error_ = native::not_open_error();
        return;
    }
    indices_ = open_index_folder(folder_);
    std::vector<std::string> removals;
    std::vector<std::string> starts;
    {
        native::Listing listing(folder_);
        while (listing.next()) {
            // A folder of its own only: a link named like a snapshot is never followed.
            if (listing.kind() != native::EntryKind::folder)
                continue;
            const std::string name(listing.name());
            if (removal_name(name)) {
                removals.push_back(name);
                continue;
            }
            if (start_name(name)) {
                starts.push_back(name);
                continue;
            }
            if (!is_snapshot_name(name))
                continue;
            CataloguedSnapshot snapshot;
            snapshot.name = name;
            snapshot.time = snapshot_time(name);
            native::EntryStatus status;
            const int status_error = native::entry_status(folder_, name.c_str(), status);
            native::FolderInfo info;
            int open_error = 0;
            const native::Folder folder = native::open_source_folder(folder_, name.c_str(), info, open_error);
            if (!folder && status_error != 0 && native::is_gone(status_error))
                continue; // gone since the listing
            snapshot.id = folder ? info.id : status.id;
            snapshot.owner = status.owner;
            snapshot.own = status_error == 0 && status.own;
            snapshot.state = folder ? marker_state(folder) : SnapshotState::unknown;
            snapshot.indexed = own_regular_file(indices_, name);
            snapshots_.push_back(std::move(snapshot));
        }
        error_ = listing.error();
    }
    // The stamp sorts as the time does.
    std::sort(snapshots_.begin(), snapshots_.end(),
              [](const CataloguedSnapshot& a, const CataloguedSnapshot& b) { return a.name > b.name; });
    for (const std::string& name : removals) {
        native::EntryStatus status;
        if (native::entry_status(folder_, name.c_str(), status) != 0 ||
            status.type != native::EntryType::folder)
            continue;
        // Another user's removal, or one across a mount, is left; walks still keep out of it.
        if (!removable(status, id_) || !native::remove_tree(folder_, name.c_str(), status.id).removed())
            removing_.push_back(status.id);
    }
    // A start of the user's that was killed is moved out of the way first, then removed. One under way holds
    // its folder's lock until it has its name, and is left; where the file system has no locks, it is
    // moved away too, and that start begins again under another name. Another user's is left. No walk
    // goes into what is left.
    for (const std::string& name : starts) {
        native::EntryStatus status;
        if (native::entry_status(folder_, name.c_str(), status) != 0 ||
            status.type != native::EntryType::folder)
            continue;
        native::FolderLock killed;
        if (removable(status, id_)) {
            native::FolderInfo info;
            int open_error = 0;
            const native::Folder start = native::open_source_folder(folder_, name.c_str(), info, open_error);
            if (!start || !(info.id == status.id) || native::is_busy(killed.try_lock(start, true))) {
                removing_.push_back(status.id);
                continue;
            }
        }
        const std::string away = hidden_start_name();
        if (!removable(status, id_) || native::rename_entry(folder_, name.c_str(), away.c_str()) != 0 ||
            !native::remove_tree(folder_, away.c_str(), status.id).removed())
            removing_.push_back(status.id);
    }
}

std::vector<native::FolderId> SnapshotCatalogue::folder_ids() const
{
    std::vector<native::FolderId> ids = removing_;
    for (const CataloguedSnapshot& snapshot : snapshots_)
        ids.push_back(snapshot.id);
    return ids;
}

native::Folder SnapshotCatalogue::open_snapshot(const CataloguedSnapshot& snapshot, int& error) const
{
    native::FolderInfo info;
    native::Folder folder = native::open_source_folder(folder_, snapshot.name.c_str(), info, error);
    if (folder && !(info.id == snapshot.id)) {
        error = native::replaced_error();
        return {};
    }
    return folder;
}

bool SnapshotCatalogue::open_index(const CataloguedSnapshot& snapshot, IndexReader& index) const
{
    return indices_ && index.open(indices_, snapshot.name.c_str());
}

native::Folder SnapshotCatalogue::make_index_folder(bool& made, int& error) const
{
    made = false;
    if (!folder_) {
        error = native::not_open_error();
        return {};
    }
    bool shared_made = false;
    const native::Folder shared = native::make_shared_folder(folder_, index_folder_name, shared_made, error);
    if (!shared)
        return {};
    native::Folder own = native::make_private_folder(shared, native::user_folder_name().c_str(), made, error);
    made = made || shared_made;
    return own;
}

void SnapshotCatalogue::remove_index_folder_if_empty() const
{
    if (!folder_)
        return;
    if (const native::Folder shared = open_shared_index_folder(folder_))
        native::remove_empty_folder(shared, native::user_folder_name().c_str());
    // The folder above only when it is the user's own: another user may be about to make theirs in it.
    native::EntryStatus status;
    if (native::entry_status(folder_, index_folder_name, status) == 0 && status.own)
        native::remove_empty_folder(folder_, index_folder_name);
}

void SnapshotCatalogue::remove_orphan_indexes() const
{
    if (!folder_)
        return;
    const native::Folder shared = open_shared_index_folder(folder_);
    if (!shared)
        return;
    int error = 0;
    if (const native::Folder own = native::open_own_folder(shared, native::user_folder_name().c_str(), error))
        remove_orphans_in(own, folder_);
    // Earlier versions kept every user's indexes in the folder above: the user's own go the same way.
    remove_orphans_in(shared, folder_);
}

SnapshotRemoval SnapshotCatalogue::remove(std::string_view name, const DestinationLock& lock)
{
    SnapshotRemoval removal;
    const std::string own_name(name);
    if (!is_snapshot_name(name)) {
        removal.refused = RemovalRefusal::not_a_snapshot_name;
        return removal;
    }
    if (!lock.held() || lock.mode() != LockMode::exclusive || !(lock.destination_ == id_) || !folder_) {
        removal.refused = RemovalRefusal::not_locked;
        return removal;
    }
    native::EntryStatus status;
    if (const int error = native::entry_status(folder_, own_name.c_str(), status)) {
        removal.refused = native::is_gone(error) ? RemovalRefusal::missing : RemovalRefusal::unreadable;
        removal.error = native::is_gone(error) ? 0 : error;
        return removal;
    }
    if (status.type != native::EntryType::folder) {
        removal.refused = RemovalRefusal::not_a_folder;
        return removal;
    }
    if (!status.own) {
        removal.refused = RemovalRefusal::not_own;
        return removal;
    }
    if (status.mount_point || status.id.device != id_.device) {
        removal.refused = RemovalRefusal::other_device;
        return removal;
    }
    const std::string hidden = std::string(removal_prefix) + own_name;
    int error = native::rename_entry(folder_, own_name.c_str(), hidden.c_str());
    if (native::is_taken(error)) {
        // An earlier folder of this name was being removed when its removal was cut short: it goes first.
        native::EntryStatus earlier;
        if (native::entry_status(folder_, hidden.c_str(), earlier) == 0 &&
            earlier.type == native::EntryType::folder && earlier.own && !earlier.mount_point &&
            earlier.id.device == id_.device &&
            native::remove_tree(folder_, hidden.c_str(), earlier.id).removed())
            error = native::rename_entry(folder_, own_name.c_str(), hidden.c_str());
    }
    if (error != 0) {
        removal.error = error;
        return removal;
    }
    std::erase_if(snapshots_, [&](const CataloguedSnapshot& snapshot) { return snapshot.name == own_name; });
    // With the snapshot out of the way, its index serves nobody, nor one that an earlier version wrote.
    if (const native::Folder shared = open_shared_index_folder(folder_)) {
        int own_error = 0;
        remove_index_of(native::open_own_folder(shared, native::user_folder_name().c_str(), own_error),
                        own_name);
        remove_index_of(shared, own_name);
    }
    const native::TreeRemoval tree = native::remove_tree(folder_, hidden.c_str(), status.id);
    removal.error = tree.error;
    removal.failed_at = tree.failed_at;
    removal.mount_points = tree.mount_points;
    if (!tree.removed())
        removing_.push_back(status.id);
    return removal;
}

fs::path own_index_folder(const fs::path& destination)
{
    return destination / index_folder_name / native::user_folder_name();
}

SnapshotState snapshot_state(const fs::path& folder)
{
    int error = 0;
    const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    const native::Folder parent = native::open_destination(above, error);
    if (!parent)
        return SnapshotState::unknown;
    native::FolderInfo info;
    const native::Folder snapshot =
        native::open_source_folder(parent, native::name_bytes(folder.filename()).c_str(), info, error);
    return snapshot ? marker_state(snapshot) : SnapshotState::unknown;
}
