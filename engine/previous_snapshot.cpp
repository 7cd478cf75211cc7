// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/previous_snapshot.h"

#include "engine/target_names.h"

#include <string>

namespace {

namespace fs = std::filesystem;

} // namespace

fs::path source_key(const fs::path& source)
{
    return normal_source_path(source);
}

// Snapshots form the outer loop, so one opened index and folder serve all the sources. The first
// match for a source is kept, so getting the newest one depends on the catalogue listing newest
// first. Entry i of the result belongs to sources[i] and stays empty when no snapshot serves it.
std::vector<std::optional<PreviousSource>> find_previous_snapshots(const SnapshotCatalogue& catalogue,
                                                                   std::string_view own_name,
                                                                   const std::vector<fs::path>& sources)
{
    std::vector<std::optional<PreviousSource>> found(sources.size());
    std::vector<fs::path> keys;
    for (const fs::path& source : sources)
        keys.push_back(source_key(source));
    // Sources still without a match: with three sources and two found in the first snapshot, one
    // is left, and older snapshots are opened only until that one is found.
    std::size_t missing = sources.size();
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots()) {
        if (missing == 0)
            break;
        if (snapshot.name == own_name || !snapshot.can_be_base())
            continue;
        // A new reader for each snapshot, since results from an earlier one still share theirs.
        auto index = std::make_shared<IndexReader>();
        if (!catalogue.open_index(snapshot, *index))
            continue;
        int error = 0;
        const auto folder = std::make_shared<const native::Folder>(catalogue.open_snapshot(snapshot, error));
        if (!*folder)
            continue;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (found[i])
                continue;
            const auto held = index->source(keys[i]);
            if (!held)
                continue;
            // An empty folder name in the index means the snapshot's own folder is the copy.
            std::shared_ptr<const native::Folder> copy = folder;
            // An index names the source's folder in its snapshot: only a folder beneath that snapshot,
            // reached through no link, is taken, so that nothing read from an index leads out of its
            // snapshot.
            if (!held->second.empty()) {
                native::FolderInfo info;
                copy = std::make_shared<const native::Folder>(
                    native::open_beneath(*folder, held->second, info, error));
                // The source still counts as missing here, so an older snapshot can provide it.
                if (!*copy)
                    continue;
            }
            found[i] = PreviousSource{std::move(copy), index, held->first};
            --missing;
        }
    }
    return found;
}
