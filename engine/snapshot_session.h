// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/destination_hold.h"
#include "engine/failure.h"
#include "engine/incremental_copy.h"
#include "engine/snapshot_folders.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

/// The life of one run's snapshot folder: made exclusively with its unfinished marker inside, the
/// destination's lock taken for the run and its catalogue read under it; at the end, everything put on the
/// disk before the marker goes, or, for a run that did not finish, the marker saying why or the folder
/// gone when nothing of the user's is in it.
class SnapshotSession
{
public:
    /// Opens the destination (made when missing), makes the run's snapshot folder in it with its marker,
    /// takes the destination's lock and reads its catalogue. The failure, if any; none also when `stop`
    /// came first, which made() then tells.
    std::optional<Failure> open(const std::filesystem::path& destination, const std::stop_token& stop);
    /// Whether the run has its snapshot folder.
    bool made() const { return static_cast<bool>(snapshot_.folder); }
    /// The run's snapshot folder.
    const NewSnapshot& snapshot() const { return snapshot_; }
    /// The destination's snapshots, read under the lock.
    const SnapshotCatalogue& catalogue() const { return catalogue_; }
    /// The catalogue and the run's lock, for removing older snapshots (engine/thinning.h, space_check.h).
    DestinationHold hold() { return {catalogue_, lock_}; }

    /// Puts everything written into the snapshot on the disk, then the index of `incremental`, which must
    /// not reach the disk before the files, and only then removes the marker: a snapshot without it is
    /// whole. The failure, if any.
    std::optional<Failure> finish(IncrementalCopy& incremental);
    /// The run ended without finishing: with `discard` (nothing of the user's is in it) the folder goes;
    /// else its marker says `reason` and the time.
    void abandon(std::string_view reason, bool discard);

private:
    SnapshotCatalogue catalogue_;
    NewSnapshot snapshot_;
    DestinationLock lock_;
    bool marked_ = false;
};
