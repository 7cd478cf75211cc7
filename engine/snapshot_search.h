// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

/// A file or folder whose name holds the text searched for.
struct SearchHit
{
    /// Where it came from.
    std::filesystem::path original;
    /// The newest snapshot that holds it, and its path inside that snapshot's folder.
    std::string snapshot;
    std::filesystem::path inside;
    bool folder = false;
};

/// What a search found.
struct SearchResult
{
    /// Each path once, in the order found: the newest snapshots first.
    std::vector<SearchHit> hits;
    /// The search stopped at the limit: there are more.
    bool more = false;
    /// How many snapshots were searched, and how many could not be (no index of the running user's).
    std::size_t searched = 0;
    std::size_t unsearched = 0;
};

/// The files and folders of every snapshot of `catalogue` whose names hold `text`, from the snapshots'
/// indexes alone (nothing of the snapshots themselves is read), at most `limit` of them. Letters match
/// whatever their case, for A to Z and the accented letters of Latin-1 (Á and á, Ñ and ñ); other bytes
/// match only themselves. An empty text finds nothing.
SearchResult search_snapshots(const SnapshotCatalogue& catalogue, std::string_view text, std::size_t limit,
                              std::stop_token stop = {});

/// `text` with the letters that the search takes as one folded to lower case, byte for byte the same
/// length.
std::string folded(std::string_view text);
