// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/native_copy.h"
#include "engine/snapshot_index.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

/// A source as the indexes name it: its absolute path, without trailing separators.
std::filesystem::path source_key(const std::filesystem::path& source);

/// A complete earlier snapshot that holds a source: its copy of the source, open, and its index.
struct PreviousSource
{
    std::shared_ptr<const native::Folder> folder;
    std::shared_ptr<IndexReader> index;
    std::uint32_t number = 0;
};

/// For each of `sources`, the newest snapshot of the catalogue other than `own_name` that can be a base
/// and holds a folder for the source (a name directly in it, never reached through a link), with its
/// index written whole.
std::vector<std::optional<PreviousSource>>
find_previous_snapshots(const SnapshotCatalogue& catalogue, std::string_view own_name,
                        const std::vector<std::filesystem::path>& sources);
