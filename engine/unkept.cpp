// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unkept.h"

// Turns the traits of a destination into flags of what it loses, and merges such flags so that one
// already set stays set.
UnkeptMetadata& UnkeptMetadata::operator|=(const UnkeptMetadata& other)
{
    extended_attributes = extended_attributes || other.extended_attributes;
    nanosecond_times = nanosecond_times || other.nanosecond_times;
    owners = owners || other.owners;
    hard_links = hard_links || other.hard_links;
    return *this;
}

UnkeptMetadata unkept_by(const native::DestinationTraits& traits)
{
    UnkeptMetadata unkept;
    unkept.extended_attributes = !traits.extended_attributes;
    // Anything coarser than one nanosecond counts as a loss: 100 sets the flag, 1 does not.
    unkept.nanosecond_times = traits.time_resolution_ns > 1;
    unkept.owners = !traits.owners;
    unkept.hard_links = !traits.hard_links;
    return unkept;
}
