// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>

/// The fields of the local date and time `year`-`month`-`day` `hour`:`minute`:`second` (months from 1),
/// as a test fixes the program's clock at them (set_fixed_clock, engine/clock.h); the system tells
/// whether summer time is on.
std::tm local_time(int year, int month, int day, int hour, int minute, int second = 0);
