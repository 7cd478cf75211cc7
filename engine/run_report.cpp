// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run_report.h"

#include <utility>

// Stores the snapshot first, then hands on_removed, if set, the stored element.
void RunReport::note_removed(RemovedSnapshot snapshot)
{
    removed.push_back(std::move(snapshot));
    if (on_removed)
        on_removed(removed.back());
}
