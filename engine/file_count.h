// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/native_copy.h"
#include "engine/run_events.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

/// Counts the files under `sources` as the copy will meet them, leaving out the `excluded` folders. A
/// source or a folder that cannot be read fails the run through `events`, before anything is copied. None
/// when the run ended meanwhile.
std::optional<std::uint64_t> count_files(const std::vector<std::filesystem::path>& sources,
                                         std::span<const native::FolderId> excluded, RunEvents& events);
