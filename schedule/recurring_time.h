// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/schedule.h"

#include <QString>
#include <QtGlobal>

#include <optional>

/// When a recurring plan runs: every day at hour:minute, or once a week on `weekday` (0 Sunday).
struct RecurringTime
{
    qint64 hour = 0;
    qint64 minute = 0;
    std::optional<qint64> weekday;
};

/// When `schedule` runs by itself, with the weekday for a weekly one; nothing for a copy at once or a
/// schedule without a time. The registrations and the due times take the time from here.
std::optional<RecurringTime> recurring_time(const Schedule& schedule);

/// Why recurring_time gives nothing for `schedule`, in Spanish.
QString not_recurring_reason(const Schedule& schedule);
