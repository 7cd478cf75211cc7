// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/snapshot_search.h"

#include "engine/snapshot_index.h"
#include "engine/snapshot_places.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;

// Folds `size` bytes at `from` into `to`: A to Z, and the two-byte UTF-8 forms of À to Þ (but ×).
void fold_into(const char* from, std::size_t size, char* to)
{
    // `to` must have room for `size` bytes. Every byte keeps its position, which lets an offset
    // found in folded text be used in the original.
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(from[i]);
        if (c >= 'A' && c <= 'Z') {
            to[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < size) {
            // The lead byte stays and only the second changes: Ñ is C3 91 and becomes C3 B1, while
            // × (C3 97) is left alone. A C3 at the very end has no second byte and is copied as it
            // is.
            const auto next = static_cast<unsigned char>(from[i + 1]);
            to[i] = static_cast<char>(c);
            to[i + 1] = static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 32 : next);
            ++i;
        } else {
            to[i] = static_cast<char>(c);
        }
    }
}

// A name of the index, as a path component.
fs::path component(std::string_view bytes)
{
    return native::name_path(bytes);
}

// The folders of a key's relative path ("a/b/c"), from the top.
std::vector<std::string_view> folder_names(std::string_view relative)
{
    // The names are views into `relative`, whose bytes must outlive them. An empty path, the
    // source's own folder, gives no names.
    std::vector<std::string_view> names;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        names.push_back(relative.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        relative.remove_prefix(slash + 1);
    }
    return names;
}

// One search over many snapshots, fed from the newest to the oldest. What it has seen is kept
// between them, so that the first hit for a path stands and older copies of it are dropped. It
// must not be copied or moved, as its searcher holds iterators into its own needle.
class Search
{
public:
    Search(std::string_view text, std::size_t limit, std::stop_token stop)
        : needle_(folded(text)), searcher_(needle_.begin(), needle_.end()), limit_(limit),
          stop_(std::move(stop))
    {}

    void snapshot(const CataloguedSnapshot& snapshot, IndexReader& index);
    // Every loop asks this after work that may add a hit, so a full result or a stop request ends
    // the search early.
    bool done() const { return result.more || stop_.stop_requested(); }

    SearchResult result;

private:
    bool matches(std::string_view name);
    void add(const SnapshotSource& source, const fs::path& relative, const std::string& snapshot,
             bool folder);
    void folder_hits(const SnapshotSource& source, std::string_view relative, const std::string& snapshot);
    void file_hits(const SnapshotSource& source, std::string_view relative, const FolderRecords& records,
                   const std::string& snapshot);

    // Must stay declared before `searcher_`, because members are initialised in this order and the
    // searcher is built from the needle's iterators.
    std::string needle_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
    std::size_t limit_;
    std::stop_token stop_;
    // Kept as members so that the buffers are reused from name to name and folder to folder.
    std::string scratch_;
    std::string folded_names_;
    std::unordered_set<std::string> seen_;
    std::unordered_set<std::string> seen_folders_;
};

bool Search::matches(std::string_view name)
{
    scratch_.resize(name.size());
    fold_into(name.data(), name.size(), scratch_.data());
    return std::search(scratch_.cbegin(), scratch_.cend(), searcher_) != scratch_.cend();
}

void Search::add(const SnapshotSource& source, const fs::path& relative, const std::string& snapshot,
                 bool folder)
{
    // Filling the list does not set `more`; the next match to arrive does. With a limit of 0 the
    // first match sets it and no hit is stored.
    if (result.hits.size() >= limit_) {
        result.more = true;
        return;
    }
    SearchHit hit;
    hit.original = relative.empty() ? source.source : source.source / relative;
    // The original path identifies a hit, whichever snapshot or source offered it.
    if (!seen_.insert(native::name_bytes(hit.original)).second)
        return;
    if (source.name.empty())
        hit.inside = relative;
    else
        hit.inside = relative.empty() ? source.name : source.name / relative;
    hit.snapshot = snapshot;
    hit.folder = folder;
    result.hits.push_back(std::move(hit));
}

// The folders along a key's path whose names match, each looked at once per snapshot's source.
void Search::folder_hits(const SnapshotSource& source, std::string_view relative, const std::string& snapshot)
{
    fs::path path;
    std::size_t length = 0;
    for (const std::string_view name : folder_names(relative)) {
        // Grows to the length of the path down to this name, slashes included: for "a/bc" it is 1,
        // then 4.
        length += (length == 0 ? 0 : 1) + name.size();
        path /= component(name);
        // The zero byte, which no path can contain, keeps source and folder apart. The snapshot is
        // not part of the key, so a folder already looked at in a newer one is skipped in older
        // ones.
        std::string key = native::name_bytes(source.source) + '\0' + std::string(relative.substr(0, length));
        // Only this folder is skipped: those below it on the path may still be new.
        if (!seen_folders_.insert(std::move(key)).second)
            continue;
        if (matches(name))
            add(source, path, snapshot, true);
        if (done())
            return;
    }
}

