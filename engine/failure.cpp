// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/failure.h"

#include <utility>

namespace {

// Shared by the failures that have an action and a side. The fields it does not set keep their
// defaults: an empty detail and zero byte counts.
Failure system_failure(FailedAction action, FailureSide side, std::filesystem::path path, int error)
{
    Failure failure;
    failure.action = action;
    failure.side = side;
    failure.path = std::move(path);
    failure.error = error;
    return failure;
}

} // namespace

Failure source_failure(FailedAction action, std::filesystem::path path, int error)
{
    return system_failure(action, FailureSide::source, std::move(path), error);
}

Failure snapshot_failure(FailedAction action, std::filesystem::path path, int error)
{
    return system_failure(action, FailureSide::snapshot, std::move(path), error);
}

Failure unexpected_failure(std::string detail)
{
    // Action and side stay at their defaults, unexpected and snapshot, with an empty path and
    // error 0.
    Failure failure;
    failure.detail = std::move(detail);
    return failure;
}

Failure no_room_failure(std::filesystem::path destination, std::uint64_t needed, std::uint64_t available)
{
    // Error is 0 because no system call was refused; the two byte counts set below carry the
    // reason.
    Failure failure =
        system_failure(FailedAction::make_room, FailureSide::snapshot, std::move(destination), 0);
    failure.needed = needed;
    failure.available = available;
    return failure;
}
