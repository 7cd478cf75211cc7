// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/thinning.h"

#include "engine/clock.h"
#include "engine/keep_rule.h"

#include <string>
#include <vector>

void thin_destination(SnapshotCatalogue& catalogue, const DestinationLock& lock, const std::tm& now,
                      RunReport& report)
{
    catalogue.read();
    const std::vector<std::string> past = snapshots_past_keeping(catalogue.snapshots(), now);
    if (past.empty())
        return;
    native::SpaceInfo before;
    const bool measured = native::folder_space(catalogue.folder(), before) == 0;
    for (const std::string& name : past)
        if (catalogue.remove(name, lock).removed())
            report.note_removed({name, RemovalReason::rule});
    native::SpaceInfo after;
    if (measured && native::folder_space(catalogue.folder(), after) == 0 &&
        after.available > before.available)
        report.freed += after.available - before.available;
}

void thin_after_run(DestinationHold hold, RunReport& report)
{
    // Waiting here could hold this run until every other run on the destination ends; the rule loses
    // nothing by waiting for a later run instead.
    hold.lock = DestinationLock{};
    int error = 0;
    hold.lock = hold.catalogue.try_lock(LockMode::exclusive, error);
    if (!hold.lock.held())
        return;
    thin_destination(hold.catalogue, hold.lock, local_now(), report);
    hold.lock = DestinationLock{};
}
