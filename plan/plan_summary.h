#pragma once

#include "plan/plan.h"

#include <QString>

/// The summary that page 4 shows for `plan`: one line each for the title, the folders, the destination
/// and the schedule, with empty lines between the groups and no newline at the end.
QString plan_summary(const BackupPlan& plan);
