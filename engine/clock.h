// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <ctime>
#include <optional>

// Every time the engine reads comes from here, so that tests fix the clock instead of waiting for it.

/// The local date and time now, or the time fixed by set_fixed_clock.
std::tm local_now();

/// Makes local_now answer `when` from now on (tests only); std::nullopt goes back to the real clock.
void set_fixed_clock(std::optional<std::tm> when);

/// The system clock's time now, or the time fixed by set_fixed_system_clock.
std::chrono::system_clock::time_point system_now();

/// Makes system_now answer `when` from now on (tests only); std::nullopt goes back to the real clock.
void set_fixed_system_clock(std::optional<std::chrono::system_clock::time_point> when);

/// The fields of a local date and time as a count of seconds, to step from one second to the next.
std::chrono::sys_seconds as_seconds(const std::tm& when);

/// The fields of the local date and time that `as_seconds` counted as `when`.
std::tm as_fields(std::chrono::sys_seconds when);
