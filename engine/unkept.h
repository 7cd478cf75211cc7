// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/native_copy.h"

/// What a snapshot on a destination keeps less of than its sources hold, each told once to the user.
struct UnkeptMetadata
{
    bool extended_attributes = false;
    bool nanosecond_times = false;
    bool owners = false;
    bool hard_links = false;

    /// Whether anything is kept less.
    bool any() const { return extended_attributes || nanosecond_times || owners || hard_links; }
    /// Adds what `other` says is kept less.
    UnkeptMetadata& operator|=(const UnkeptMetadata& other);
};

/// What a destination of `traits` cannot keep.
UnkeptMetadata unkept_by(const native::DestinationTraits& traits);
