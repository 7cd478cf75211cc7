#include "engine/snapshot_folders.h"

#include "engine/clock.h"

#include <algorithm>
#include <chrono>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view snapshot_prefix = "backup_";

int digits(std::string_view text)
{
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

std::string snapshot_name(const std::tm& when)
{
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &when);
    return std::string(snapshot_prefix) + stamp;
}

bool is_snapshot_name(std::string_view name)
{
    if (name.size() != snapshot_prefix.size() + 15 || !name.starts_with(snapshot_prefix))
        return false;
    for (std::size_t i = snapshot_prefix.size(); i < name.size(); ++i) {
        const bool separator = i == snapshot_prefix.size() + 8;
        if (separator ? name[i] != '_' : (name[i] < '0' || name[i] > '9'))
            return false;
    }
    return true;
}

std::optional<std::tm> snapshot_time(std::string_view name)
{
    if (!is_snapshot_name(name))
        return std::nullopt;
    const std::string_view date = name.substr(snapshot_prefix.size(), 8);
    const std::string_view time = name.substr(snapshot_prefix.size() + 9, 6);
    std::tm when{};
    when.tm_year = digits(date.substr(0, 4)) - 1900;
    when.tm_mon = digits(date.substr(4, 2)) - 1;
    when.tm_mday = digits(date.substr(6, 2));
    when.tm_hour = digits(time.substr(0, 2));
    when.tm_min = digits(time.substr(2, 2));
    when.tm_sec = digits(time.substr(4, 2));
    const std::chrono::year_month_day day{std::chrono::year{when.tm_year + 1900},
                                          std::chrono::month{static_cast<unsigned>(when.tm_mon + 1)},
                                          std::chrono::day{static_cast<unsigned>(when.tm_mday)}};
    // A leap second (60) is a time that a clock can show.
    if (!day.ok() || when.tm_hour > 23 || when.tm_min > 59 || when.tm_sec > 60)
        return std::nullopt;
    when.tm_wday = static_cast<int>(std::chrono::weekday{std::chrono::sys_days{day}}.c_encoding());
    return when;
}

NewSnapshot make_snapshot_folder(const native::Folder& destination, const fs::path& destination_path,
                                 std::stop_token stop)
{
    NewSnapshot made;
    std::chrono::sys_seconds stamp = as_seconds(local_now());
    for (;;) {
        const std::tm fields = as_fields(stamp);
        made.name = snapshot_name(fields);
        made.path = destination_path / made.name;
        made.folder = native::make_new_folder(destination, made.name.c_str(), made.id, made.error);
        if (made.folder)
            return made;
        if (!native::is_taken(made.error))
            return made;
        // Another run has this second's folder: this run takes the next second's. Should the clock not
        // have moved on (it was set back, or is fixed), the stamp still moves on by one.
        if (!wait_past(fields, stop)) {
            made.error = 0;
            return made;
        }
        stamp = std::max(as_seconds(local_now()), stamp + std::chrono::seconds(1));
    }
}

std::string unfinished_text()
{
    return "Esta copia no ha terminado.\n";
}

std::string unfinished_text(std::string_view reason, const std::tm& when)
{
    char time[64];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &when);
    return unfinished_text() + "\nMotivo: " + std::string(reason) + "\nHora: " + time + "\n";
}

std::string stopped_reason()
{
    return "la copia se detuvo antes de terminar.";
}
