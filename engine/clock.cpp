// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock.h"

#include <atomic>
#include <limits>
#include <mutex>

namespace {

using SystemTime = std::chrono::system_clock::time_point;

// Guards fixed_time, whose several fields take more than one store to change, so local_now never
// copies a half-written date.
std::mutex clock_mutex;
std::optional<std::tm> fixed_time;

// Read for every file the copy makes, by all its threads at once: no lock. The lowest count stands for a
// clock that is not fixed.
constexpr SystemTime::rep not_fixed = std::numeric_limits<SystemTime::rep>::min();
// Counts ticks since the epoch in the system clock's own unit. The whole setting fits in this one
// number, so set_fixed_system_clock replaces it in a single store.
std::atomic<SystemTime::rep> fixed_system_time{not_fixed};

} // namespace

std::tm local_now()
{
    {
        std::lock_guard lock(clock_mutex);
        if (fixed_time)
            return *fixed_time;
    }
    // The real clock is read after the lock is released, since only the fixed time is shared.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order. Both fill the caller's own struct,
    // not a buffer shared between threads.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

void set_fixed_clock(std::optional<std::tm> when)
{
    std::lock_guard lock(clock_mutex);
    fixed_time = when;
}

std::chrono::system_clock::time_point system_now()
{
    // Loaded once, so the value compared is the value returned. Relaxed order is enough because no
    // other data is published through it.
    const SystemTime::rep fixed = fixed_system_time.load(std::memory_order_relaxed);
    if (fixed != not_fixed)
        return SystemTime(SystemTime::duration(fixed));
    return std::chrono::system_clock::now();
}

void set_fixed_system_clock(std::optional<std::chrono::system_clock::time_point> when)
{
    fixed_system_time.store(when ? when->time_since_epoch().count() : not_fixed, std::memory_order_relaxed);
}

std::chrono::sys_seconds as_seconds(const std::tm& when)
{
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0: 5 March 2024 is held as 124, 2, 5.
    const year_month_day date{year{when.tm_year + 1900}, month{static_cast<unsigned>(when.tm_mon + 1)},
                              day{static_cast<unsigned>(when.tm_mday)}};
    // No time zone is applied, so the steps stay even: 31 December 23:59:59 plus one second is 1
    // January 00:00:00.
    return sys_days{date} + hours{when.tm_hour} + minutes{when.tm_min} + seconds{when.tm_sec};
}

std::tm as_fields(std::chrono::sys_seconds when)
{
    using namespace std::chrono;
    // Rounds down before 1970 too, keeping the time of day positive: -1 second becomes day -1 at
    // 23:59:59.
    const sys_days days = floor<std::chrono::days>(when);
    const year_month_day date{days};
    const hh_mm_ss time{when - days};
    std::tm fields{};
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_hour = static_cast<int>(time.hours().count());
    fields.tm_min = static_cast<int>(time.minutes().count());
    fields.tm_sec = static_cast<int>(time.seconds().count());
    // Both encodings count Sunday as 0. tm_yday and tm_isdst keep their zero.
    fields.tm_wday = static_cast<int>(weekday{days}.c_encoding());
    return fields;
}
