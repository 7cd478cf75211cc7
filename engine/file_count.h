// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/left_out.h"
#include "engine/native_copy.h"
#include "engine/run_events.h"
#include "engine/space_check.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

/// Counts the files under `sources` as the copy will meet them, leaving out the `excluded` folders and what
/// `left_out` leaves out, and adds up in `estimate`, when given, what the copy will write. A source or a
/// folder that cannot be read fails the run through `events`, before anything is copied. None when the run
/// ended meanwhile.
std::optional<std::uint64_t> count_files(const std::vector<std::filesystem::path>& sources,
                                         std::span<const native::FolderId> excluded, RunEvents& events,
                                         const LeftOut* left_out = nullptr,
                                         SpaceEstimate* estimate = nullptr);
