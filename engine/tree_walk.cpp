// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/tree_walk.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Visits a source tree depth-first and tells a TreeVisitor what it meets. walk_tree opens the
// source and settles which rules apply to it, then hands the open folder to Walk::walk, which
// enters it, passes its files on, opens and walks each sub-folder and then leaves it. A false from
// the visitor, or from cannot_read, unwinds each level at once, with no leave_folder for the
// folders still entered. ancestors_ and names_ follow the recursion down and up: one stops loops,
// the other rebuilds the path of a failure.
class Walk
{
public:
    Walk(const std::filesystem::path& source, std::span<const native::FolderId> excluded,
         TreeVisitor& visitor, const LeftOut* left_out)
        : source_(source), excluded_(excluded), visitor_(visitor), left_out_(left_out)
    {}

    bool walk(const std::shared_ptr<const native::Folder>& shared, std::string_view name,
              const native::FolderInfo& info);

private:
    // Judges by folder identity, whatever the path. It is separate from left_out_, whose rules
    // decide how much of an entered folder is shown.
    bool left_out(const native::FolderId& id) const;
    bool cannot_read(std::string_view name, int error, FailedAction action = FailedAction::read_folder);

    // Held by reference, so the path must outlive the Walk.
    const std::filesystem::path& source_;
    std::span<const native::FolderId> excluded_;
    TreeVisitor& visitor_;
    const LeftOut* left_out_;
    std::vector<native::FolderId> ancestors_;
    // The names from the source down to the folder being walked, to name one that cannot be read.
    std::vector<std::string_view> names_;
};

bool Walk::left_out(const native::FolderId& id) const
{
    // A bind mount can show a folder again below itself; walking into it would never end.
    return std::find(excluded_.begin(), excluded_.end(), id) != excluded_.end() ||
           std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end();
}

// Answers false in every case, so that a caller can return its result and end the walk.
bool Walk::cannot_read(std::string_view name, int error, FailedAction action)
{
    std::filesystem::path path = source_;
    for (const std::string_view folder : names_)
        path /= native::name_path(folder);
    // An empty name means the folder being walked: with a and b in names_, the path is source/a/b,
    // and with the name c it is source/a/b/c.
    if (!name.empty())
        path /= native::name_path(name);
    visitor_.cannot_read(action, path, error);
    return false;
}

bool Walk::walk(const std::shared_ptr<const native::Folder>& shared, std::string_view name,
                const native::FolderInfo& info)
{
    if (!visitor_.enter_folder(name, shared))
        return false;
    const native::Folder& folder = *shared;
    if (left_out_ && !name.empty()) {
        if (const LeftOut::Contents kept = left_out_->contents(folder, info.id);
            kept != LeftOut::Contents::all) {
            // The mark is handed over by its fixed name, without listing the folder. This branch
            // returns before names_ grows, so it has nothing to pop.
            if (kept == LeftOut::Contents::tag_only &&
                !visitor_.visit_file(folder, cache_tag_file, native::EntryKind::file))
                return false;
            return visitor_.leave_folder(folder, info);
        }
    }
    // The view points into the caller's subfolders list, which stays in place until this call
    // returns.
    if (!name.empty())
        names_.push_back(name);
    // Only the sub-folders' names wait for their turn; files are handled as the listing gives them.
    std::vector<std::string> subfolders;
    {
        // The block destroys the listing before the descent, so that a deep tree does not keep one
        // for each level.
        native::Listing listing(folder);
        while (listing.next()) {
            const native::EntryKind kind = listing.kind();
            if (kind == native::EntryKind::folder)
                subfolders.emplace_back(listing.name());
            else if (kind == native::EntryKind::unreadable)
                return cannot_read(listing.name(), listing.entry_error(), FailedAction::read_entry);
            else if (kind != native::EntryKind::skipped &&
                     !visitor_.visit_file(folder, listing.name().data(), kind))
                return false;
        }
        // The loop ends alike at the last entry and at a failure; only this check tells a full
        // listing from a cut one.
        if (listing.error() != 0)
            return cannot_read({}, listing.error());
    }
    // Pushed before any sub-folder is opened, so that one with this same identity is recognised.
    ancestors_.push_back(info.id);
    for (const std::string& subfolder : subfolders) {
        native::FolderInfo child_info;
        int error = 0;
        native::Folder child = native::open_source_folder(folder, subfolder.c_str(), child_info, error);
        if (!child && native::is_gone(error))
            continue;
        if (!child)
            return cannot_read(subfolder, error);
        // The identity is known only once the folder is open, so this test cannot come before the
        // opening.
        if (left_out(child_info.id))
            continue;
        if (!walk(std::make_shared<const native::Folder>(std::move(child)), subfolder, child_info))
            return false;
    }
    ancestors_.pop_back();
    if (!name.empty())
        names_.pop_back();
    return visitor_.leave_folder(folder, info);
}

} // namespace

bool walk_tree(const std::filesystem::path& source, std::span<const native::FolderId> excluded,
               TreeVisitor& visitor, const LeftOut* left_out)
{
    native::FolderInfo info;
    int error = 0;
    native::Folder root = native::open_source_root(source, info, error);
    if (!root) {
        visitor.cannot_read(FailedAction::read_folder, source, error);
        return false;
    }
    // An excluded source counts as a finished walk: the answer is true and the visitor hears
    // nothing.
    if (std::find(excluded.begin(), excluded.end(), info.id) != excluded.end())
        return true;
    // The user chose this folder itself: nothing in it is left out.
    if (left_out && left_out->contents(root, info.id) != LeftOut::Contents::all)
        left_out = nullptr;
    Walk walk(source, excluded, visitor, left_out);
    return walk.walk(std::make_shared<const native::Folder>(std::move(root)), {}, info);
}
