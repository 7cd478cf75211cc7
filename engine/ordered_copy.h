// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/incremental_copy.h"
#include "engine/left_out.h"
#include "engine/native_copy.h"
#include "engine/run_events.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

/// What the ordered copy is to copy, and where.
struct CopyPlan
{
    /// The sources, in plan order, and the folder that each gets in the snapshot (empty: the snapshot
    /// folder itself).
    const std::vector<std::filesystem::path>& sources;
    const std::vector<std::filesystem::path>& names;
    std::filesystem::path snapshot;
    /// The folders that no walk enters.
    std::span<const native::FolderId> excluded;
    /// How many files are copied at once; 1 copies one after the other on the caller's thread.
    unsigned threads = 1;
    /// What the walks leave out, if anything.
    const LeftOut* left_out = nullptr;
    /// Files larger than this many bytes are copied one at a time; 0 lets every file go at once.
    std::uint64_t one_at_a_time_above = 0;
    /// Each file and folder is flushed to the disk on its own as it is made (the destination's whole flush
    /// does not reach its storage).
    bool flush_each = false;
    /// The destination's files keep their device and inode numbers (a share may number them anew).
    bool stable_identities = true;
};

/// How far the ordered copy went.
struct CopyOutcome
{
    /// Files copied and reported, in the walk's order.
    std::uint64_t copied = 0;
    /// Of those, files that kept changing through every copy of theirs.
    std::uint64_t changing = 0;
    /// Files made in the snapshot, also those that the threads finished after the run's first failure.
    std::uint64_t made = 0;
    /// The snapshot's file system refused an extended attribute that a source held.
    bool refused_extended_attributes = false;
};

/// Copies each source of `plan` into its folder of the snapshot through `incremental`, as a copy one file
/// after the other would: the copying and copied events of each file in the walk's order, the first
/// failure in that order the run's, each folder's index records and metadata once all before its end is
/// done. With several threads the files are copied ahead of the events, at most a bounded number; a stop
/// or a failure starts nothing more. Every thread is done before it returns.
CopyOutcome copy_in_order(const CopyPlan& plan, IncrementalCopy& incremental, RunEvents& events);
