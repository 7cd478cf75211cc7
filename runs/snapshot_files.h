// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "runs/run_record.h"

#include <QString>

/// How many files `snapshot` holds, in words: the count its run wrote in the record of runs ("20.000
/// archivos"), else the files its index records, which leaves out links and files changed just before
/// their copy ("al menos 19.998 archivos"); empty when neither tells (another user's, an unfinished one).
QString snapshot_files_text(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                            const RunHistory& history);
