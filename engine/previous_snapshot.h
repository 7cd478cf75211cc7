#pragma once

#include "engine/snapshot_index.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

/// The hidden folder beside the snapshots of a destination that holds their indexes.
inline constexpr std::string_view index_folder_name = ".vornbackup_indices";

/// Where the index of the snapshot folder `snapshot_name` of `destination` stands.
std::filesystem::path index_path(const std::filesystem::path& destination, std::string_view snapshot_name);

/// A source as the indexes name it: its absolute path, without trailing separators.
std::filesystem::path source_key(const std::filesystem::path& source);

/// A complete earlier snapshot that holds a source: where its copy of the source is, and its index.
struct PreviousSource
{
    std::filesystem::path folder;
    std::shared_ptr<IndexReader> index;
    std::uint32_t number = 0;
};

/// For each of `sources`, the newest complete snapshot of `destination` other than `own_name` that holds a
/// folder for it: one without the unfinished marker whose index was written whole.
std::vector<std::optional<PreviousSource>>
find_previous_snapshots(const std::filesystem::path& destination, std::string_view own_name,
                        const std::vector<std::filesystem::path>& sources);
