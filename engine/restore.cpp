// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/restore.h"

#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/native_copy.h"
#include "engine/ordered_pool.h"
#include "engine/restore_names.h"
#include "engine/run_events.h"
#include "engine/snapshot_folders.h"
#include "engine/snapshot_places.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Files handed to the threads ahead of the events, as the copy of a run does.
constexpr std::size_t look_ahead = 256;
// More threads than this gain nothing more on a disk and only contend for its folders' locks.
constexpr unsigned most_threads = 8;
// On a spinning disk, files larger than this are restored one at a time, so that long reads stay
// sequential.
constexpr std::uint64_t large_file_size = 8 << 20;
// How many names beside a different entry are tried: "(restaurado ...)", then " (2)" and on.
constexpr int most_names = 1000;

// `base` and `rest` below it, without a separator at the end for an empty `rest`.
fs::path joined(const fs::path& base, const fs::path& rest)
{
    return rest.empty() ? base : base / rest;
}

// One folder of the snapshot and the folder it is restored into, open on both sides; shared by the steps
// of its entries, which threads may work on at once.
struct RestoreFolder
{
    std::shared_ptr<const native::Folder> source;
    native::Folder target;
    fs::path source_path;
    fs::path target_path;
    // The snapshot folder as it was opened, whose bits, times and attributes a folder made here takes.
    native::FolderInfo info;
    bool made = false;
};

enum class StepKind
{
    file,
    leave_folder,
    fail
};

enum class FileEnd
{
    restored,
    renamed,
    unchanged,
    passed_over,
    stopped,
    failed
};

// One step of the restore in the walk's order; only a file has work, which any thread may do.
struct Step
{
    StepKind kind = StepKind::file;
    std::shared_ptr<RestoreFolder> folder;
    std::string name;
    std::string target_name;
    // file, once done: how it ended, under which name, and what failed.
    FileEnd end = FileEnd::restored;
    std::string made_name;
    std::optional<Failure> failure;
    bool announced = false;

    void release()
    {
        folder.reset();
        failure.reset();
        announced = false;
    }
};

// The failure of writing `name` into the folder restored to: the folder itself where it refuses any new
// entry, so that the words name what the user must change.
Failure target_failure(const RestoreFolder& folder, const std::string& name, int error)
{
    if (native::is_denied(error))
        return snapshot_failure(FailedAction::write, folder.target_path, error);
    return snapshot_failure(FailedAction::copy, folder.target_path / native::name_path(name), error);
}

// Restores the file of `step` into its folder, never over anything: each name in turn, its own first, is
// compared with what the snapshot holds; an identical entry ends it, a free name takes the copy, which
// appears there only whole.
void restore_file(Step& step, native::FileCopier& copier, const std::tm& when, const std::stop_token& halt)
{
    const RestoreFolder& folder = *step.folder;
    const auto failed = [&](bool at_target, const std::string& name, int error) {
        step.end = FileEnd::failed;
        step.failure = at_target ? target_failure(folder, name, error)
                                 : source_failure(FailedAction::copy,
                                                  folder.source_path / native::name_path(step.name), error);
    };
    int taken_again = 0;
    for (int number = 1; number <= most_names; ++number) {
        const std::string candidate =
            number == 1 ? step.target_name : restored_name(step.target_name, when, number - 1, false);
        int error = 0;
        bool at_target = false;
        const native::EntryMatch match = native::match_entry(*folder.source, step.name.c_str(), folder.target,
                                                             candidate.c_str(), halt, error, at_target);
        if (halt.stop_requested()) {
            step.end = FileEnd::stopped;
            return;
        }
        if (error != 0) {
            failed(at_target, candidate, error);
            return;
        }
        if (match == native::EntryMatch::same) {
            step.end = FileEnd::unchanged;
            step.made_name = candidate;
            return;
        }
        if (match != native::EntryMatch::missing)
            continue;
        const native::CopyResult result =
            copier.restore(*folder.source, step.name.c_str(), folder.target, candidate.c_str(), halt);
        switch (result.status) {
        case native::CopyStatus::stopped:
            step.end = FileEnd::stopped;
            return;
        case native::CopyStatus::passed_over:
            step.end = FileEnd::passed_over;
            return;
        case native::CopyStatus::done:
            step.end = number == 1 ? FileEnd::restored : FileEnd::renamed;
            step.made_name = candidate;
            return;
        case native::CopyStatus::failed:
            break;
        }
        // Something took the name since it was looked at: it is compared again.
        if (result.at_target && native::is_taken(result.error) && ++taken_again < most_names) {
            --number;
            continue;
        }
        failed(result.at_target, candidate, result.error);
        return;
    }
    failed(true, step.target_name, native::taken_error());
}

