#include "engine/snapshot.h"

#include "engine/clock.h"
#include "engine/incremental_copy.h"
#include "engine/native_copy.h"
#include "engine/ordered_pool.h"
#include "engine/snapshot_folders.h"
#include "engine/target_names.h"
#include "engine/tree_walk.h"
#include "engine/utf8_text.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

std::string failure_text(std::string_view what, const fs::path& path, int error)
{
    return std::string(what) + " \"" + native::path_text(path) + "\": " + native::error_text(error);
}

std::string folder_failure(const fs::path& path, int error)
{
    return failure_text("No se pudo crear la carpeta", path, error);
}

std::string reading_failure(const fs::path& path, int error)
{
    return failure_text("No se pudo copiar", path, error);
}

std::string writing_failure(const fs::path& path, int error)
{
    return failure_text("No se pudo escribir", path, error);
}

BackupEvent event(BackupEventKind kind, std::uint64_t count = 0)
{
    BackupEvent made{};
    made.kind = kind;
    made.count = count;
    return made;
}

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

// One step of the copy in the order of the walk. The pool's threads copy the files; everything else is
// done on the run's own thread when the step's turn comes, as are the events of every step.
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
    std::string failure;
};

// More threads than this gain nothing more on a disk and only contend for its folders' locks.
constexpr unsigned max_threads = 8;

// The number of threads that a run without its own takes in place of the disks' answer; 0 for none.
std::atomic<unsigned> fixed_threads{0};

// Files handed to the pool ahead of the events: enough to keep every thread busy through a folder's end
// or a slow receiver of the events, few enough that memory never grows with the tree.
constexpr std::size_t look_ahead = 256;

class Run
{
public:
    Run(const BackupSink& events, std::stop_token stop)
        : events_(events), stop_(std::move(stop)), halt_on_stop_(stop_, Halt{&halt_})
    {}

    void perform(const BackupOptions& options);
    /// Leaves the snapshot folder as the run's end has it, and sends the failure if there was one.
    void conclude();
    /// Sends the event unless the run was stopped; false once it is.
    bool send(const BackupEvent& event);
    /// Ends the run with a failure; the failed event goes out once the snapshot folder says so.
    void fail(const std::string& text);
    bool stop_requested();

    /// The step to fill next, once there is room for it; null when the run ended meanwhile.
    Step* next_step();
    /// Hands in the step filled through next_step() and takes back the steps that are done; false once
    /// the run ended.
    bool hand_in();
    /// Waits for every step handed in and takes them back; false once the run ended.
    bool take_all();

    IncrementalCopy incremental;

private:
    // The copy's own stop: asked for the run's stop, and on a failure or a departed receiver, so that
    // the threads still copying end within a chunk.
    struct Halt
    {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };

    bool ended() const { return ended_ || stopped_ || failure_.has_value(); }
    void halt();
    void work(Step& step, unsigned worker);
    // Takes back the oldest step: sends its copying event first, then waits for it when `wait`, and
    // completes it; `taken` says whether it was.
    bool take_oldest(bool wait, bool& taken);
    bool complete(Step& step);
    bool complete_file(Step& step);
    bool finish();

    const BackupSink& events_;
    std::stop_token stop_;
    std::stop_source halt_;
    std::stop_callback<Halt> halt_on_stop_;
    bool stopped_ = false;
    bool ended_ = false;
    std::optional<std::string> failure_;
    NewSnapshot snapshot_;
    bool marked_ = false;
    std::uint64_t copied_ = 0;
    std::uint64_t changing_ = 0;
    // Files made by the pool, also those done after the first failure.
    std::atomic<std::uint64_t> made_{0};
    // One copier for each thread of the pool and the last for the run's own.
    std::vector<std::unique_ptr<native::FileCopier>> copiers_;
    bool one_by_one_ = true;
    std::optional<OrderedPool<Step>> pool_;
    // Whether the copying event of the oldest step went out.
    bool announced_ = false;
    // The full path of the file copied, its storage reused from file to file of one folder.
    fs::path file_path_;
    std::shared_ptr<FolderCopy> file_folder_;
};

class CountPass final : public TreeVisitor
{
public:
    explicit CountPass(Run& run) : run_(run) {}

