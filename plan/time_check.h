#pragma once

#include <QString>

#include <optional>

/// The time "HH:MM" for an hour and a minute as typed, or nothing when either is not a whole number
/// or lies outside 0 to 23 (hour) or 0 to 59 (minute).
std::optional<QString> checked_time(const QString& hour, const QString& minute);
