/*
 * Walks a source folder tree and hands what it finds to a TreeVisitor. walk_tree opens the source,
 * gives up quietly if it cannot be opened or is excluded, and otherwise starts a recursive Walk.
 * Each level enters its folder, visits files while listing, then opens the sub-folders one by one.
 * A false answer from the visitor passes straight up through the levels, so the folders still open
 * then get no leave_folder call.
 */
#include "backup/tree_walk.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class Walk
{
public:
    Walk(std::span<const native::FolderId> excluded, TreeVisitor& visitor)
        : excluded_(excluded), visitor_(visitor)
    {}

    bool walk(const native::Folder& folder, std::string_view name, const native::FolderId& id);

private:
    bool left_out(const native::FolderId& id) const;

    std::span<const native::FolderId> excluded_;
    TreeVisitor& visitor_;
    // Ids of the folders between the source and the one being walked; a folder met twice in
    // separate branches is walked twice.
    std::vector<native::FolderId> ancestors_;
};

bool Walk::left_out(const native::FolderId& id) const
{
    // A bind mount can show a folder again below itself; walking into it would never end.
    return std::find(excluded_.begin(), excluded_.end(), id) != excluded_.end() ||
           std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end();
}

bool Walk::walk(const native::Folder& folder, std::string_view name, const native::FolderId& id)
{
    if (!visitor_.enter_folder(name))
        return false;
    // Only the sub-folders' names wait for their turn; files are handled as the listing gives them.
    std::vector<std::string> subfolders;
    {
        // The block closes the listing before any sub-folder is walked, so a deep tree does not
        // keep one open per level.
        native::Listing listing(folder);
        while (listing.next()) {
            const native::EntryKind kind = listing.kind();
            if (kind == native::EntryKind::folder)
                subfolders.emplace_back(listing.name());
            else if (kind != native::EntryKind::skipped &&
                     !visitor_.visit_file(folder, listing.name().data(), kind))
                return false;
        }
    }
    ancestors_.push_back(id);
    for (const std::string& subfolder : subfolders) {
        native::FolderId child_id;
        const native::Folder child = native::open_source_folder(folder, subfolder.c_str(), child_id);
        if (!child || left_out(child_id))
            continue;
        if (!walk(child, subfolder, child_id))
            return false;
    }
    ancestors_.pop_back();
    visitor_.leave_folder();
    return true;
}

} // namespace

bool walk_tree(const std::filesystem::path& source, std::span<const native::FolderId> excluded,
               TreeVisitor& visitor)
{
    native::FolderId id;
    const native::Folder root = native::open_source_root(source, id);
    // Nothing to walk still counts as true, because false means that the visitor ended the walk.
    if (!root || std::find(excluded.begin(), excluded.end(), id) != excluded.end())
        return true;
    Walk walk(excluded, visitor);
    return walk.walk(root, {}, id);
}