// The steps of the restore on their way through the threads and back in the walk's order: a file's
// copying event goes out when it is the oldest, its copied event once it is done, and a folder's metadata
// is given once everything before its end is done.
class Restorer
{
public:
    Restorer(RunEvents& events, RestoreOutcome& outcome, const std::tm& when, unsigned threads,
             bool one_large_file_at_a_time)
        : events_(events), outcome_(outcome), when_(when), halt_(events.halt_token()),
          one_large_file_at_a_time_(one_large_file_at_a_time),
          pool_(threads <= 1 ? 0 : threads, threads <= 1 ? 1 : look_ahead,
                [this](Step& step, unsigned worker) { work(step, worker); })
    {
        const unsigned copiers = threads <= 1 ? 1 : threads + 1;
        for (unsigned i = 0; i < copiers; ++i)
            copiers_.push_back(std::make_unique<native::FileCopier>());
    }
    ~Restorer() { pool_.close(); }

    /// Hands in the file `name` of `folder` to be restored as `target_name`; false once the restore ended.
    bool file(const std::shared_ptr<RestoreFolder>& folder, std::string_view name,
              std::string_view target_name)
    {
        Step* step = next();
        if (!step)
            return false;
        step->kind = StepKind::file;
        step->folder = folder;
        step->name.assign(name);
        step->target_name.assign(target_name);
        return hand_in(reinterpret_cast<std::uintptr_t>(folder.get()));
    }
    /// Hands in the end of `folder`, which then takes its metadata if it was made here.
    bool leave(std::shared_ptr<RestoreFolder> folder)
    {
        Step* step = next();
        if (!step)
            return false;
        step->kind = StepKind::leave_folder;
        step->folder = std::move(folder);
        return hand_in(0);
    }
    /// The restore fails with `failure` in its place among the steps: a file before it that fails is the
    /// restore's failure instead.
    void fail(Failure failure)
    {
        if (Step* step = next()) {
            step->kind = StepKind::fail;
            step->failure = std::move(failure);
            hand_in(0);
        }
    }
    /// Waits for every step handed in; false once the restore ended.
    bool finish() { return drain(Wait::for_all); }

    /// The run's own copier, for what the walk does itself.
    native::FileCopier& own_copier() { return *copiers_.back(); }

private:
    enum class Wait
    {
        for_nothing,
        for_room,
        for_all
    };

    Step* next() { return drain(Wait::for_room) ? &pool_.next() : nullptr; }
    bool hand_in(std::uintptr_t lane)
    {
        pool_.hand_in(lane);
        return drain(Wait::for_nothing);
    }
    bool drain(Wait wait);
    bool announce(Step& step);
    bool complete(Step& step);
    void work(Step& step, unsigned worker);

    RunEvents& events_;
    RestoreOutcome& outcome_;
    std::tm when_;
    std::stop_token halt_;
    bool one_large_file_at_a_time_;
    std::mutex large_file_;
    std::vector<std::unique_ptr<native::FileCopier>> copiers_;
    fs::path file_path_;
    std::uint64_t done_ = 0;
    // Last, so that its threads are done before anything they use goes.
    OrderedPool<Step> pool_;
};

