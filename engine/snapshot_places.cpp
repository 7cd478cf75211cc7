// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/snapshot_places.h"

#include "engine/previous_snapshot.h"
#include "engine/snapshot_folders.h"
#include "engine/target_names.h"

#include <algorithm>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// A name an index gives a source's folder is taken only as one plain name, so that nothing read from an
// index leads out of its snapshot.
bool plain_name(const fs::path& name)
{
    // An empty name passes because it stands for a root source. Otherwise "ann" passes, while
    // "a/b" and "a/" (two components each) and "/" (a root path) are refused.
    return name.empty() || (std::distance(name.begin(), name.end()) == 1 && !name.has_root_path() &&
                            name != "." && name != "..");
}

// The components of `path` below `base`, when `path` is `base` or lies under it.
std::optional<fs::path> below(const fs::path& path, const fs::path& base)
{
    // The match goes component by component, not by text: /home/ann/docs/a.txt below /home/ann
    // gives docs/a.txt, while /home/ann2 is not below /home/ann although its text begins the same.
    auto at = path.begin();
    for (const fs::path& part : base) {
        // A trailing slash shows up as an empty last component, which must not count as a name to
        // be matched.
        if (part.empty())
            continue;
        while (at != path.end() && at->empty())
            ++at;
        if (at == path.end() || native::name_key(*at) != native::name_key(part))
            return std::nullopt;
        ++at;
    }
    // When `path` is `base` itself this stays empty, and the result is a present but empty path,
    // which callers tell apart from none.
    fs::path rest;
    for (; at != path.end(); ++at)
        if (!at->empty())
            rest /= *at;
    return rest;
}

} // namespace

std::vector<SnapshotSource> index_sources(const IndexReader& index)
{
    std::vector<SnapshotSource> sources;
    std::uint32_t number = 0;
    for (auto& [source, name] : index.sources()) {
        if (plain_name(name))
            sources.push_back({std::move(source), std::move(name), number});
        // Refused sources are counted too, since folder keys carry the source's position in the
        // index. If the second of three is refused, the other two keep the numbers 0 and 2.
        ++number;
    }
    return sources;
}

std::vector<SnapshotSource> plan_sources_named(const std::vector<fs::path>& plan_sources)
{
    std::vector<SnapshotSource> sources;
    // `names` runs parallel to `plan_sources`, so names[i] and the number i both belong to
    // plan_sources[i].
    const std::vector<fs::path> names = target_names(plan_sources, {fs::path(unfinished_marker)});
    for (std::size_t i = 0; i < plan_sources.size(); ++i)
        sources.push_back({source_key(plan_sources[i]), names[i], static_cast<std::uint32_t>(i)});
    return sources;
}

std::vector<SnapshotSource> snapshot_sources(const SnapshotCatalogue& catalogue,
                                             const CataloguedSnapshot& snapshot,
                                             const std::vector<fs::path>& plan_sources)
{
    IndexReader index;
    // The plan's sources are a fallback only for an index that does not open. An index that opens
    // but yields no usable source gives an empty list.
    if (catalogue.open_index(snapshot, index))
        return index_sources(index);
    return plan_sources_named(plan_sources);
}

std::optional<SourcePlace> source_place(const std::vector<SnapshotSource>& sources, const fs::path& original)
{
    const fs::path path = normal_source_path(original);
    std::optional<SourcePlace> best;
    // Starting below every real depth lets the first match win, and the strict comparison keeps
    // the earlier of two equally deep sources. For /home/ann/a.txt, /home has depth 2 (the root
    // counts as one) and /home/ann has 3, so the latter is chosen with a.txt as the rest.
    std::ptrdiff_t best_depth = -1;
    for (const SnapshotSource& source : sources) {
        std::optional<fs::path> rest = below(path, source.source);
        const std::ptrdiff_t depth = std::distance(source.source.begin(), source.source.end());
        if (rest && depth > best_depth) {
            // The place points into `sources`, so it is valid only while that vector lives
            // unchanged.
            best = SourcePlace{&source, std::move(*rest)};
            best_depth = depth;
        }
    }
    return best;
}

std::pair<std::string, std::string> index_place(std::uint32_t number, const fs::path& relative)
{
    // The folder is written with '/' between names and none at either end, the form in which the
    // search splits keys again. docs/old/a.txt gives the key of "docs/old" and the name "a.txt"; a
    // file directly in the source gives the key of an empty folder.
    std::string folder;
    for (const fs::path& part : relative.parent_path()) {
        if (part.empty())
            continue;
        if (!folder.empty())
            folder += '/';
        folder += native::name_bytes(part);
    }
    return {folder_key(number, folder), native::name_bytes(relative.filename())};
}

std::optional<fs::path> inside_path(const std::vector<SnapshotSource>& sources, const fs::path& original)
{
    const std::optional<SourcePlace> place = source_place(sources, original);
    if (!place)
        return std::nullopt;
    fs::path inside = place->source->name;
    // Appending an empty path would add a trailing slash, so the source's own folder is returned
    // as its bare name.
    if (!place->relative.empty())
        inside = inside.empty() ? place->relative : inside / place->relative;
    // Only a root source asked for itself gets here with nothing: its place is the snapshot
    // folder, and the answer is none.
    if (inside.empty())
        return std::nullopt;
    return inside;
}

