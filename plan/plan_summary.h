// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/plan.h"

#include <QString>

/// The summary that page 4 shows for `plan`: one line each for the title, the folders, the destination
/// and the schedule, and for a daily or weekly plan what it keeps, with empty lines between the groups
/// and no newline at the end.
QString plan_summary(const BackupPlan& plan);

/// The keeping's name as page 3 offers it: "Inteligente" or "Todas".
QString keeping_label(Keeping keeping);