bool Restorer::drain(Wait wait)
{
    while (!events_.ended() && !pool_.empty()) {
        Step& oldest = pool_.oldest();
        if (!announce(oldest))
            break;
        if (!pool_.oldest_done()) {
            const bool waits = wait == Wait::for_all || (wait == Wait::for_room && pool_.full());
            if (!waits)
                return true;
            if (!pool_.finish_oldest())
                break;
        }
        const bool go = complete(oldest);
        oldest.release();
        pool_.take_back();
        if (!go)
            break;
    }
    if (!events_.ended() && !pool_.full())
        return true;
    pool_.close();
    return false;
}

bool Restorer::announce(Step& step)
{
    if (step.kind != StepKind::file || step.announced)
        return !events_.ended();
    file_path_ = step.folder->source_path / native::name_path(step.name);
    BackupEvent copying{};
    copying.kind = BackupEventKind::copying;
    copying.name = step.name;
    copying.path = &file_path_;
    step.announced = events_.send(copying);
    return step.announced;
}

bool Restorer::complete(Step& step)
{
    switch (step.kind) {
    case StepKind::leave_folder: {
        const RestoreFolder& folder = *step.folder;
        if (!folder.made)
            return !events_.stop_requested();
        const native::CopyResult result =
            own_copier().copy_folder(*folder.source, folder.info, folder.target);
        if (result.status == native::CopyStatus::failed) {
            events_.fail(result.at_target
                             ? snapshot_failure(FailedAction::copy, folder.target_path, result.error)
                             : source_failure(FailedAction::copy, folder.source_path, result.error));
            return false;
        }
        return !events_.stop_requested();
    }
    case StepKind::fail:
        events_.fail(std::move(*step.failure));
        return false;
    case StepKind::file:
        break;
    }
    switch (step.end) {
    case FileEnd::stopped:
        events_.copy_stopped();
        return false;
    case FileEnd::failed:
        events_.fail(std::move(*step.failure));
        return false;
    case FileEnd::restored:
        ++outcome_.restored;
        break;
    case FileEnd::renamed:
        ++outcome_.renamed;
        if (outcome_.renamed_paths.size() < RestoreOutcome::max_renamed_paths)
            outcome_.renamed_paths.push_back(step.folder->target_path / native::name_path(step.made_name));
        break;
    case FileEnd::unchanged:
        ++outcome_.unchanged;
        break;
    case FileEnd::passed_over:
        ++outcome_.passed_over;
        break;
    }
    BackupEvent copied{};
    copied.kind = BackupEventKind::copied;
    copied.count = ++done_;
    return events_.send(copied);
}

void Restorer::work(Step& step, unsigned worker)
{
    step.failure.reset();
    step.made_name.clear();
    if (halt_.stop_requested()) {
        step.end = FileEnd::stopped;
        return;
    }
    try {
        native::EntryInfo info;
        const bool large = one_large_file_at_a_time_ &&
                           native::entry_info(*step.folder->source, step.name.c_str(), info) == 0 &&
                           info.type == native::EntryType::file && info.size > large_file_size;
        std::unique_lock<std::mutex> alone(large_file_, std::defer_lock);
        if (large)
            alone.lock();
        restore_file(step, *copiers_[worker], when_, halt_);
    } catch (const std::exception& exception) {
        // Only a failure to allocate gets here; on a thread of the pool it would end the program.
        step.end = FileEnd::failed;
        step.failure = unexpected_failure(exception.what());
    }
}

// The walk of the items through the snapshot, which makes or opens each folder they go into and hands
// their files to the Restorer in order.
class RestoreWalk
{
public:
    RestoreWalk(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot, const std::tm& when,
                RunEvents& events, RestoreOutcome& outcome)
        : catalogue_(catalogue), snapshot_(snapshot), when_(when), events_(events), outcome_(outcome),
          snapshot_path_(catalogue.path() / snapshot.name)
    {}

