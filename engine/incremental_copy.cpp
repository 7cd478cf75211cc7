// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/incremental_copy.h"

#include "engine/clock.h"

#include <chrono>

namespace {

namespace fs = std::filesystem;

// A file changed this shortly before it was looked at may change again within the same tick of the clock
// that stamps it, unseen by its times: it is not recorded, so the next run copies it in full.
constexpr std::int64_t settle_ns = 1'000'000'000;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system_now().time_since_epoch()).count();
}

bool same_source(const native::FileState& a, const native::FileState& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
           a.changed_ns == b.changed_ns && a.mode == b.mode;
}

// Whether the earlier snapshot's copy, as it stands, is still the file its run left there, by its identity,
// size and modification time (its owner and change time are the copier's to look at).
bool is_recorded_copy(const native::FileState& copy, const FileRecord& earlier)
{
    return copy.device == earlier.copy_device && copy.inode == earlier.copy_inode &&
           copy.size == earlier.copy_size && copy.modified_ns == earlier.copy_modified_ns;
}

// `ns` in whole steps of `resolution` nanoseconds, rounded down.
std::int64_t in_steps(std::int64_t ns, std::int64_t resolution)
{
    const std::int64_t steps = ns / resolution;
    return ns % resolution < 0 ? steps - 1 : steps;
}

} // namespace

bool IncrementalCopy::records_from_destination() const
{
    return destination_.kind != native::DestinationKind::local || destination_.time_resolution_ns > 1;
}

std::optional<FileRecord> IncrementalCopy::record_as_destination_holds(const native::FileState& source,
                                                                       const native::Folder& to,
                                                                       const char* name) const
{
    native::FileState copy;
    if (!native::file_state(to, name, false, copy) || copy.size != source.size)
        return std::nullopt;
    if (copy.modified_ns != source.modified_ns)
        dropped_nanoseconds_.store(true, std::memory_order_relaxed);
    // A destination that did not keep the time it was given cannot tell an edited copy by it.
    const std::int64_t resolution = destination_.time_resolution_ns;
    if (in_steps(copy.modified_ns, resolution) != in_steps(source.modified_ns, resolution))
        return std::nullopt;
    return FileRecord::of(source, copy);
}

bool IncrementalCopy::copy_is_intact(const FileRecord& earlier, const native::FileState& copy) const
{
    const std::int64_t resolution = destination_.time_resolution_ns;
    return copy.size == earlier.copy_size &&
           in_steps(copy.modified_ns, resolution) == in_steps(earlier.copy_modified_ns, resolution);
}

bool IncrementalCopy::expected_copy(const native::Folder& previous, const char* name,
                                    const FileRecord& earlier, const native::FileState& source,
                                    native::FileState& expected) const
{
    if (!records_from_destination()) {
        expected = earlier.copy();
        return true;
    }
    return native::file_state(previous, name, false, expected) && copy_is_intact(earlier, expected) &&
           expected.mode == source.mode;
}

void IncrementalCopy::begin(const SnapshotCatalogue& catalogue, std::string_view own_name,
                            const std::vector<fs::path>& sources, const std::vector<fs::path>& names,
                            std::vector<native::FolderId>& excluded)
{
    catalogue_ = &catalogue;
    destination_ = catalogue.destination();
    previous_ = find_previous_snapshots(catalogue, own_name, sources);
    int error = 0;
    index_folder_ = catalogue.make_index_folder(made_folder_, error);
    if (!index_folder_)
        return;
    // Neither the user's folder of indexes nor the one that holds every user's is copied.
    native::EntryStatus status;
    if (native::folder_status(index_folder_, status) == 0)
        excluded.push_back(status.id);
    if (native::entry_status(catalogue.folder(), index_folder_name, status) == 0 &&
        status.type == native::EntryType::folder)
        excluded.push_back(status.id);
    index_.emplace();
    if (!index_->open(index_folder_, std::string(own_name).c_str())) {
        index_.reset();
        return;
    }
    indexing_ = true;
    for (std::size_t i = 0; i < sources.size(); ++i)
        numbers_.push_back(index_->add_source(source_key(sources[i]), names[i]));
}

IncrementalCopy::~IncrementalCopy()
{
    index_.reset();
    index_folder_ = {};
    if (made_folder_ && catalogue_)
        catalogue_->remove_index_folder_if_empty();
}

void IncrementalCopy::begin_source(std::size_t index)
{
    base_ = index < previous_.size() && previous_[index] ? &*previous_[index] : nullptr;
    number_ = index < numbers_.size() ? numbers_[index] : 0;
    levels_.clear();
    relative_.clear();
}

