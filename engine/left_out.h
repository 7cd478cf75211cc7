// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/native_copy.h"

#include <filesystem>
#include <string_view>
#include <vector>

/// The file that marks a folder as a cache, and the bytes it begins with when it is one.
inline constexpr const char* cache_tag_file = "CACHEDIR.TAG";
inline constexpr std::string_view cache_tag_signature = "Signature: 8a477f597d28d172789f06886806bc55";

/// What a run leaves out of its copy: the contents of the folders marked as caches, and of given folders
/// (the user's cache and trash), each copied as a folder with nothing in it but the cache's mark.
struct LeftOutFolders
{
    /// Whether a folder holding a CACHEDIR.TAG that begins with the signature keeps only that file.
    bool cache_tags = false;
    /// Folders whose contents are left out, as their paths stand (a link there is followed).
    std::vector<std::filesystem::path> emptied;
};

/// The left-out folders of a run, as its walks meet them.
class LeftOut
{
public:
    /// What of a folder met below a source is copied.
    enum class Contents
    {
        all,
        tag_only,
        nothing
    };

    /// The folders of `folders` that exist now, by their identities.
    explicit LeftOut(const LeftOutFolders& folders);

    /// What is copied of the open folder `folder`, whose identity is `id`.
    Contents contents(const native::Folder& folder, const native::FolderId& id) const;

private:
    bool cache_tags_ = false;
    std::vector<native::FolderId> emptied_;
};