    /// Counts the files the items hold, reading the snapshot's folders; none when one cannot be read,
    /// which fails the restore.
    std::optional<std::uint64_t> count(const std::vector<RestoreItem>& items);
    /// Restores the items in order through `restorer`.
    void restore(const std::vector<RestoreItem>& items, Restorer& restorer);

private:
    bool count_folder(const native::Folder& folder, const fs::path& path, std::uint64_t& files);
    bool restore_item(const RestoreItem& item, Restorer& restorer);
    std::shared_ptr<RestoreFolder> open_target(const RestoreItem& item, native::Folder source_parent,
                                               const native::FolderInfo& source_info, Restorer& restorer,
                                               std::vector<std::shared_ptr<RestoreFolder>>& made);
    bool restore_folder(const std::shared_ptr<RestoreFolder>& parent, const std::string& name,
                        const std::string& target_name, Restorer& restorer);
    std::shared_ptr<RestoreFolder> target_folder(const RestoreFolder& parent, const std::string& name,
                                                 const std::string& target_name, Restorer& restorer);

    const SnapshotCatalogue& catalogue_;
    const CataloguedSnapshot& snapshot_;
    std::tm when_;
    RunEvents& events_;
    RestoreOutcome& outcome_;
    fs::path snapshot_path_;
};

bool RestoreWalk::count_folder(const native::Folder& folder, const fs::path& path, std::uint64_t& files)
{
    std::vector<std::string> folders;
    {
        native::PlainListing listing(folder);
        while (listing.next()) {
            if (listing.type() == native::EntryType::folder)
                folders.emplace_back(listing.name());
            else
                ++files;
        }
        if (listing.error() != 0) {
            events_.fail(source_failure(FailedAction::read_folder, path, listing.error()));
            return false;
        }
    }
    for (const std::string& name : folders) {
        if (events_.stop_requested())
            return false;
        native::FolderInfo info;
        int error = 0;
        const native::Folder child = native::open_source_folder(folder, name.c_str(), info, error);
        const fs::path child_path = path / native::name_path(name);
        if (!child) {
            events_.fail(source_failure(FailedAction::read_folder, child_path, error));
            return false;
        }
        if (!count_folder(child, child_path, files))
            return false;
    }
    return true;
}

std::optional<std::uint64_t> RestoreWalk::count(const std::vector<RestoreItem>& items)
{
    std::uint64_t files = 0;
    for (const RestoreItem& item : items) {
        const fs::path path = snapshot_path_ / item.inside;
        native::FolderInfo info;
        int error = 0;
        fs::path failed_at;
        const native::Folder parent =
            open_inside(catalogue_, snapshot_, item.inside.parent_path(), info, error, &failed_at);
        if (!parent) {
            events_.fail(source_failure(FailedAction::read_folder, joined(snapshot_path_, failed_at), error));
            return std::nullopt;
        }
        const std::string name = native::name_bytes(item.inside.filename());
        native::EntryInfo entry;
        if (const int failure = native::entry_info(parent, name.c_str(), entry)) {
            events_.fail(source_failure(FailedAction::copy, path, failure));
            return std::nullopt;
        }
        if (entry.type != native::EntryType::folder) {
            ++files;
            continue;
        }
        const native::Folder folder = native::open_source_folder(parent, name.c_str(), info, error);
        if (!folder) {
            events_.fail(source_failure(FailedAction::read_folder, path, error));
            return std::nullopt;
        }
        if (!count_folder(folder, path, files))
            return std::nullopt;
    }
    return files;
}

void RestoreWalk::restore(const std::vector<RestoreItem>& items, Restorer& restorer)
{
    for (const RestoreItem& item : items)
        if (!restore_item(item, restorer) || events_.stop_requested())
            return;
}

