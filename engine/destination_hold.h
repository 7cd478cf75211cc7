// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"

/// A run's destination as the removal of its older snapshots needs it: the catalogue to remove through,
/// and the lock the run holds there, which the removal lets go and takes alone for a while.
struct DestinationHold
{
    SnapshotCatalogue& catalogue;
    DestinationLock& lock;
};
