// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/snapshot_folders.h"

#include "engine/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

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

std::string hidden_start_name()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t value =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) << 40);
    // Random where the system offers it, so that starts on other machines take other names too.
    try {
        std::random_device random;
        value ^= (std::uint64_t(random()) << 32) | random();
    } catch (...) {
        // The time and the count alone, then.
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return std::string(start_prefix) + text;
}

NewSnapshot make_snapshot_folder(const native::Folder& destination, const fs::path& destination_path,
                                 std::string_view marker)
{
    NewSnapshot made;
    const std::chrono::sys_seconds start = as_seconds(local_now());
    const fs::path first = destination_path / snapshot_name(as_fields(start));
    int error = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string hidden = hidden_start_name();
        native::FolderId id;
        native::Folder folder = native::make_new_folder(destination, hidden.c_str(), id, error);
        if (!folder) {
            // Gone before it could be opened: another run's catalogue took it, unlocked, for a killed start.
            if (native::is_taken(error) || native::is_gone(error))
                continue;
            made.failure = snapshot_failure(FailedAction::make_folder, first, error);
            return made;
        }
        // Held until the folder has its name, so that another run's catalogue tells this start, under way,
        // from one that was killed, and leaves it; busy only when that run took it first to clear it away.
        native::FolderLock under_way;
        if (native::is_busy(under_way.try_lock(folder, true)))
            continue;
        const auto give_up = [&](Failure failure) {
            folder = {};
            native::remove_tree(destination, hidden.c_str(), id);
            made.name.clear();
            made.failure = std::move(failure);
            return std::move(made);
        };
        error = native::write_small_file(folder, unfinished_marker, marker);
        if (native::is_gone(error))
            continue;
        if (error != 0)
            return give_up(snapshot_failure(FailedAction::write, first / unfinished_marker, error));
        // Names only move forward, one second each: the clock is read once.
        for (int tried = 0; tried < snapshot_name_tries; ++tried) {
            made.name = snapshot_name(as_fields(start + std::chrono::seconds(tried)));
            made.path = destination_path / made.name;
            error = native::rename_entry(destination, hidden.c_str(), made.name.c_str());
            if (!native::is_taken(error))
                break;
        }
        if (native::is_taken(error))
            return give_up(snapshot_failure(FailedAction::name_snapshot, destination_path, error));
        if (native::is_gone(error))
            continue;
        if (error != 0)
            return give_up(snapshot_failure(FailedAction::make_folder, made.path, error));
        // Opened again by its name, and only as the folder that was made.
        native::FolderInfo info;
        made.folder = native::open_source_folder(destination, made.name.c_str(), info, error);
        if (made.folder && !(info.id == id)) {
            made.folder = {};
            error = native::replaced_error();
        }
        made.id = id;
        if (!made.folder)
            made.failure = snapshot_failure(FailedAction::make_folder, made.path, error);
        return made;
    }
    made.name.clear();
    made.failure = snapshot_failure(FailedAction::make_folder, first, error);
    return made;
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