bool RestoreWalk::restore_item(const RestoreItem& item, Restorer& restorer)
{
    const fs::path parent_inside = item.inside.parent_path();
    native::FolderInfo parent_info;
    int error = 0;
    fs::path failed_at;
    native::Folder parent = open_inside(catalogue_, snapshot_, parent_inside, parent_info, error, &failed_at);
    if (!parent) {
        restorer.fail(source_failure(FailedAction::read_folder, joined(snapshot_path_, failed_at), error));
        return false;
    }
    std::vector<std::shared_ptr<RestoreFolder>> made;
    const std::shared_ptr<RestoreFolder> folder =
        open_target(item, std::move(parent), parent_info, restorer, made);
    if (!folder)
        return false;
    const std::string name = native::name_bytes(item.inside.filename());
    const std::string target_name = native::name_bytes(item.name);
    native::EntryInfo entry;
    if (const int failure = native::entry_info(*folder->source, name.c_str(), entry)) {
        restorer.fail(source_failure(FailedAction::copy, snapshot_path_ / item.inside, failure));
        return false;
    }
    const bool going = entry.type == native::EntryType::folder
                           ? restore_folder(folder, name, target_name, restorer)
                           : restorer.file(folder, name, target_name);
    if (!going)
        return false;
    // The folders made above the item take their metadata last, the innermost first.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (!restorer.leave(*it))
            return false;
    return true;
}

// Opens the folder the item goes into, making what is missing of it: the folders that mirror the
// snapshot's with those folders' metadata (given once the item is done), those above them plain.
std::shared_ptr<RestoreFolder> RestoreWalk::open_target(const RestoreItem& item, native::Folder source_parent,
                                                        const native::FolderInfo& source_info,
                                                        Restorer& restorer,
                                                        std::vector<std::shared_ptr<RestoreFolder>>& made)
{
    auto result = std::make_shared<RestoreFolder>();
    result->source = std::make_shared<const native::Folder>(std::move(source_parent));
    result->source_path = joined(snapshot_path_, item.inside.parent_path());
    result->target_path = item.folder;
    result->info = source_info;
    int error = 0;
    result->target = native::open_destination(item.folder, error);
    if (result->target)
        return result;
    if (!native::is_gone(error)) {
        restorer.fail(snapshot_failure(FailedAction::make_folder, item.folder, error));
        return nullptr;
    }
    // The mirrored folders, from the outermost: item.folder's last `mirrored` names.
    std::vector<fs::path> names;
    fs::path outer = item.folder;
    const fs::path parent_inside = item.inside.parent_path();
    const std::vector<fs::path> inside_folders(parent_inside.begin(), parent_inside.end());
    const std::size_t mirrored = std::min(item.mirrored, inside_folders.size());
    for (std::size_t i = 0; i < mirrored && outer.has_relative_path(); ++i) {
        names.insert(names.begin(), outer.filename());
        outer = outer.parent_path();
    }
    if (const int made_error = native::make_folders(outer)) {
        restorer.fail(snapshot_failure(FailedAction::make_folder, outer, made_error));
        return nullptr;
    }
    native::Folder current = native::open_destination(outer, error);
    if (!current) {
        restorer.fail(snapshot_failure(FailedAction::make_folder, outer, error));
        return nullptr;
    }
    fs::path current_path = outer;
    fs::path snapshot_folder;
    const std::size_t first_mirrored = inside_folders.size() - names.size();
    for (std::size_t i = 0; i < first_mirrored; ++i)
        snapshot_folder /= inside_folders[i];
    for (std::size_t i = 0; i < names.size(); ++i) {
        snapshot_folder /= inside_folders[first_mirrored + i];
        current_path /= names[i];
        const std::string name = native::name_bytes(names[i]);
        native::EntryStatus status;
        const int status_error = native::entry_status(current, name.c_str(), status);
        native::FolderInfo info;
        native::Folder next;
        bool made_here = false;
        if (status_error != 0 && native::is_gone(status_error)) {
            next = native::make_target_folder(current, name.c_str(), error);
            made_here = true;
        } else if (status_error == 0 && status.type == native::EntryType::folder) {
            next = native::open_source_folder(current, name.c_str(), info, error);
        } else {
            error = status_error != 0 ? status_error : native::taken_error();
        }
        if (!next) {
            restorer.fail(snapshot_failure(FailedAction::make_folder, current_path, error));
            return nullptr;
        }
        if (made_here) {
            ++outcome_.folders;
            auto folder = std::make_shared<RestoreFolder>();
            native::FolderInfo source_info_here;
            folder->source = std::make_shared<const native::Folder>(
                open_inside(catalogue_, snapshot_, snapshot_folder, source_info_here, error));
            if (!*folder->source) {
                restorer.fail(source_failure(FailedAction::read_folder,
                                             joined(snapshot_path_, snapshot_folder), error));
                return nullptr;
            }
            folder->info = source_info_here;
            folder->source_path = joined(snapshot_path_, snapshot_folder);
            folder->target_path = current_path;
            // A descriptor of its own for the metadata at the end; `next` goes on down.
            folder->target = native::open_destination(current_path, error);
            folder->made = static_cast<bool>(folder->target);
            made.push_back(std::move(folder));
        }
        current = std::move(next);
    }
    result->target = std::move(current);
    return result;
}

