// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/space_check.h"

#include "engine/clock.h"
#include "engine/previous_snapshot.h"

#include <algorithm>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t least_margin = std::uint64_t(64) << 20;
constexpr std::int64_t day_seconds = 24 * 60 * 60;

// What a name costs in its folder's listing, and what a file's and a folder's records cost in the index:
// a little more than they take, so that the estimate errs on the side of room.
constexpr std::uint64_t entry_bytes = 16;
constexpr std::uint64_t file_record_bytes = 80;
constexpr std::uint64_t folder_record_bytes = 64;

// The incremental copy's test of the source: it is as the index recorded it. Its second test, that the
// earlier copy is still what that run made, would cost one more call for every file of every run to catch
// a copy edited inside a snapshot; such a file is counted as shared, and a run short of room by it fails
// on the full disk as before.
bool reusable(const FolderRecords& records, const char* name, const native::FileState& source)
{
    const std::optional<FileRecord> earlier = records.find(name);
    if (!earlier)
        return false;
    const native::FileState& was = earlier->source;
    return was.device == source.device && was.inode == source.inode && was.size == source.size &&
           was.modified_ns == source.modified_ns && was.changed_ns == source.changed_ns &&
           was.mode == source.mode;
}

// The names of the snapshots that a run's copy may take files from: for each source, the newest that can
// be a base and whose index holds it. As find_previous_snapshots chooses, or one more where that one
// passes over a snapshot whose folder cannot be opened: never one fewer.
std::vector<std::string> base_names(const SnapshotCatalogue& catalogue, std::string_view own_name,
                                    const std::vector<fs::path>& sources)
{
    std::vector<fs::path> keys;
    for (const fs::path& source : sources)
        keys.push_back(source_key(source));
    std::vector<bool> found(sources.size(), false);
    std::vector<std::string> names;
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots()) {
        if (std::find(found.begin(), found.end(), false) == found.end())
            break;
        if (snapshot.name == own_name || !snapshot.can_be_base())
            continue;
        IndexReader index;
        if (!catalogue.open_index(snapshot, index))
            continue;
        bool used = false;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!found[i] && index.source(keys[i])) {
                found[i] = true;
                used = true;
            }
        }
        if (used)
            names.push_back(snapshot.name);
    }
    return names;
}

// The snapshots a removal for room may take, oldest first.
std::vector<std::string> removable(const std::vector<CataloguedSnapshot>& snapshots,
                                   const RoomRequest& request)
{
    const std::int64_t now = local_instant(local_now());
    std::vector<std::string> names;
    bool newest_complete_seen = false;
    for (const CataloguedSnapshot& snapshot : snapshots) {
        if (!snapshot.own || !snapshot.time || snapshot.name == request.own_name)
            continue;
        if (snapshot.state == SnapshotState::complete && !newest_complete_seen) {
            newest_complete_seen = true;
            continue;
        }
        const bool base =
            std::find(request.bases.begin(), request.bases.end(), snapshot.name) != request.bases.end();
        // An unfinished one of the last day may be another run's, still being written.
        const bool settled =
            snapshot.state == SnapshotState::complete || (snapshot.state == SnapshotState::unfinished &&
                                                          now - local_instant(*snapshot.time) >= day_seconds);
        if (!base && settled)
            names.push_back(snapshot.name);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

} // namespace

std::uint64_t space_margin(std::uint64_t total)
{
    return std::max(total / 100, least_margin);
}

void SpaceEstimate::begin(const SnapshotCatalogue& catalogue, std::string_view own_name,
                          const std::vector<fs::path>& sources, std::uint64_t block)
{
    previous_ = find_previous_snapshots(catalogue, own_name, sources);
    bases_ = base_names(catalogue, own_name, sources);
    block_ = block != 0 ? block : 4096;
}

void SpaceEstimate::begin_source(std::size_t index)
{
    base_ = index < previous_.size() && previous_[index] ? &*previous_[index] : nullptr;
    levels_.clear();
    relative_.clear();
}

void SpaceEstimate::enter_folder(std::string_view name)
{
    Level level;
    level.relative_size = relative_.size();
    if (levels_.empty()) {
        if (base_)
            level.previous = base_->folder;
    } else {
        if (!relative_.empty())
            relative_ += '/';
        relative_.append(name);
        if (const Level& parent = levels_.back(); parent.previous && *parent.previous) {
            native::FolderInfo info;
            int error = 0;
            level.previous = std::make_shared<const native::Folder>(
                native::open_source_folder(*parent.previous, std::string(name).c_str(), info, error));
        }
    }
    if (level.previous && *level.previous) {
        FolderRecords records;
        if (base_->index->load(folder_key(base_->number, relative_), records))
            level.records = std::move(records);
    }
    bytes_ += block_ + entry_bytes + name.size() + folder_record_bytes + relative_.size();
    levels_.push_back(std::move(level));
}

void SpaceEstimate::add_file(const native::Folder& from, const char* name, native::EntryKind kind)
{
    const std::uint64_t name_size = std::char_traits<char>::length(name);
    bytes_ += entry_bytes + name_size;
    if (kind != native::EntryKind::file)
        return;
    bytes_ += file_record_bytes + name_size;
    native::FileState source;
    if (!native::file_state(from, name, true, source))
        return;
    const Level* level = levels_.empty() ? nullptr : &levels_.back();
    if (level && level->records && reusable(*level->records, name, source))
        return;
    bytes_ += in_blocks(source.size);
}

void SpaceEstimate::leave_folder()
{
    if (levels_.empty())
        return;
    relative_.resize(levels_.back().relative_size);
    levels_.pop_back();
}

std::uint64_t SpaceEstimate::in_blocks(std::uint64_t size) const
{
    return (size + block_ - 1) / block_ * block_;
}

std::optional<Failure> make_room(DestinationHold hold, const RoomRequest& request, RunReport& report,
                                 const std::stop_token& stop)
{
    SnapshotCatalogue& catalogue = hold.catalogue;
    native::SpaceInfo space;
    if (native::folder_space(catalogue.folder(), space) != 0)
        return std::nullopt;
    report.needed = request.needed;
    report.margin = space_margin(space.total);
    const std::uint64_t wanted = request.needed + report.margin;
    if (space.available >= wanted)
        return std::nullopt;
    if (request.keep != KeepRule::thinned)
        return no_room_failure(request.destination, wanted, space.available);

    // Runs hold the lock side by side; a removal needs it alone, and this run cannot go on without one.
    hold.lock = DestinationLock{};
    int error = 0;
    hold.lock = catalogue.lock(LockMode::exclusive, stop, error);
    if (hold.lock.held()) {
        catalogue.read();
        const std::uint64_t before = space.available;
        for (const std::string& name : removable(catalogue.snapshots(), request)) {
            if (stop.stop_requested() || space.available >= wanted)
                break;
            if (catalogue.remove(name, hold.lock).removed())
                report.note_removed({name, RemovalReason::space});
            if (native::folder_space(catalogue.folder(), space) != 0)
                break;
        }
        report.freed += space.available > before ? space.available - before : 0;
    }
    hold.lock = DestinationLock{};
    if (!stop.stop_requested())
        hold.lock = catalogue.lock(LockMode::shared, stop, error);
    if (stop.stop_requested())
        return std::nullopt;
    if (space.available < wanted)
        return no_room_failure(request.destination, wanted, space.available);
    return std::nullopt;
}