// The files of one folder whose names match: the names lie back to back, so the text is looked for in all
// of them at once and each place it is found is taken back to its name.
void Search::file_hits(const SnapshotSource& source, std::string_view relative, const FolderRecords& records,
                       const std::string& snapshot)
{
    const std::string_view names = records.names();
    std::string& folded_names = folded_names_;
    // Folding keeps the length, so the records' offsets into `names` hold for the folded text as
    // well.
    folded_names.resize(names.size());
    fold_into(names.data(), names.size(), folded_names.data());
    fs::path folder;
    for (const std::string_view name : folder_names(relative))
        folder /= component(name);
    // Matches are found from left to right, so each lookup can start at the record of the one
    // before.
    std::uint64_t record = 0;
    auto from = folded_names.cbegin();
    for (;;) {
        const auto found = std::search(from, folded_names.cend(), searcher_);
        if (found == folded_names.cend())
            return;
        const auto at = static_cast<std::uint64_t>(found - folded_names.cbegin());
        // The record whose name holds the place: offsets rise with the records.
        std::uint64_t low = record;
        std::uint64_t high = records.size();
        // Record `low` begins at or before the place, and `high` is past it or the end. With the
        // names "ab.txt", "notes" and "b.md" at offsets 0, 6 and 11, a match at 11 moves `low`
        // from 0 to 1 to 2.
        while (high - low > 1) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (records.name_span(middle).first <= at)
                low = middle;
            else
                high = middle;
        }
        record = low;
        const auto [offset, size] = records.name_span(record);
        // A match that runs over the end of its name is no hit. With "ab" and "cd" side by side,
        // "bc" is found at 1 but would end at 3, past the first name's end at 2, so the search
        // resumes at 2.
        if (at + needle_.size() <= offset + size) {
            add(source, folder / component(names.substr(offset, size)), snapshot, false);
            if (done())
                return;
        }
        // On past this name, or past the place where the text began across two names.
        const std::uint64_t next = at + needle_.size() <= offset + size ? offset + size : at + 1;
        if (next >= folded_names.size())
            return;
        from = folded_names.cbegin() + static_cast<std::ptrdiff_t>(next);
    }
}

void Search::snapshot(const CataloguedSnapshot& snapshot, IndexReader& index)
{
    const std::vector<SnapshotSource> sources = index_sources(index);
    // The sources' own folders are found by their names in the snapshot.
    for (const SnapshotSource& source : sources)
        if (!source.name.empty() && matches(native::name_bytes(source.name)))
            add(source, {}, snapshot.name, true);
    FolderRecords records;
    for (std::size_t i = 0; i < index.folder_count() && !done(); ++i) {
        const std::string& key = index.folder_key_at(i);
        // A key starts with four bytes of source number; a shorter one names no folder.
        if (key.size() < 4)
            continue;
        // The number is stored with its highest byte first: the bytes 00 00 01 02 give 258. Going
        // through unsigned char keeps bytes from 0x80 up from being sign-extended.
        const std::uint32_t number = (static_cast<std::uint32_t>(static_cast<unsigned char>(key[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(key[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(key[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(key[3]));
        // Looked up by number, not by position, because refused sources leave gaps in the list. A
        // folder of a refused source finds no match and is skipped.
        const auto source = std::find_if(sources.begin(), sources.end(),
                                         [&](const SnapshotSource& s) { return s.number == number; });
        if (source == sources.end())
            continue;
        const std::string_view relative = std::string_view(key).substr(4);
        folder_hits(*source, relative, snapshot.name);
        // The records are loaded only if the search goes on. If they cannot be loaded, the
        // folder's files are passed over but its folder hits remain.
        if (!done() && index.load_at(i, records))
            file_hits(*source, relative, records, snapshot.name);
    }
}

} // namespace

std::string folded(std::string_view text)
{
    std::string out(text.size(), '\0');
    fold_into(text.data(), text.size(), out.data());
    return out;
}

SearchResult search_snapshots(const SnapshotCatalogue& catalogue, std::string_view text, std::size_t limit,
                              std::stop_token stop)
{
    // An empty needle would be found in every name, so it is turned away before a search is set
    // up.
    if (text.empty())
        return {};
    Search search(text, limit, std::move(stop));
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots()) {
        if (search.done())
            break;
        IndexReader index;
        if (!catalogue.open_index(snapshot, index)) {
            // A snapshot without a usable index is counted and passed over; it does not end the
            // search.
            ++search.result.unsearched;
            continue;
        }
        search.snapshot(snapshot, index);
        ++search.result.searched;
    }
    // A member is not moved out of a local object by itself, so without the move all the hits
    // would be copied.
    return std::move(search.result);
}