    bool enter_folder(std::string_view, const std::shared_ptr<const native::Folder>&) override
    {
        return !run_.stop_requested();
    }
    bool visit_file(const native::Folder&, const char*, native::EntryKind) override
    {
        ++count;
        return !run_.stop_requested();
    }
    bool leave_folder(const native::Folder&, const native::FolderInfo&) override { return true; }
    void cannot_read(const fs::path& path, int error) override
    {
        run_.fail(failure_text("No se pudo leer la carpeta", path, error));
    }

    std::uint64_t count = 0;

private:
    Run& run_;
};

// Mirrors the walk in the snapshot as steps for the run: a target folder made for each folder entered, a
// copy of each file, and the folder's own metadata once all below it is written.
class CopyPass final : public TreeVisitor
{
public:
    CopyPass(Run& run, const fs::path& source, native::Folder target_root, const fs::path& target_root_path)
        : run_(run), source_path_(source), target_path_(target_root_path),
          target_root_(std::move(target_root))
    {}

    bool enter_folder(std::string_view name, const std::shared_ptr<const native::Folder>& folder) override;
    bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) override;
    bool leave_folder(const native::Folder& from, const native::FolderInfo& info) override;
    void cannot_read(const fs::path& path, int error) override
    {
        fail(failure_text("No se pudo leer la carpeta", path, error));
    }

private:
    void fail(std::string text);

    Run& run_;
    fs::path source_path_;
    fs::path target_path_;
    native::Folder target_root_;
    // The folders entered and not left.
    std::vector<std::shared_ptr<FolderCopy>> folders_;
};

void CopyPass::fail(std::string text)
{
    // In its place among the steps: a file before it that fails is the run's failure instead.
    if (Step* step = run_.next_step()) {
        step->kind = StepKind::fail;
        step->failure = std::move(text);
        run_.hand_in();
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
            fail(folder_failure(folder->target_path, error));
            return false;
        }
        // The parent's files all came before its sub-folders: its records go once their copies are done.
        folders_.back()->previous.reset();
    }
    IncrementalCopy::EnteredFolder entered =
        run_.incremental.enter_folder(folders_.empty() ? std::string_view() : name);
    folder->index_key = std::move(entered.key);
    folder->previous = std::move(entered.previous);
    folders_.push_back(folder);
    Step* step = run_.next_step();
    if (!step)
        return false;
    step->kind = StepKind::enter_folder;
    step->folder = std::move(folder);
    return run_.hand_in();
}

bool CopyPass::visit_file(const native::Folder&, const char* name, native::EntryKind kind)
{
    Step* step = run_.next_step();
    if (!step)
        return false;
    step->kind = StepKind::copy_file;
    step->folder = folders_.back();
    step->previous = folders_.back()->previous;
    step->name.assign(name);
    step->entry = kind;
    return run_.hand_in();
}

bool CopyPass::leave_folder(const native::Folder&, const native::FolderInfo& info)
{
    folders_.back()->info = info;
    Step* step = run_.next_step();
    if (!step)
        return false;
    step->kind = StepKind::leave_folder;
    step->folder = std::move(folders_.back());
    folders_.pop_back();
    run_.incremental.leave_folder();
    return run_.hand_in();
}

Step* Run::next_step()
{
    bool taken = true;
    while (!ended() && pool_->full() && take_oldest(true, taken)) {
    }
    return ended() ? nullptr : &pool_->next();
}

bool Run::hand_in()
{
    // The files of one folder are a lane: creating them takes the lock of the folder they go into.
    const Step& step = pool_->next();
    pool_->hand_in(step.kind == StepKind::copy_file ? reinterpret_cast<std::uintptr_t>(step.folder.get())
                                                    : 0);
    // One by one, each step is done at once; with the pool, those already done are taken back.
    bool taken = true;
    while (!ended() && !pool_->empty() && taken && take_oldest(one_by_one_, taken)) {
    }
    return !ended();
}

bool Run::take_all()
{
    bool taken = true;
    while (!ended() && !pool_->empty() && take_oldest(true, taken)) {
    }
    return !ended();
}

bool Run::take_oldest(bool wait, bool& taken)
{
    taken = false;
    Step& step = pool_->oldest();
    if (step.kind == StepKind::copy_file && !announced_) {
        if (file_folder_ != step.folder) {
            file_folder_ = step.folder;
            file_path_ = step.folder->source_path / "-";
        }
        native::replace_file_name(file_path_, step.name);
        BackupEvent copying = event(BackupEventKind::copying);
        copying.name = step.name;
        copying.path = &file_path_;
        if (!send(copying))
            return false;
        announced_ = true;
    }
    if (!pool_->oldest_done() && (!wait || !pool_->finish_oldest()))
        return !ended();
    const bool go = complete(step);
    step.folder.reset();
    step.previous.reset();
    pool_->take_back();
    announced_ = false;
    taken = true;
    return go && !ended();
}

