#include "engine/target_names.h"

#include "engine/native_copy.h"

#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The last component once trailing separators, "." and ".." are resolved, so that no name can lead out of
// the snapshot folder.
fs::path last_component(const fs::path& source)
{
    fs::path name = normal_source_path(source).filename();
    if (name == "." || name == "..")
        return {};
    return name;
}

} // namespace

fs::path normal_source_path(const fs::path& source)
{
    fs::path path = native::absolute_path(source).lexically_normal();
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

std::vector<fs::path> target_names(const std::vector<fs::path>& sources,
                                   const std::vector<fs::path>& reserved)
{
    std::vector<fs::path> names;
    names.reserve(sources.size());
    std::set<fs::path::string_type> own_names;
    for (const fs::path& source : sources)
        names.push_back(last_component(source));
    for (const fs::path& name : names)
        own_names.insert(native::name_key(name));
    std::set<fs::path::string_type> given;
    for (const fs::path& name : reserved)
        given.insert(native::name_key(name));
    for (fs::path& name : names) {
        if (name.empty())
            continue;
        if (given.count(native::name_key(name))) {
            for (int number = 2;; ++number) {
                fs::path candidate = name;
                candidate += " (" + std::to_string(number) + ")";
                if (!given.count(native::name_key(candidate)) &&
                    !own_names.count(native::name_key(candidate))) {
                    name = candidate;
                    break;
                }
            }
        }
        given.insert(native::name_key(name));
    }
    return names;
}
