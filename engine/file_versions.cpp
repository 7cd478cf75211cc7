// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/file_versions.h"

#include "engine/snapshot_places.h"

#include <algorithm>

namespace {

namespace fs = std::filesystem;

// What one snapshot holds of the file.
struct HeldState
{
    std::uint64_t size = 0;
    // Unix time in nanoseconds, whether it came from an index record or from the copy, so that the
    // two can be compared.
    std::int64_t modified_ns = 0;
    // Set only from an index record, which holds the source file's device and inode. The copy is a
    // different file, so its own identity would say nothing about the source.
    std::optional<native::FolderId> identity;
    fs::path inside;
};

// An identity missing on either side counts as a match, leaving size and time to decide. With
// equal size and time, inode 7 matches an unknown inode but not inode 8.
bool same_version(const FileVersion& version, const HeldState& held)
{
    return version.size == held.size && version.modified_ns == held.modified_ns &&
           (!version.identity || !held.identity || *version.identity == *held.identity);
}

// What `snapshot` holds of the file at `original`: from its index when it has one that records the file,
// else from its copy.
std::optional<HeldState> held_state(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                                    const fs::path& original, const std::vector<fs::path>& plan_sources)
{
    IndexReader index;
    const bool indexed = catalogue.open_index(snapshot, index);
    // An index names the sources its snapshot was made from; without one, the names have to be
    // worked out from the plan's sources.
    const std::vector<SnapshotSource> sources =
        indexed ? index_sources(index) : plan_sources_named(plan_sources);
    const std::optional<fs::path> inside = inside_path(sources, original);
    if (!inside)
        return std::nullopt;
    HeldState held;
    held.inside = *inside;
    if (indexed) {
        // Dereferenced below without a test: this relies on source_place finding a place wherever
        // inside_path found one in the same sources.
        const std::optional<SourcePlace> place = source_place(sources, original);
        const auto [key, name] = index_place(place->source->number, place->relative);
        FolderRecords records;
        // When the folder's records do not load or lack this name, control falls through to the
        // copy itself.
        if (index.load(key, records)) {
            if (const std::optional<FileRecord> record = records.find(name)) {
                held.size = record->source.size;
                held.modified_ns = native::unix_time_ns(record->source.modified_ns);
                held.identity = native::FolderId{record->source.device, record->source.inode};
                return held;
            }
        }
    }
    // No record of it: a file changed just before its copy, an unfinished snapshot, another user's.
    native::EntryInfo info;
    // A folder or link standing at that path is not a version of the file. The identity stays
    // empty on this way out.
    if (!snapshot_entry(catalogue, snapshot, *inside, info) || info.type != native::EntryType::file)
        return std::nullopt;
    held.size = info.size;
    held.modified_ns = info.modified_ns;
    return held;
}

} // namespace

bool snapshot_entry(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                    const fs::path& inside, native::EntryInfo& info)
{
    // A path such as "docs/" ends without a name, so there is no entry to look up.
    if (inside.empty() || !inside.has_filename())
        return false;
    native::FolderInfo folder_info;
    int error = 0;
    // For "docs/a.txt" this opens "docs" and then looks up "a.txt" in it. The error is not passed
    // on: missing and unreadable both answer false.
    const native::Folder folder = open_inside(catalogue, snapshot, inside.parent_path(), folder_info, error);
    return folder && native::entry_info(folder, native::name_bytes(inside.filename()).c_str(), info) == 0;
}

std::vector<FileVersion> file_versions(const SnapshotCatalogue& catalogue, const fs::path& original,
                                       const std::vector<fs::path>& plan_sources)
{
    std::vector<FileVersion> versions;
    const std::vector<CataloguedSnapshot>& snapshots = catalogue.snapshots();
    // Oldest first, so that each version's first snapshot is met first.
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
        // Unfinished snapshots still take part, as they may hold a copy of the file.
        if (it->state == SnapshotState::unknown)
            continue;
        const std::optional<HeldState> held = held_state(catalogue, *it, original, plan_sources);
        if (!held)
            continue;
        // Searches every version, not just the latest, so a file put back to an earlier state
        // rejoins it. States A, B, A over three snapshots give two versions, with A counted twice
        // and its last being the third.
        const auto known = std::find_if(versions.begin(), versions.end(), [&](const FileVersion& version) {
            return same_version(version, *held);
        });
        if (known != versions.end()) {
            known->last = it->name;
            ++known->snapshots;
            // Learns the identity from the first later snapshot that knows it, after which a
            // different inode starts a new version.
            if (!known->identity)
                known->identity = held->identity;
            continue;
        }
        FileVersion version;
        version.size = held->size;
        version.modified_ns = held->modified_ns;
        version.identity = held->identity;
        version.first = it->name;
        // Belongs to the snapshot in `first`; it is not updated when later snapshots hold the same
        // version.
        version.inside = held->inside;
        version.last = it->name;
        version.snapshots = 1;
        versions.push_back(std::move(version));
    }
    // Orders versions by first appearance, newest first. After A, B, A the result is B, then A,
    // although A was seen last.
    std::reverse(versions.begin(), versions.end());
    return versions;
}

std::optional<HeldCopy> newest_copy(const SnapshotCatalogue& catalogue, const fs::path& original,
                                    const std::vector<fs::path>& plan_sources)
{
    // The catalogue lists the newest first, so the first hit is the answer.
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots()) {
        // Stricter than file_versions: unfinished snapshots are passed over too.
        if (snapshot.state != SnapshotState::complete)
            continue;
        const std::optional<fs::path> inside =
            inside_path(snapshot_sources(catalogue, snapshot, plan_sources), original);
        HeldCopy copy;
        // The index only helps to find the path; the entry itself must be there. Its type is not
        // tested, so copy.info may describe something other than a file.
        if (inside && snapshot_entry(catalogue, snapshot, *inside, copy.info)) {
            copy.snapshot = snapshot.name;
            copy.inside = *inside;
            return copy;
        }
    }
    return std::nullopt;
}