bool Run::complete(Step& step)
{
    switch (step.kind) {
    case StepKind::enter_folder:
        incremental.begin_records(std::move(step.folder->index_key));
        return !stop_requested();
    case StepKind::copy_file:
        return complete_file(step);
    case StepKind::leave_folder: {
        const FolderCopy& folder = *step.folder;
        const native::CopyResult result =
            copiers_.back()->copy_folder(*folder.source, folder.info, folder.target);
        if (result.status == native::CopyStatus::failed) {
            fail(result.at_target ? writing_failure(folder.target_path, result.error)
                                  : reading_failure(folder.source_path, result.error));
            return false;
        }
        return true;
    }
    case StepKind::fail:
        fail(step.failure);
        return false;
    }
    return false;
}

bool Run::complete_file(Step& step)
{
    if (!step.failure.empty()) {
        fail(step.failure);
        return false;
    }
    const native::CopyResult& result = step.made.result;
    switch (result.status) {
    case native::CopyStatus::stopped:
        stopped_ = true;
        halt();
        return false;
    case native::CopyStatus::failed:
        fail(result.at_target
                 ? writing_failure(step.folder->target_path / native::name_path(step.name), result.error)
                 : reading_failure(file_path_, result.error));
        return false;
    case native::CopyStatus::passed_over:
        // Gone since its folder was listed, or a link that the snapshot cannot hold: not copied, no failure.
        return !stop_requested();
    case native::CopyStatus::done:
        break;
    }
    incremental.record(step.name, step.made);
    if (result.kept_changing)
        ++changing_;
    ++copied_;
    return send(event(BackupEventKind::copied, copied_));
}

// Only files have work on a thread: the other steps are handed in with none.
void Run::work(Step& step, unsigned worker)
{
    step.failure.clear();
    if (halt_.stop_requested()) {
        step.made = FileCopy{};
        step.made.result.status = native::CopyStatus::stopped;
        return;
    }
    const FolderCopy& folder = *step.folder;
    try {
        step.made = incremental.copy(step.previous.get(), *folder.source, step.name.c_str(), step.entry,
                                     folder.target, halt_.get_token(), *copiers_[worker]);
    } catch (const std::exception& exception) {
        // Only a failure to allocate gets here; on a thread of the pool it would end the program.
        step.made = FileCopy{};
        step.made.result.status = native::CopyStatus::failed;
        step.failure = std::string("Error inesperado: ") + exception.what();
    }
    if (step.made.result.status == native::CopyStatus::done)
        made_.fetch_add(1, std::memory_order_relaxed);
}

void Run::halt()
{
    halt_.request_stop();
    if (pool_)
        pool_->close();
}

bool Run::stop_requested()
{
    if (!stopped_ && stop_.stop_requested()) {
        stopped_ = true;
        halt();
    }
    return stopped_;
}

bool Run::send(const BackupEvent& event)
{
    if (ended_ || failure_ || stop_requested())
        return false;
    if (events_ && !events_(event)) {
        stopped_ = true;
        halt();
    }
    return !stopped_;
}

void Run::fail(const std::string& text)
{
    if (!failure_ && !ended_)
        failure_ = text;
    halt();
}

