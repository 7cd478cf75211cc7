// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// Why a run removed an older snapshot: the keep rule no longer keeps it, or the run needed its space.
enum class RemovalReason
{
    rule,
    space
};

/// An older snapshot that a run removed.
struct RemovedSnapshot
{
    /// Its folder's name, "backup_YYYYMMDD_HHMMSS".
    std::string name;
    RemovalReason reason = RemovalReason::rule;
};

/// What a run did to its destination beyond its own snapshot, and how much room it needed there.
struct RunReport
{
    /// What the run was to write, as its count pass added it up, and the room it kept free beside that;
    /// both 0 when the space was not looked at.
    std::uint64_t needed = 0;
    std::uint64_t margin = 0;
    /// The destination's free space once the run was over, when it was looked at.
    std::optional<std::uint64_t> available;
    /// The older snapshots removed, in the order they went.
    std::vector<RemovedSnapshot> removed;
    /// The free space those removals gave back, as measured before and after them.
    std::uint64_t freed = 0;
    /// Told of each removal as soon as it is made.
    std::function<void(const RemovedSnapshot&)> on_removed;

    /// Keeps `snapshot` among the removed, and tells on_removed.
    void note_removed(RemovedSnapshot snapshot);
};
