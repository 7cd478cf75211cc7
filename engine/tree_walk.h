// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/failure.h"
#include "engine/left_out.h"
#include "engine/native_copy.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

/// What a walk calls for each folder and file it meets; any call answering false ends the walk.
class TreeVisitor
{
public:
    virtual ~TreeVisitor() = default;
    /// The folder `folder` is walked next (`name` is empty for the source itself); its files follow. A
    /// visitor may keep the folder open beyond the walk's own use of it.
    virtual bool enter_folder(std::string_view name, const std::shared_ptr<const native::Folder>& folder) = 0;
    /// A file (or special file, or link) `name` of the folder `from` that was entered last and not left.
    virtual bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) = 0;
    /// The folder entered last, `from` as `info` describes it, is done with all below it.
    virtual bool leave_folder(const native::Folder& from, const native::FolderInfo& info) = 0;
    /// The folder at `path` (the source itself, or one below it) cannot be read, for `error`; or, with
    /// `action` FailedAction::read_entry, the entry at `path` cannot be looked at.
    virtual void cannot_read(FailedAction action, const std::filesystem::path& path, int error) = 0;
};

/// Walks the tree under `source`, top-down and depth-first: each folder's files in listing order, then its
/// sub-folders in listing order. Links to folders, the `excluded` folders, a folder met again below itself
/// and a sub-folder that is gone by its turn are left out without a word; a source or a folder that
/// cannot be opened or listed, and an entry that cannot be told a file or a folder, go to cannot_read and
/// end the walk. Below the source, the folders that
/// `left_out` leaves out are entered and left with nothing in them but a cache's mark; a source that is
/// such a folder itself is walked whole. False when the walk was ended.
bool walk_tree(const std::filesystem::path& source, std::span<const native::FolderId> excluded,
               TreeVisitor& visitor, const LeftOut* left_out = nullptr);