void Run::perform(const BackupOptions& options)
{
    snapshot_ = make_snapshot_folder(options.destination, stop_);
    if (!snapshot_.folder) {
        if (snapshot_.error != 0)
            fail(folder_failure(snapshot_.path, snapshot_.error));
        return;
    }
    if (const int error = native::write_small_file(snapshot_.folder, unfinished_marker, unfinished_text())) {
        fail(writing_failure(snapshot_.path / unfinished_marker, error));
        return;
    }
    marked_ = true;
    std::vector<native::FolderId> excluded = snapshot_folder_ids(options.destination);
    excluded.push_back(snapshot_.id);
    // The marker's name is taken in the snapshot folder, as a source's name would be.
    const std::vector<fs::path> names = target_names(options.sources, {fs::path(unfinished_marker)});
    incremental.begin(options.destination, snapshot_.path, options.sources, names, excluded);

    // The counting pass also finds a missing or unreadable source before anything is copied.
    CountPass counter(*this);
    for (const fs::path& source : options.sources) {
        if (!walk_tree(source, excluded, counter) || stop_requested() || failure_)
            return;
    }
    if (!send(event(BackupEventKind::counted, counter.count)))
        return;

    const unsigned threads = copy_threads(options);
    one_by_one_ = threads <= 1;
    const unsigned workers = one_by_one_ ? 0 : threads;
    for (unsigned i = 0; i <= workers; ++i)
        copiers_.push_back(std::make_unique<native::FileCopier>());
    pool_.emplace(workers, one_by_one_ ? 1 : look_ahead,
                  [this](Step& step, unsigned worker) { work(step, worker); });
    for (std::size_t i = 0; i < options.sources.size(); ++i) {
        const fs::path target_path = names[i].empty() ? snapshot_.path : snapshot_.path / names[i];
        int error = 0;
        native::Folder target = native::make_target_root(target_path, error);
        if (!target) {
            // After the files of the sources before it.
            if (take_all())
                fail(folder_failure(target_path, error));
            return;
        }
        incremental.begin_source(i);
        CopyPass pass(*this, options.sources[i], std::move(target), target_path);
        walk_tree(options.sources[i], excluded, pass);
        if (!take_all() || stop_requested())
            return;
    }
    pool_.reset();
    if (!finish())
        return;
    BackupEvent finished = event(BackupEventKind::finished, copied_);
    finished.changing = changing_;
    finished.path = &snapshot_.path;
    if (send(finished))
        ended_ = true;
}

// Everything of the run goes to the disk before the marker goes: a snapshot without it is whole.
bool Run::finish()
{
    if (const int error = native::flush_to_disk(snapshot_.folder)) {
        fail(writing_failure(snapshot_.path, error));
        return false;
    }
    // With the files on the disk, the index makes the snapshot a base for the next run.
    incremental.finish(snapshot_.folder);
    if (const int error = native::remove_file(snapshot_.folder, unfinished_marker)) {
        fail(writing_failure(snapshot_.path / unfinished_marker, error));
        return false;
    }
    marked_ = false;
    return true;
}

void Run::conclude()
{
    // Nothing is written into the snapshot any more.
    pool_.reset();
    if (ended_ || (!failure_ && !stopped_))
        return;
    if (snapshot_.folder && failure_ && copied_ == 0 && made_.load() == 0) {
        // Nothing of the user's is in it: a failed run leaves no snapshot folder behind.
        snapshot_.folder = {};
        std::error_code error;
        fs::remove_all(snapshot_.path, error);
    } else if (snapshot_.folder && marked_) {
        const std::string reason = failure_ ? *failure_ : "la copia se detuvo antes de terminar.";
        native::write_small_file(snapshot_.folder, unfinished_marker, unfinished_text(reason, local_now()));
    }
    if (!failure_ || stopped_)
        return;
    ended_ = true;
    try {
        BackupEvent failed = event(BackupEventKind::failed);
        failed.text = *failure_;
        if (events_)
            events_(failed);
    } catch (...) {
        // The receiver itself failed: there is nobody left to tell.
    }
}

} // namespace

void run_backup(const BackupOptions& options, const BackupSink& events, std::stop_token stop)
{
    Run run(events, std::move(stop));
    try {
        run.perform(options);
    } catch (const std::exception& exception) {
        run.fail(std::string("Error inesperado: ") + exception.what());
    } catch (...) {
        run.fail("Error inesperado");
    }
    try {
        run.conclude();
    } catch (...) {
        // Only a failure to allocate gets here, with nobody left to tell.
    }
}

unsigned copy_threads(const BackupOptions& options)
{
    if (options.threads != 0)
        return options.threads;
    if (const unsigned fixed = fixed_threads.load())
        return fixed;
    // A spinning disk seeks between files read or written at once, and is slower for it.
    const auto rotational = [](const fs::path& path) {
        return native::disk_kind(path) == native::DiskKind::rotational;
    };
    if (rotational(options.destination) ||
        std::any_of(options.sources.begin(), options.sources.end(), rotational))
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
}

void set_default_copy_threads(unsigned threads)
{
    fixed_threads = threads;
}
