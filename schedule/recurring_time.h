#pragma once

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

/// The whole number in `text`, by the same rule as the time check of the schedule page; throws
/// std::runtime_error naming the text when it is not one.
qint64 required_whole_number(const QString& text);

/// The plan's time from its texts; the weekday is read only when `weekly`. Throws std::runtime_error
/// for a text that is not a whole number.
RecurringTime recurring_time(bool weekly, const QString& hour, const QString& minute, const QString& weekday);
