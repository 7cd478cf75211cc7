// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <vector>

/// A source's path made absolute and normal, without trailing separators: how sources are told apart.
std::filesystem::path normal_source_path(const std::filesystem::path& source);

/// The folder of each source inside the snapshot, in plan order: the last component of its path (empty
/// for a root, which goes straight into the snapshot folder); a name that an earlier source has, or that a
/// later source has as its own, or that is `reserved`, gets " (2)", " (3)"... so that no source's files
/// overwrite another's.
std::vector<std::filesystem::path> target_names(const std::vector<std::filesystem::path>& sources,
                                                const std::vector<std::filesystem::path>& reserved = {});
