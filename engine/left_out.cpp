// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/left_out.h"

#include <algorithm>
#include <string>

LeftOut::LeftOut(const LeftOutFolders& folders) : cache_tags_(folders.cache_tags)
{
    for (const std::filesystem::path& path : folders.emptied) {
        native::FolderInfo info;
        int error = 0;
        // A path that cannot be opened is passed over; the others are matched by identity,
        // whatever path the walk takes to them.
        if (native::open_source_root(path, info, error))
            emptied_.push_back(info.id);
    }
}

LeftOut::Contents LeftOut::contents(const native::Folder& folder, const native::FolderId& id) const
{
    // Tested before the tag, so an emptied folder loses even its tag file.
    if (std::find(emptied_.begin(), emptied_.end(), id) != emptied_.end())
        return Contents::nothing;
    if (!cache_tags_)
        return Contents::all;
    std::string start;
    // A missing, unreadable or too short tag file leaves the folder copied whole.
    if (native::read_file_start(folder, cache_tag_file, cache_tag_signature.size(), start) == 0 &&
        start == cache_tag_signature)
        return Contents::tag_only;
    return Contents::all;
}
