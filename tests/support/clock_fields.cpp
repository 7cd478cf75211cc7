// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/clock_fields.h"

// Fills a std::tm field by field without range checks; weekday and day of year stay zero.
std::tm local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm when{};
    // March 2024 is stored as year 124, month 2.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    return when;
}
