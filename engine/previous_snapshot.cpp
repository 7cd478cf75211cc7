#include "engine/previous_snapshot.h"

#include "engine/snapshot_folders.h"
#include "engine/target_names.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The snapshot folders of the destination, newest first: the stamp sorts as the time does.
std::vector<std::string> snapshots_newest_first(const fs::path& destination)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code status_error;
        if (is_snapshot_name(name) && fs::is_directory(it->symlink_status(status_error)))
            names.push_back(name);
    }
    std::sort(names.rbegin(), names.rend());
    return names;
}

} // namespace

fs::path index_path(const fs::path& destination, std::string_view snapshot_name)
{
    return destination / fs::path(index_folder_name) / fs::path(snapshot_name);
}

fs::path source_key(const fs::path& source)
{
    return normal_source_path(source);
}

std::vector<std::optional<PreviousSource>> find_previous_snapshots(const fs::path& destination,
                                                                   std::string_view own_name,
                                                                   const std::vector<fs::path>& sources)
{
    std::vector<std::optional<PreviousSource>> found(sources.size());
    std::vector<fs::path> keys;
    for (const fs::path& source : sources)
        keys.push_back(source_key(source));
    std::size_t missing = sources.size();
    for (const std::string& name : snapshots_newest_first(destination)) {
        if (missing == 0)
            break;
        if (name == own_name)
            continue;
        const fs::path snapshot = destination / name;
        if (!is_complete_snapshot(snapshot))
            continue;
        auto index = std::make_shared<IndexReader>();
        if (!index->open(index_path(destination, name)))
            continue;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (found[i])
                continue;
            const auto held = index->source(keys[i]);
            if (!held)
                continue;
            const fs::path folder = held->second.empty() ? snapshot : snapshot / held->second;
            std::error_code folder_error;
            if (!fs::is_directory(fs::symlink_status(folder, folder_error)))
                continue;
            found[i] = PreviousSource{folder, index, held->first};
            --missing;
        }
    }
    return found;
}
