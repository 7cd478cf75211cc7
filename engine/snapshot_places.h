// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/native_copy.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where things stand in a snapshot: which folder of it holds which source, where a file of a source is
// in it and where one of its entries came from, and what one of its folders holds, read on demand and
// never through a link.

/// A source as a snapshot holds it: the folder it was copied from, and the folder of the snapshot that
/// holds it (empty for a root, whose copy fills the snapshot folder itself).
struct SnapshotSource
{
    std::filesystem::path source;
    std::filesystem::path name;
    /// Its number in the snapshot's index, whose folder keys start with it.
    std::uint32_t number = 0;
};

/// The sources that `index` names, each with a plain name (or none) for its folder.
std::vector<SnapshotSource> index_sources(const IndexReader& index);

/// The sources `plan_sources` named as a run of them names them in its snapshot.
std::vector<SnapshotSource> plan_sources_named(const std::vector<std::filesystem::path>& plan_sources);

/// The sources of `snapshot` as its index names them; where the running user has no index of it (an
/// unfinished snapshot, another user's), the sources `plan_sources` named as a run of them names them.
std::vector<SnapshotSource> snapshot_sources(const SnapshotCatalogue& catalogue,
                                             const CataloguedSnapshot& snapshot,
                                             const std::vector<std::filesystem::path>& plan_sources);

/// Which source held a path, and the path below that source.
struct SourcePlace
{
    const SnapshotSource* source = nullptr;
    std::filesystem::path relative;
};

/// Which of `sources` held what stood at `original` (of sources inside one another, the innermost).
std::optional<SourcePlace> source_place(const std::vector<SnapshotSource>& sources,
                                        const std::filesystem::path& original);

/// The key and the name of the file at `relative` below the source numbered `number` in an index.
std::pair<std::string, std::string> index_place(std::uint32_t number, const std::filesystem::path& relative);

/// Where the file or folder that stood at `original` is in a snapshot of `sources`, relative to the
/// snapshot folder; none when no source held it. Of sources inside one another, the innermost.
std::optional<std::filesystem::path> inside_path(const std::vector<SnapshotSource>& sources,
                                                 const std::filesystem::path& original);

/// Where the entry at `inside` (relative to the snapshot folder) of a snapshot of `sources` came from;
/// none when it is no source's.
std::optional<std::filesystem::path> original_path(const std::vector<SnapshotSource>& sources,
                                                   const std::filesystem::path& inside);

/// Opens the folder `inside` of `snapshot` (the snapshot folder itself for an empty path), name by name,
/// never through a link; an empty folder and the error when that fails, with `failed_at`, when given, set
/// to the part of `inside` that could not be opened (empty for the snapshot folder itself).
native::Folder open_inside(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                           const std::filesystem::path& inside, native::FolderInfo& info, int& error,
                           std::filesystem::path* failed_at = nullptr);

/// One entry of a snapshot's folder as it is in itself.
struct SnapshotEntry
{
    /// Its name, as its bytes stand on disk.
    std::string name;
    native::EntryInfo info;
};

/// The entries of the folder `inside` of `snapshot`, folders first, each group in the order of their
/// names' bytes; 0 or the error that kept the folder from being read. No lock is taken: reading changes
/// nothing.
int list_snapshot_folder(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                         const std::filesystem::path& inside, std::vector<SnapshotEntry>& entries);

/// Opens the destination at `destination` in `catalogue` and reads its snapshots under the destination's
/// lock, held as a restore's for the reading only (a removal under way is waited for); 0 or the error.
int read_snapshots(SnapshotCatalogue& catalogue, const std::filesystem::path& destination);

/// Whether the destination at `destination` holds a folder named like a snapshot; nothing is locked,
/// written or removed.
bool holds_snapshots(const std::filesystem::path& destination);

/// The snapshot called `name` in the catalogue's last reading, if there is one.
const CataloguedSnapshot* find_snapshot(const SnapshotCatalogue& catalogue, std::string_view name);

/// How many files the index of `snapshot` records, when the running user has one of it.
std::optional<std::uint64_t> indexed_files(const SnapshotCatalogue& catalogue,
                                           const CataloguedSnapshot& snapshot);
