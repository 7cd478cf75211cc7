// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/snapshot_files.h"

#include "base/outcome_text.h"
#include "base/path_text.h"
#include "engine/snapshot_places.h"

// Prefers the count that a finished run recorded for the snapshot's folder and falls back to the
// index, whose figure is worded as a minimum.
QString snapshot_files_text(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                            const RunHistory& history)
{
    const QString folder = display_path(catalogue.path() / snapshot.name);
    // Searched from the back, so when two finished runs name the same folder the later entry gives
    // the count.
    for (qsizetype i = history.runs.size() - 1; i >= 0; --i) {
        const RunEntry& run = history.runs[i];
        if (run.result == RunResult::finished && run.folder == folder)
            return file_count_text(run.count);
    }
    if (const std::optional<std::uint64_t> indexed = indexed_files(catalogue, snapshot))
        return QStringLiteral("al menos ") + file_count_text(*indexed);
    return {};
}
