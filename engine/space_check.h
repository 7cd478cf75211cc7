// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/destination_hold.h"
#include "engine/failure.h"
#include "engine/incremental_copy.h"
#include "engine/keep_rule.h"
#include "engine/native_copy.h"
#include "engine/run_report.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

/// The room kept free on a destination of `total` bytes beside what a run writes: 1% of it, and at least
/// 64 MiB.
std::uint64_t space_margin(std::uint64_t total);

/// What a run will write on its destination, added up as its count pass meets each folder and file: each
/// file that its copy cannot take from the snapshot it builds on (by the same test the incremental copy
/// makes), in whole blocks, each folder and entry, and the records of the new index.
class SpaceEstimate
{
public:
    /// Finds the snapshots that the run builds on in `catalogue`, as its copy does; `block` is the unit in
    /// which the destination hands out space.
    void begin(const SnapshotCatalogue& catalogue, std::string_view own_name,
               const std::vector<std::filesystem::path>& sources, std::uint64_t block);
    /// The source `index` (in plan order) is walked next.
    void begin_source(std::size_t index);
    /// The walk enters the folder `name` (empty for the source itself).
    void enter_folder(std::string_view name);
    /// The walk meets the file `name` of `from`, of the kind the listing gave.
    void add_file(const native::Folder& from, const char* name, native::EntryKind kind);
    /// The folder entered last is done.
    void leave_folder();

    /// The bytes the run will write.
    std::uint64_t bytes() const { return bytes_; }
    /// The snapshots the run builds on, which no removal for room may take.
    const std::vector<std::string>& bases() const { return bases_; }

private:
    struct Level
    {
        std::shared_ptr<const native::Folder> previous;
        std::optional<FolderRecords> records;
        std::size_t relative_size = 0;
    };

    std::uint64_t in_blocks(std::uint64_t size) const;

    std::vector<std::optional<PreviousSource>> previous_;
    std::vector<std::string> bases_;
    const PreviousSource* base_ = nullptr;
    std::vector<Level> levels_;
    std::string relative_;
    std::uint64_t block_ = 4096;
    std::uint64_t bytes_ = 0;
};

/// What the room check of one run is to weigh.
struct RoomRequest
{
    /// The destination, as the failure names it.
    std::filesystem::path destination;
    KeepRule keep = KeepRule::all;
    /// What the run will write.
    std::uint64_t needed = 0;
    /// The run's own snapshot folder and the snapshots it builds on, which are never removed.
    std::string own_name;
    std::vector<std::string> bases;
};

/// Before a run copies: when the destination's free space is short of what the run needs and the margin,
/// with the thinned rule the running user's oldest snapshots go one at a time (never the newest complete
/// one, nor one the run builds on, nor an unfinished one of the last 24 hours), the free space measured
/// after each, until the run fits. The lock is taken alone for that, once the other runs let it go, and
/// taken back as the run's after. The failure when the run still does not fit; none when it fits, when the
/// space cannot be told, or when `stop` came first. The removals and the figures go to `report`.
std::optional<Failure> make_room(DestinationHold hold, const RoomRequest& request, RunReport& report,
                                 const std::stop_token& stop);
