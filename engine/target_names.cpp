#include "engine/target_names.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <algorithm>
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

// Names that the destination's file system takes for the same folder: Windows and macOS ignore case.
fs::path::string_type key(const fs::path& name)
{
    fs::path::string_type text = name.native();
#if defined(_WIN32)
    // NTFS compares names by their upper case in every script ("Año" is "AÑO"), as the invariant locale
    // maps them; the C library's towlower knows only ASCII.
    if (!text.empty()) {
        const int size = static_cast<int>(text.size());
        fs::path::string_type upper(text.size(), L'\0');
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, upper.data(), size,
                          nullptr, nullptr, 0) == size)
            text = std::move(upper);
    }
#elif defined(__APPLE__)
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
#endif
    return text;
}

} // namespace

fs::path normal_source_path(const fs::path& source)
{
    std::error_code error;
    fs::path path = fs::absolute(source, error);
    if (error)
        path = source;
    path = path.lexically_normal();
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
        own_names.insert(key(name));
    std::set<fs::path::string_type> given;
    for (const fs::path& name : reserved)
        given.insert(key(name));
    for (fs::path& name : names) {
        if (name.empty())
            continue;
        if (given.count(key(name))) {
            for (int number = 2;; ++number) {
                fs::path candidate = name;
                candidate += " (" + std::to_string(number) + ")";
                if (!given.count(key(candidate)) && !own_names.count(key(candidate))) {
                    name = candidate;
                    break;
                }
            }
        }
        given.insert(key(name));
    }
    return names;
}