std::optional<fs::path> original_path(const std::vector<SnapshotSource>& sources, const fs::path& inside)
{
    if (inside.empty())
        return std::nullopt;
    const fs::path first = *inside.begin();
    const SnapshotSource* root = nullptr;
    for (const SnapshotSource& source : sources) {
        if (source.name.empty()) {
            // The root is only remembered, so that a named source wins even when it is listed
            // after the root.
            root = &source;
            continue;
        }
        if (source.name == first) {
            fs::path original = source.source;
            // The first component is replaced by the source's path and the rest follows: with
            // /home/ann held as "ann", ann/docs/a.txt came from /home/ann/docs/a.txt.
            for (auto at = std::next(inside.begin()); at != inside.end(); ++at)
                original /= *at;
            return original;
        }
    }
    if (root)
        return root->source / inside;
    return std::nullopt;
}

native::Folder open_inside(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                           const fs::path& inside, native::FolderInfo& info, int& error, fs::path* failed_at)
{
    if (failed_at)
        failed_at->clear();
    if (!catalogue.folder()) {
        error = native::not_open_error();
        return {};
    }
    native::Folder folder =
        native::open_source_folder(catalogue.folder(), snapshot.name.c_str(), info, error);
    if (folder && !(info.id == snapshot.id)) {
        // Something took the snapshot's name since the catalogue was read.
        error = native::replaced_error();
        return {};
    }
    fs::path reached;
    for (const fs::path& part : inside) {
        if (!folder)
            break;
        if (part.empty())
            continue;
        reached /= part;
        // Each name is opened relative to the folder before it, which stays open until the call
        // returns and is then replaced. On failure `folder` becomes empty, `error` keeps the cause
        // and the loop ends.
        folder = native::open_source_folder(folder, native::name_bytes(part).c_str(), info, error);
        if (!folder && failed_at)
            *failed_at = reached;
    }
    return folder;
}

int list_snapshot_folder(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                         const fs::path& inside, std::vector<SnapshotEntry>& entries)
{
    entries.clear();
    native::FolderInfo info;
    int error = 0;
    const native::Folder folder = open_inside(catalogue, snapshot, inside, info, error);
    if (!folder)
        return error;
    {
        native::PlainListing listing(folder);
        while (listing.next()) {
            SnapshotEntry entry;
            entry.name.assign(listing.name());
            // An entry whose details cannot be read is still listed, with the type the listing
            // gave, so that it does not silently disappear.
            if (native::entry_info(folder, entry.name.c_str(), entry.info) != 0)
                entry.info.type = listing.type();
            entries.push_back(std::move(entry));
        }
        // An error partway through leaves the entries read so far in `entries`, so a caller can
        // receive both.
        error = listing.error();
    }
    // Only the top folder holds the marker; a file of the same name deeper down is the user's and
    // stays in the list.
    const bool at_top = inside.empty();
    // The snapshot's own marker is not one of the user's files.
    if (at_top)
        std::erase_if(entries, [](const SnapshotEntry& entry) { return entry.name == unfinished_marker; });
    std::sort(entries.begin(), entries.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
        const bool a_folder = a.info.type == native::EntryType::folder;
        const bool b_folder = b.info.type == native::EntryType::folder;
        if (a_folder != b_folder)
            return a_folder;
        return a.name < b.name;
    });
    return error;
}

int read_snapshots(SnapshotCatalogue& catalogue, const fs::path& destination)
{
    if (const int error = catalogue.open(destination, false))
        return error;
    // Where the destination cannot be locked at all, it is read all the same, as a run does.
    int lock_error = 0;
    // The lock needs a name to live until the reading is over; it goes when the function returns.
    // The empty stop token means that the wait cannot be cancelled.
    const DestinationLock lock = catalogue.lock(LockMode::shared, {}, lock_error);
    catalogue.read();
    return catalogue.error();
}

bool holds_snapshots(const fs::path& destination)
{
    int error = 0;
    const native::Folder folder = native::open_destination(destination, error);
    // A destination that cannot be opened counts as holding no snapshots, and the error is not
    // passed on.
    if (!folder)
        return false;
    native::Listing listing(folder);
    while (listing.next())
        if (listing.kind() == native::EntryKind::folder && is_snapshot_name(listing.name()))
            return true;
    return false;
}

const CataloguedSnapshot* find_snapshot(const SnapshotCatalogue& catalogue, std::string_view name)
{
    // The result points into the catalogue's own list, so it must not be kept across another
    // reading.
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots())
        if (snapshot.name == name)
            return &snapshot;
    return nullptr;
}

std::optional<std::uint64_t> indexed_files(const SnapshotCatalogue& catalogue,
                                           const CataloguedSnapshot& snapshot)
{
    IndexReader index;
    // None means that there was no index to ask, which is not the same as an index recording 0
    // files.
    if (!catalogue.open_index(snapshot, index))
        return std::nullopt;
    return index.file_count();
}
