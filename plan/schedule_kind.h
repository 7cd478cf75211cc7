#pragma once

#include <QLatin1String>

/// The kinds of plan, as the settings file, the schedule page's buttons and the registrations name them.
namespace schedule_kind {

/// One copy, at once.
inline constexpr QLatin1String once("once");
/// Every day at the plan's time.
inline constexpr QLatin1String daily("daily");
/// Once a week, on the plan's weekday, at the plan's time.
inline constexpr QLatin1String weekly("weekly");

} // namespace schedule_kind