// Opens or makes the folder into which the snapshot's folder `name` of `parent` is restored, by the rule
// of names: its own name, or the first "(restaurado ...)" one, where no folder of its own stands.
std::shared_ptr<RestoreFolder> RestoreWalk::target_folder(const RestoreFolder& parent,
                                                          const std::string& name,
                                                          const std::string& target_name, Restorer& restorer)
{
    auto folder = std::make_shared<RestoreFolder>();
    const fs::path component = native::name_path(name);
    folder->source_path = parent.source_path / component;
    int error = 0;
    folder->source = std::make_shared<const native::Folder>(
        native::open_source_folder(*parent.source, name.c_str(), folder->info, error));
    if (!*folder->source) {
        restorer.fail(source_failure(FailedAction::read_folder, folder->source_path, error));
        return nullptr;
    }
    for (int number = 1; number <= most_names; ++number) {
        const std::string candidate =
            number == 1 ? target_name : restored_name(target_name, when_, number - 1, true);
        folder->target_path = parent.target_path / native::name_path(candidate);
        native::EntryStatus status;
        const int status_error = native::entry_status(parent.target, candidate.c_str(), status);
        if (status_error != 0 && native::is_gone(status_error)) {
            folder->target = native::make_target_folder(parent.target, candidate.c_str(), error);
            if (!folder->target) {
                restorer.fail(target_failure(parent, candidate, error));
                return nullptr;
            }
            folder->made = true;
            ++outcome_.folders;
            return folder;
        }
        if (status_error != 0) {
            restorer.fail(snapshot_failure(FailedAction::make_folder, folder->target_path, status_error));
            return nullptr;
        }
        if (status.type != native::EntryType::folder)
            continue;
        native::FolderInfo info;
        folder->target = native::open_source_folder(parent.target, candidate.c_str(), info, error);
        if (!folder->target) {
            restorer.fail(snapshot_failure(FailedAction::make_folder, folder->target_path, error));
            return nullptr;
        }
        return folder;
    }
    restorer.fail(snapshot_failure(FailedAction::make_folder,
                                   parent.target_path / native::name_path(target_name),
                                   native::taken_error()));
    return nullptr;
}

bool RestoreWalk::restore_folder(const std::shared_ptr<RestoreFolder>& parent, const std::string& name,
                                 const std::string& target_name, Restorer& restorer)
{
    const std::shared_ptr<RestoreFolder> folder = target_folder(*parent, name, target_name, restorer);
    if (!folder)
        return false;
    // Only the sub-folders wait for their turn; files are handed in as the listing gives them.
    std::vector<std::string> folders;
    {
        native::PlainListing listing(*folder->source);
        while (listing.next()) {
            const std::string_view entry = listing.name();
            if (listing.type() == native::EntryType::folder)
                folders.emplace_back(entry);
            else if (!restorer.file(folder, entry, entry))
                return false;
        }
        if (listing.error() != 0) {
            restorer.fail(source_failure(FailedAction::read_folder, folder->source_path, listing.error()));
            return false;
        }
    }
    for (const std::string& child : folders)
        if (!restore_folder(folder, child, child, restorer))
            return false;
    return restorer.leave(folder);
}

