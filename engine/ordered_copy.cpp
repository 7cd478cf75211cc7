// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ordered_copy.h"

#include "engine/ordered_pool.h"
#include "engine/tree_walk.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Files handed to the pool ahead of the events: enough to keep every thread busy through a folder's end
// or a slow receiver of the events, few enough that memory never grows with the tree.
constexpr std::size_t look_ahead = 256;

// One folder of a source as the copy goes through it, open on both sides; shared by the steps of its
// entries, which may be under way on several threads at once.
struct FolderCopy
{
    std::shared_ptr<const native::Folder> source;
    native::Folder target;
    fs::path source_path;
    fs::path target_path;
    // Set when the walk leaves the folder, read when the copy does.
    native::FolderInfo info;
    std::string index_key;
    // What the previous snapshot holds of the folder, for the walk to give each of its files; let go
    // once the walk is past its files.
    std::shared_ptr<const PreviousFolder> previous;
};

enum class StepKind
{
    enter_folder,
    copy_file,
    leave_folder,
    fail
};

// One step of the copy in the order of the walk. Only a file has work, which any thread may do; all else
// is done on the run's own thread when the step's turn comes, as are the events of every step.
struct Step
{
    StepKind kind = StepKind::copy_file;
    std::shared_ptr<FolderCopy> folder;
    std::shared_ptr<const PreviousFolder> previous;
    std::string name;
    native::EntryKind entry = native::EntryKind::file;
    // copy_file: how it went, once done.
    FileCopy made;
    // fail: what failed; copy_file: what went wrong where the copy threw.
    std::optional<Failure> failure;
    // Whether its copying event went out.
    bool announced = false;

    // The step's slot is filled again later: what it holds goes now.
    void release()
    {
        folder.reset();
        previous.reset();
        announced = false;
    }
};

// What each step does when its turn comes, on the run's own thread, and the work of a file on any thread.
class StepRunner
{
public:
    StepRunner(RunEvents& events, IncrementalCopy& incremental, unsigned copiers, std::uint64_t large_size,
               bool flush_each, bool stable_identities)
        : events_(events), incremental_(incremental), halt_(events.halt_token()), gate_(large_size)
    {
        for (unsigned i = 0; i < copiers; ++i) {
            copiers_.push_back(std::make_unique<native::FileCopier>());
            copiers_.back()->set_flush_each(flush_each);
            copiers_.back()->set_stable_identities(stable_identities);
            if (large_size != 0)
                copiers_.back()->set_large_file_gate(&gate_);
        }
    }

    /// Sends the copying event of a file, once; false once the run ended.
    bool announce(Step& step);
    /// Completes a step whose work is done: its events, its index records, its folder's metadata; false
    /// once the run ended.
    bool complete(Step& step);
    /// Copies the file of the step with the copier `worker`; threads may call it at once.
    void work(Step& step, unsigned worker);

    CopyOutcome outcome() const;

private:
    bool complete_file(Step& step);

    RunEvents& events_;
    IncrementalCopy& incremental_;
    std::stop_token halt_;
    // Shared by the copiers, which it outlives.
    native::LargeFileGate gate_;
    // One copier for each thread that copies; the last is the run's own.
    std::vector<std::unique_ptr<native::FileCopier>> copiers_;
    std::uint64_t copied_ = 0;
    std::uint64_t changing_ = 0;
    std::atomic<std::uint64_t> made_{0};
    // The full path of the file announced, its storage reused from file to file of one folder.
    fs::path file_path_;
    std::shared_ptr<FolderCopy> file_folder_;
};

CopyOutcome StepRunner::outcome() const
{
    CopyOutcome outcome{copied_, changing_, made_.load()};
    for (const auto& copier : copiers_)
        outcome.refused_extended_attributes =
            outcome.refused_extended_attributes || copier->refused_extended_attributes();
    return outcome;
}

bool StepRunner::announce(Step& step)
{
    if (step.kind != StepKind::copy_file || step.announced)
        return !events_.ended();
    if (file_folder_ != step.folder) {
        file_folder_ = step.folder;
        file_path_ = step.folder->source_path / "-";
    }
    native::replace_file_name(file_path_, step.name);
    BackupEvent copying{};
    copying.kind = BackupEventKind::copying;
    copying.name = step.name;
    copying.path = &file_path_;
    step.announced = events_.send(copying);
    return step.announced;
}

bool StepRunner::complete(Step& step)
{
    switch (step.kind) {
    case StepKind::enter_folder:
        incremental_.begin_records(std::move(step.folder->index_key));
        return !events_.stop_requested();
    case StepKind::copy_file:
        return complete_file(step);
    case StepKind::leave_folder: {
        const FolderCopy& folder = *step.folder;
        const native::CopyResult result =
            copiers_.back()->copy_folder(*folder.source, folder.info, folder.target);
        if (result.status == native::CopyStatus::failed) {
            events_.fail(result.at_target
                             ? snapshot_failure(FailedAction::copy, folder.target_path, result.error)
                             : source_failure(FailedAction::copy, folder.source_path, result.error));
            return false;
        }
        return true;
    }
    case StepKind::fail:
        events_.fail(std::move(*step.failure));
        return false;
    }
    return false;
}

