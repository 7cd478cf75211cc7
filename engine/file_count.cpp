// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/file_count.h"

#include "engine/tree_walk.h"

namespace {

// Counts during the walk and passes the same events on to the estimate in the same order, so its
// entering and leaving of folders stay paired. Entering a folder or visiting a file answers false
// once a stop is requested.
class CountPass final : public TreeVisitor
{
public:
    CountPass(RunEvents& events, SpaceEstimate* estimate) : events_(events), estimate_(estimate) {}

    bool enter_folder(std::string_view name, const std::shared_ptr<const native::Folder>&) override
    {
        if (estimate_)
            estimate_->enter_folder(name);
        return !events_.stop_requested();
    }
    bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) override
    {
        // Whatever its kind, an entry handed over here counts as one.
        ++count;
        if (estimate_)
            estimate_->add_file(from, name, kind);
        return !events_.stop_requested();
    }
    bool leave_folder(const native::Folder&, const native::FolderInfo&) override
    {
        if (estimate_)
            estimate_->leave_folder();
        return true;
    }
    void cannot_read(FailedAction action, const std::filesystem::path& path, int error) override
    {
        // Nothing is returned to the walk from here; count_files finds the failure afterwards
        // through events.
        events_.fail(source_failure(action, path, error));
    }

    std::uint64_t count = 0;

private:
    RunEvents& events_;
    // Null when only the count is wanted, so each use tests it first.
    SpaceEstimate* estimate_;
};

} // namespace

std::optional<std::uint64_t> count_files(const std::vector<std::filesystem::path>& sources,
                                         std::span<const native::FolderId> excluded, RunEvents& events,
                                         const LeftOut* left_out, SpaceEstimate* estimate)
{
    CountPass counter(events, estimate);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Told the source's position in the list before the walk hands over anything from it.
        if (estimate)
            estimate->begin_source(i);
        // The walk's answer is not enough alone: a stop or a recorded failure also ends the count,
        // so a partial number is never returned. With no sources the result is 0, not none.
        if (!walk_tree(sources[i], excluded, counter, left_out) || events.stop_requested() ||
            events.failure())
            return std::nullopt;
    }
    return counter.count;
}
