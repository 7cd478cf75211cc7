#pragma once

#include <ctime>
#include <optional>

/// The local date and time now, or the time fixed by set_fixed_clock.
std::tm local_now();

/// Makes local_now answer `when` from now on (tests only); std::nullopt goes back to the real clock.
void set_fixed_clock(std::optional<std::tm> when);
