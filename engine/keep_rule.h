// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

/// What a plan keeps of its older snapshots: every one, or a thinned-out history (the newest of each
/// day for a month, of each week for a year, of each month before that, and all of the last 24 hours).
enum class KeepRule
{
    all,
    thinned
};

/// The seconds since the epoch of the local time `when` in the system's time zone, whatever summer-time
/// flag it carries; a time that a change of clocks skips or repeats is taken as the system takes it.
std::int64_t local_instant(const std::tm& when);

/// The snapshots of `snapshots` (newest first, as the catalogue lists them) that the thinned rule no longer
/// keeps at the local time `now`, oldest first. Only the running user's snapshots with a readable state and
/// a real date in their name are weighed. A complete one stays when it is of the last 24 hours (or later
/// than now), the newest of its day among those of the last 30 days, of its week (Monday to Sunday) among
/// those of the last 52 weeks, or of its month, and the newest complete one always stays; an unfinished one
/// goes once it is older than 24 hours and a complete one is newer.
std::vector<std::string> snapshots_past_keeping(std::span<const CataloguedSnapshot> snapshots,
                                                const std::tm& now);
