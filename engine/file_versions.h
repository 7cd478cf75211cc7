// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/native_copy.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// One version of a file across the snapshots of a destination: a distinct size, modification time and
/// identity in the source (device and inode, where an index tells them).
struct FileVersion
{
    std::uint64_t size = 0;
    /// Nanoseconds since 1970.
    std::int64_t modified_ns = 0;
    /// The source file's device and inode; none where no index of the running user's told them (an
    /// unfinished snapshot, another user's), and then any identity matches.
    std::optional<native::FolderId> identity;
    /// The oldest snapshot that holds it, and the file's path inside that snapshot's folder.
    std::string first;
    std::filesystem::path inside;
    /// The newest snapshot that holds it, and how many hold it.
    std::string last;
    std::size_t snapshots = 0;
};

/// The versions of the file that stood at `original`, across the snapshots of `catalogue`, newest first:
/// each distinct one once, with the first snapshot that holds it. What a snapshot holds of the file comes
/// from its index, or, where it has none of the running user's or the index has no record of the file,
/// from its copy in the snapshot (then without identity). `plan_sources` name the sources of a snapshot
/// without an index. A snapshot that holds no regular file there (the file was deleted then) ends no
/// version: one recreated afterwards with the same size, time and identity is the same version.
std::vector<FileVersion> file_versions(const SnapshotCatalogue& catalogue,
                                       const std::filesystem::path& original,
                                       const std::vector<std::filesystem::path>& plan_sources);

/// A snapshot that holds what stood at a path, and where it is inside it.
struct HeldCopy
{
    std::string snapshot;
    std::filesystem::path inside;
    native::EntryInfo info;
};

/// The newest complete snapshot of `catalogue` that holds an entry (file, folder or link) where
/// `original` stood; none when no complete snapshot holds one.
std::optional<HeldCopy> newest_copy(const SnapshotCatalogue& catalogue, const std::filesystem::path& original,
                                    const std::vector<std::filesystem::path>& plan_sources);

/// The entry at `inside` of `snapshot`, looked at itself; false when there is none to look at.
bool snapshot_entry(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                    const std::filesystem::path& inside, native::EntryInfo& info);
