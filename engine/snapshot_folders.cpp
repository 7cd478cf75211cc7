#include "engine/snapshot_folders.h"

#include "engine/clock.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;
using std::chrono::sys_seconds;

// The local time's fields as a count of seconds, to step from one stamp to the next.
sys_seconds as_seconds(const std::tm& when)
{
    using namespace std::chrono;
    const year_month_day date{year{when.tm_year + 1900}, month{static_cast<unsigned>(when.tm_mon + 1)},
                              day{static_cast<unsigned>(when.tm_mday)}};
    return sys_days{date} + hours{when.tm_hour} + minutes{when.tm_min} + seconds{when.tm_sec};
}

std::tm as_fields(sys_seconds when)
{
    using namespace std::chrono;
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
    return fields;
}

// Sleeps until the system clock's next second begins; false when a stop came first.
bool wait_for_next_second(const std::stop_token& stop)
{
    using namespace std::chrono;
    const auto next = floor<seconds>(system_clock::now()) + seconds(1);
    while (system_clock::now() < next) {
        if (stop.stop_requested())
            return false;
        std::this_thread::sleep_for(
            std::min<system_clock::duration>(next - system_clock::now(), milliseconds(20)));
    }
    return !stop.stop_requested();
}

} // namespace

std::string snapshot_name(const std::tm& when)
{
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &when);
    return std::string("backup_") + stamp;
}

bool is_snapshot_name(std::string_view name)
{
    constexpr std::string_view prefix = "backup_";
    if (name.size() != prefix.size() + 15 || !name.starts_with(prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const bool separator = i == prefix.size() + 8;
        if (separator ? name[i] != '_' : (name[i] < '0' || name[i] > '9'))
            return false;
    }
    return true;
}

std::vector<native::FolderId> snapshot_folder_ids(const fs::path& destination)
{
    std::vector<native::FolderId> ids;
    native::FolderInfo info;
    int error = 0;
    const native::Folder folder = native::open_source_root(destination, info, error);
    if (!folder)
        return ids;
    native::Listing listing(folder);
    while (listing.next()) {
        if (listing.kind() != native::EntryKind::folder || !is_snapshot_name(listing.name()))
            continue;
        if (native::open_source_folder(folder, listing.name().data(), info, error))
            ids.push_back(info.id);
    }
    return ids;
}

NewSnapshot make_snapshot_folder(const fs::path& destination, std::stop_token stop)
{
    NewSnapshot made;
    bool parents_made = false;
    sys_seconds stamp = as_seconds(local_now());
    for (;;) {
        made.path = destination / snapshot_name(as_fields(stamp));
        made.folder = native::make_new_folder(made.path, made.id, made.error);
        if (made.folder)
            return made;
        if (!parents_made && !native::is_taken(made.error)) {
            // Only a missing destination is made here; the snapshot folder itself is always new.
            std::error_code error;
            parents_made = true;
            if (fs::create_directories(destination, error); !error)
                continue;
            return made;
        }
        if (!native::is_taken(made.error))
            return made;
        // Another run has this second's folder: this run takes the next second's. Should the clock not
        // have moved on (it was set back, or is fixed), the stamp still moves on by one.
        if (!wait_for_next_second(stop)) {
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

bool is_complete_snapshot(const fs::path& folder)
{
    std::error_code error;
    return fs::is_directory(folder, error) &&
           !fs::exists(fs::symlink_status(folder / unfinished_marker, error));
}