bool StepRunner::complete_file(Step& step)
{
    if (step.failure) {
        events_.fail(std::move(*step.failure));
        return false;
    }
    const native::CopyResult& result = step.made.result;
    switch (result.status) {
    case native::CopyStatus::stopped:
        events_.copy_stopped();
        return false;
    case native::CopyStatus::failed:
        events_.fail(result.at_target
                         ? snapshot_failure(FailedAction::copy,
                                            step.folder->target_path / native::name_path(step.name),
                                            result.error)
                         : source_failure(FailedAction::copy, file_path_, result.error));
        return false;
    case native::CopyStatus::passed_over:
        // Gone since its folder was listed, or a link that the snapshot cannot hold: not copied, no failure.
        return !events_.stop_requested();
    case native::CopyStatus::done:
        break;
    }
    incremental_.record(step.name, step.made);
    if (result.kept_changing)
        ++changing_;
    ++copied_;
    BackupEvent copied{};
    copied.kind = BackupEventKind::copied;
    copied.count = copied_;
    return events_.send(copied);
}

void StepRunner::work(Step& step, unsigned worker)
{
    step.failure.reset();
    if (halt_.stop_requested()) {
        step.made = FileCopy{};
        step.made.result.status = native::CopyStatus::stopped;
        return;
    }
    const FolderCopy& folder = *step.folder;
    try {
        step.made = incremental_.copy(step.previous.get(), *folder.source, step.name.c_str(), step.entry,
                                      folder.target, halt_, *copiers_[worker]);
    } catch (const std::exception& exception) {
        // Only a failure to allocate gets here; on a thread of the pool it would end the program.
        step.made = FileCopy{};
        step.made.result.status = native::CopyStatus::failed;
        step.failure = unexpected_failure(exception.what());
    }
    if (step.made.result.status == native::CopyStatus::done)
        made_.fetch_add(1, std::memory_order_relaxed);
}

// Where the walk hands its steps, in its order, and takes them back done.
class StepQueue
{
public:
    virtual ~StepQueue() = default;
    /// The step to fill next, once there is room for it; null once the run ended.
    virtual Step* next_step() = 0;
    /// Hands in the step filled through next_step(); false once the run ended.
    virtual bool hand_in() = 0;
    /// Waits for every step handed in and completes it; false once the run ended.
    virtual bool take_all() = 0;
};

// One thread: each step is done and completed as it is handed in.
class OneByOne final : public StepQueue
{
public:
    OneByOne(StepRunner& runner, RunEvents& events) : runner_(runner), events_(events) {}

    Step* next_step() override { return events_.ended() ? nullptr : &step_; }
    bool hand_in() override
    {
        bool go = runner_.announce(step_);
        if (go && step_.kind == StepKind::copy_file)
            runner_.work(step_, 0);
        go = go && runner_.complete(step_);
        step_.release();
        return go && !events_.ended();
    }
    bool take_all() override { return !events_.ended(); }

private:
    StepRunner& runner_;
    RunEvents& events_;
    Step step_;
};

// Several threads: the pool copies files ahead of the events, which go out as the steps are taken back in
// the walk's order.
class Pooled final : public StepQueue
{
public:
    Pooled(StepRunner& runner, RunEvents& events, unsigned threads)
        : runner_(runner), events_(events),
          pool_(threads, look_ahead, [this](Step& step, unsigned worker) { runner_.work(step, worker); })
    {}

    Step* next_step() override { return drain(Wait::for_room) ? &pool_.next() : nullptr; }
    bool hand_in() override
    {
        // The files of one folder are a lane: creating them takes the lock of the folder they go into.
        const Step& step = pool_.next();
        pool_.hand_in(step.kind == StepKind::copy_file ? reinterpret_cast<std::uintptr_t>(step.folder.get())
                                                       : 0);
        return drain(Wait::for_nothing);
    }
    bool take_all() override { return drain(Wait::for_all); }

private:
    enum class Wait
    {
        for_nothing,
        for_room,
        for_all
    };

    bool drain(Wait wait);

    StepRunner& runner_;
    RunEvents& events_;
    OrderedPool<Step> pool_;
};

