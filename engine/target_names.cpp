// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/target_names.h"

#include "engine/native_copy.h"
#include "engine/utf8_text.h"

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

// How much of `text` fits in `room` units without cutting a character in two. UTF-8: a byte outside a
// well-formed sequence counts as a character of its own.
[[maybe_unused]] std::size_t whole_characters(const std::string& text, std::size_t room)
{
    std::size_t kept = 0;
    while (kept < text.size()) {
        const std::size_t length =
            std::max<std::size_t>(utf8_sequence_length(std::string_view(text).substr(kept)), 1);
        if (kept + length > room)
            break;
        kept += length;
    }
    return kept;
}

// UTF-16: a pair of surrogates stays whole.
[[maybe_unused]] std::size_t whole_characters(const std::wstring& text, std::size_t room)
{
    std::size_t kept = std::min(room, text.size());
    if (kept > 0 && kept < text.size() && text[kept - 1] >= 0xD800 && text[kept - 1] <= 0xDBFF)
        --kept;
    return kept;
}

// The number after a name taken already, the name shortened at its end where the two would not fit in one.
fs::path numbered(const fs::path& name, int number)
{
    const fs::path::string_type suffix = fs::path(" (" + std::to_string(number) + ")").native();
    fs::path::string_type text = name.native();
    const std::size_t room = native::longest_name - std::min(suffix.size(), native::longest_name);
    if (text.size() > room)
        text.resize(whole_characters(text, room));
    return fs::path(text + suffix);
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
                const fs::path candidate = numbered(name, number);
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
