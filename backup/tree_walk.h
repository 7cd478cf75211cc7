#pragma once

#include "backup/native_copy.h"

#include <filesystem>
#include <span>
#include <string_view>

/// What a walk calls for each folder and file it meets; any call answering false ends the walk.
class TreeVisitor
{
public:
    virtual ~TreeVisitor() = default;
    /// A folder is walked next (`name` is empty for the source itself); its files follow.
    virtual bool enter_folder(std::string_view name) = 0;
    /// A file (or special file) `name` of the folder `from` that was entered last and not left.
    virtual bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) = 0;
    /// The folder entered last is done.
    virtual void leave_folder() = 0;
};

/// Walks the tree under `source`, top-down and depth-first: each folder's files in listing order, then its
/// sub-folders in listing order. Folders that cannot be listed, links to folders, the `excluded` folders
/// and a folder met again below itself are left out without a word. False when the visitor ended it.
bool walk_tree(const std::filesystem::path& source, std::span<const native::FolderId> excluded,
               TreeVisitor& visitor);