IncrementalCopy::EnteredFolder IncrementalCopy::enter_folder(std::string_view name)
{
    Level level;
    level.relative_size = relative_.size();
    native::FolderInfo info;
    int error = 0;
    if (levels_.empty()) {
        if (base_)
            level.previous = base_->folder;
    } else {
        if (!relative_.empty())
            relative_ += '/';
        relative_.append(name);
        if (const Level& parent = levels_.back(); parent.previous && *parent.previous)
            level.previous = std::make_shared<const native::Folder>(
                native::open_source_folder(*parent.previous, std::string(name).c_str(), info, error));
    }
    EnteredFolder entered;
    entered.key = folder_key(number_, relative_);
    if (level.previous && *level.previous) {
        // The records go with the folder's copies and are freed with the last of them.
        auto previous = std::make_shared<PreviousFolder>();
        previous->folder = level.previous;
        if (base_->index->load(folder_key(base_->number, relative_), previous->records))
            entered.previous = std::move(previous);
    }
    levels_.push_back(std::move(level));
    return entered;
}

void IncrementalCopy::leave_folder()
{
    if (levels_.empty())
        return;
    relative_.resize(levels_.back().relative_size);
    levels_.pop_back();
}

void IncrementalCopy::begin_records(std::string key)
{
    if (index_)
        index_->begin_folder(std::move(key));
}

void IncrementalCopy::record(std::string_view name, const FileCopy& copy)
{
    if (copy.cloned)
        ++cloned;
    if (copy.linked)
        ++linked;
    if (copy.refused)
        ++refused;
    if (index_ && copy.record)
        index_->add(name, *copy.record);
}

FileCopy IncrementalCopy::copy(const PreviousFolder* previous, const native::Folder& from, const char* name,
                               native::EntryKind kind, const native::Folder& to, std::stop_token stop,
                               native::FileCopier& copier) const
{
    FileCopy made;
    const bool regular = kind == native::EntryKind::file;
    native::FileState source;
    bool known = false;
    bool base = false;
    if (regular && previous) {
        const std::optional<FileRecord> earlier = previous->records.find(name);
        known = earlier && native::file_state(from, name, true, source);
        // The copier takes the previous copy only while it is what that run made, looked at once.
        native::FileState expected;
        if (known && same_source(earlier->source, source) &&
            expected_copy(*previous->folder, name, *earlier, source, expected)) {
            native::FileState reused;
            int error = 0;
            switch (copier.reuse(*previous->folder, expected, from, source, name, to, stop, reused, error)) {
            case native::ReuseStatus::cloned:
                made.cloned = true;
                made.record = FileRecord::of(earlier->source, reused);
                return made;
            case native::ReuseStatus::linked:
                made.linked = true;
                made.record = FileRecord::of(earlier->source, reused);
                return made;
            case native::ReuseStatus::failed:
                made.result = {native::CopyStatus::failed, error, true};
                return made;
            case native::ReuseStatus::refused:
                made.refused = true;
                break;
            case native::ReuseStatus::declined:
                break;
            }
        } else if (known && source.size >= native::changed_blocks_size) {
            // Nor is a copy edited in place, or another file put in its place, the base of a changed one.
            native::FileState copy;
            base = native::file_state(*previous->folder, name, false, copy) &&
                   copy_is_intact(*earlier, copy) &&
                   (records_from_destination() || is_recorded_copy(copy, *earlier));
        }
    }
    // Where the copy does not tell what it copied, the state is read before it: a state read after could
    // be newer than the copy.
    if (regular && indexing_ && !known && !native::copy_reports_state)
        known = native::file_state(from, name, true, source);
    const std::int64_t now = now_ns();
    std::optional<native::CopyResult> blocks;
    if (base)
        blocks = copier.copy_changed_blocks(*previous->folder, from, name, to, stop);
    made.result = blocks ? *blocks : copier.copy(from, name, kind, to, stop);
    const native::CopyResult& result = made.result;
    if (result.status != native::CopyStatus::done || !indexing_ || !regular || result.kept_changing)
        return made;
    if (result.copied) {
        if (result.copied->changed_ns >= now - settle_ns)
            return made;
        if (records_from_destination())
            made.record = record_as_destination_holds(*result.copied, to, name);
        else if (result.copy)
            made.record = FileRecord::of(*result.copied, *result.copy);
        return made;
    }
    if (known && source.changed_ns < now - settle_ns && records_from_destination()) {
        made.record = record_as_destination_holds(source, to, name);
        return made;
    }
    native::FileState copy;
    if (known && source.changed_ns < now - settle_ns && native::file_state(to, name, false, copy))
        made.record = FileRecord::of(source, copy);
    return made;
}

void IncrementalCopy::finish(const native::Folder& snapshot)
{
    // The run flushed its files just before; the index must not reach the disk ahead of them.
    if (index_ && native::flush_to_disk(snapshot) == 0)
        index_->finish();
    index_.reset();
    indexing_ = false;
    made_folder_ = false;
    // An index whose snapshot folder is gone serves nobody.
    if (catalogue_)
        catalogue_->remove_orphan_indexes();
}
