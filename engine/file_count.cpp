// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/file_count.h"

#include "engine/tree_walk.h"

namespace {

class CountPass final : public TreeVisitor
{
public:
    explicit CountPass(RunEvents& events) : events_(events) {}

    bool enter_folder(std::string_view, const std::shared_ptr<const native::Folder>&) override
    {
        return !events_.stop_requested();
    }
    bool visit_file(const native::Folder&, const char*, native::EntryKind) override
    {
        ++count;
        return !events_.stop_requested();
    }
    bool leave_folder(const native::Folder&, const native::FolderInfo&) override { return true; }
    void cannot_read(FailedAction action, const std::filesystem::path& path, int error) override
    {
        events_.fail(source_failure(action, path, error));
    }

    std::uint64_t count = 0;

private:
    RunEvents& events_;
};

} // namespace

std::optional<std::uint64_t> count_files(const std::vector<std::filesystem::path>& sources,
                                         std::span<const native::FolderId> excluded, RunEvents& events)
{
    CountPass counter(events);
    for (const std::filesystem::path& source : sources) {
        if (!walk_tree(source, excluded, counter) || events.stop_requested() || events.failure())
            return std::nullopt;
    }
    return counter.count;
}
