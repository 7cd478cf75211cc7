#include "engine/clock.h"

#include <mutex>

namespace {

std::mutex clock_mutex;
std::optional<std::tm> fixed_time;

} // namespace

std::tm local_now()
{
    {
        std::lock_guard lock(clock_mutex);
        if (fixed_time)
            return *fixed_time;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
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
