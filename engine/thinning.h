// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/destination_hold.h"
#include "engine/run_report.h"

#include <ctime>

/// Removes, oldest first, the running user's snapshots of the destination that the thinned rule no longer
/// keeps at the local time `now` (snapshots_past_keeping), through the catalogue's safe removal, with
/// `lock` held alone; the catalogue is read anew first. Each snapshot removed, and the space that gave
/// back, goes to `report`.
void thin_destination(SnapshotCatalogue& catalogue, const DestinationLock& lock, const std::tm& now,
                      RunReport& report);

/// After a run finished with the thinned rule: its shared lock is let go and the lock taken alone without
/// waiting, then thin_destination at the local time now. When another run or a restore holds the lock,
/// nothing is removed this time; the next run that finds the destination to itself does it.
void thin_after_run(DestinationHold hold, RunReport& report);