// Takes back the oldest steps in the walk's order: a file's copying event goes out as soon as it is the
// oldest, and each step is completed once done. It waits for the oldest only while `wait` asks for it:
// room for one more step, or every step. On the run's end nothing more starts.
bool Pooled::drain(Wait wait)
{
    while (!events_.ended() && !pool_.empty()) {
        Step& oldest = pool_.oldest();
        if (!runner_.announce(oldest))
            break;
        if (!pool_.oldest_done()) {
            const bool waits = wait == Wait::for_all || (wait == Wait::for_room && pool_.full());
            if (!waits)
                return true;
            if (!pool_.finish_oldest())
                break; // the pool is closed: the run ended
        }
        const bool go = runner_.complete(oldest);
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

// Mirrors the walk in the snapshot as steps: a target folder made for each folder entered, a copy of each
// file, and the folder's own metadata once all below it is written.
class CopyPass final : public TreeVisitor
{
public:
    CopyPass(StepQueue& queue, IncrementalCopy& incremental, const fs::path& source,
             native::Folder target_root, const fs::path& target_root_path)
        : queue_(queue), incremental_(incremental), source_path_(source), target_path_(target_root_path),
          target_root_(std::move(target_root))
    {}

    bool enter_folder(std::string_view name, const std::shared_ptr<const native::Folder>& folder) override;
    bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) override;
    bool leave_folder(const native::Folder& from, const native::FolderInfo& info) override;
    void cannot_read(FailedAction action, const fs::path& path, int error) override
    {
        fail(source_failure(action, path, error));
    }

private:
    void fail(Failure failure);

    StepQueue& queue_;
    IncrementalCopy& incremental_;
    fs::path source_path_;
    fs::path target_path_;
    native::Folder target_root_;
    // The folders entered and not left.
    std::vector<std::shared_ptr<FolderCopy>> folders_;
};

void CopyPass::fail(Failure failure)
{
    // In its place among the steps: a file before it that fails is the run's failure instead.
    if (Step* step = queue_.next_step()) {
        step->kind = StepKind::fail;
        step->failure = std::move(failure);
        queue_.hand_in();
    }
}

bool CopyPass::enter_folder(std::string_view name, const std::shared_ptr<const native::Folder>& source)
{
    auto folder = std::make_shared<FolderCopy>();
    folder->source = source;
    if (folders_.empty()) {
        folder->source_path = source_path_;
        folder->target_path = target_path_;
        folder->target = std::move(target_root_);
    } else {
        const FolderCopy& parent = *folders_.back();
        const fs::path component = native::name_path(name);
        folder->source_path = parent.source_path / component;
        folder->target_path = parent.target_path / component;
        int error = 0;
        folder->target = native::make_target_folder(parent.target, std::string(name).c_str(), error);
        if (!folder->target) {
            fail(snapshot_failure(FailedAction::make_folder, folder->target_path, error));
            return false;
        }
        // The parent's files all came before its sub-folders: its records go once their copies are done.
        folders_.back()->previous.reset();
    }
    IncrementalCopy::EnteredFolder entered =
        incremental_.enter_folder(folders_.empty() ? std::string_view() : name);
    folder->index_key = std::move(entered.key);
    folder->previous = std::move(entered.previous);
    folders_.push_back(folder);
    Step* step = queue_.next_step();
    if (!step)
        return false;
    step->kind = StepKind::enter_folder;
    step->folder = std::move(folder);
    return queue_.hand_in();
}

bool CopyPass::visit_file(const native::Folder&, const char* name, native::EntryKind kind)
{
    Step* step = queue_.next_step();
    if (!step)
        return false;
    step->kind = StepKind::copy_file;
    step->folder = folders_.back();
    step->previous = folders_.back()->previous;
    step->name.assign(name);
    step->entry = kind;
    return queue_.hand_in();
}

bool CopyPass::leave_folder(const native::Folder&, const native::FolderInfo& info)
{
    folders_.back()->info = info;
    Step* step = queue_.next_step();
    if (!step)
        return false;
    step->kind = StepKind::leave_folder;
    step->folder = std::move(folders_.back());
    folders_.pop_back();
    incremental_.leave_folder();
    return queue_.hand_in();
}

// Each source in plan order, into its own folder of the snapshot.
void copy_sources(const CopyPlan& plan, StepQueue& queue, IncrementalCopy& incremental, RunEvents& events)
{
    for (std::size_t i = 0; i < plan.sources.size(); ++i) {
        const fs::path target_path = plan.names[i].empty() ? plan.snapshot : plan.snapshot / plan.names[i];
        int error = 0;
        native::Folder target = native::make_target_root(target_path, error);
        if (!target) {
            // After the files of the sources before it.
            if (queue.take_all())
                events.fail(snapshot_failure(FailedAction::make_folder, target_path, error));
            return;
        }
        incremental.begin_source(i);
        CopyPass pass(queue, incremental, plan.sources[i], std::move(target), target_path);
        walk_tree(plan.sources[i], plan.excluded, pass, plan.left_out);
        if (!queue.take_all() || events.stop_requested())
            return;
    }
}

} // namespace

CopyOutcome copy_in_order(const CopyPlan& plan, IncrementalCopy& incremental, RunEvents& events)
{
    // A copier for each thread of the pool, and the last for the run's own.
    StepRunner runner(events, incremental, plan.threads <= 1 ? 1 : plan.threads + 1,
                      plan.threads <= 1 ? 0 : plan.one_at_a_time_above, plan.flush_each,
                      plan.stable_identities);
    // Caught here, with the pool's threads done, so that what they made is still counted.
    try {
        if (plan.threads <= 1) {
            OneByOne queue(runner, events);
            copy_sources(plan, queue, incremental, events);
        } else {
            Pooled queue(runner, events, plan.threads);
            copy_sources(plan, queue, incremental, events);
        }
    } catch (const std::exception& exception) {
        events.fail(unexpected_failure(exception.what()));
    } catch (...) {
        events.fail(unexpected_failure());
    }
    return runner.outcome();
}