// The failure for a snapshot that the catalogue does not hold: the system's own reason where it has one.
Failure missing_snapshot(const SnapshotCatalogue& catalogue, const std::string& name)
{
    native::FolderInfo info;
    int error = 0;
    const native::Folder folder = native::open_source_folder(catalogue.folder(), name.c_str(), info, error);
    if (folder)
        error = native::replaced_error();
    return source_failure(FailedAction::read_folder, catalogue.path() / name, error);
}

void perform(const RestoreOptions& options, RunEvents& events, RestoreOutcome& outcome)
{
    SnapshotCatalogue catalogue;
    if (const int error = catalogue.open(options.destination, false)) {
        events.fail(source_failure(FailedAction::read_folder, options.destination, error));
        return;
    }
    // Where the destination cannot be locked at all, the restore goes on without the lock, as a run does.
    int lock_error = 0;
    const DestinationLock lock = catalogue.lock(LockMode::shared, events.stop_token(), lock_error);
    if (events.stop_requested())
        return;
    catalogue.read();
    const CataloguedSnapshot* snapshot =
        is_snapshot_name(options.snapshot) ? find_snapshot(catalogue, options.snapshot) : nullptr;
    if (!snapshot) {
        events.fail(missing_snapshot(catalogue, options.snapshot));
        return;
    }
    const std::tm when = snapshot->time.value_or(local_now());
    RestoreWalk walk(catalogue, *snapshot, when, events, outcome);
    const std::optional<std::uint64_t> files = walk.count(options.items);
    if (!files)
        return;
    BackupEvent counted{};
    counted.kind = BackupEventKind::counted;
    counted.count = *files;
    if (!events.send(counted))
        return;
    const unsigned threads = options.threads != 0
                                 ? options.threads
                                 : std::clamp(std::thread::hardware_concurrency(), 1u, most_threads);
    // A spinning disk gains from many small files read at once, but a long read is best left alone.
    const auto rotational = [](const fs::path& path) {
        return native::disk_kind(path) == native::DiskKind::rotational;
    };
    const bool one_large_file_at_a_time =
        threads > 1 && (rotational(catalogue.path() / snapshot->name) ||
                        (!options.items.empty() && rotational(options.items.front().folder)));
    {
        Restorer restorer(events, outcome, when, threads, one_large_file_at_a_time);
        walk.restore(options.items, restorer);
        if (!restorer.finish() || events.ended() || events.stop_requested())
            return;
    }
    static const fs::path nowhere;
    BackupEvent finished{};
    finished.kind = BackupEventKind::finished;
    finished.count = outcome.restored + outcome.renamed + outcome.unchanged + outcome.passed_over;
    finished.path = options.items.empty() ? &nowhere : &options.items.front().folder;
    events.finish(finished);
}

} // namespace

RestoreOutcome run_restore(const RestoreOptions& options, const BackupSink& sink, std::stop_token stop)
{
    RunEvents events(sink, std::move(stop));
    RestoreOutcome outcome;
    try {
        perform(options, events, outcome);
    } catch (const std::exception& exception) {
        events.fail(unexpected_failure(exception.what()));
    } catch (...) {
        events.fail(unexpected_failure());
    }
    outcome.finished = events.finished();
    outcome.stopped = events.stopped();
    outcome.failure = events.failure();
    try {
        events.send_failed();
    } catch (...) {
        // Only a failure to allocate gets here, with nobody left to tell.
    }
    return outcome;
}
