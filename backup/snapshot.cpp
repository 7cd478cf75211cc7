#include "backup/snapshot.h"

#include "app/clock.h"
#include "backup/incremental_copy.h"
#include "backup/native_copy.h"
#include "backup/snapshot_folders.h"
#include "backup/target_names.h"
#include "backup/tree_walk.h"
#include "backup/utf8_text.h"

#include <algorithm>
#include <exception>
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

class Run
{
public:
    Run(const BackupSink& events, std::stop_token stop) : events_(events), stop_(std::move(stop)) {}

    void perform(const BackupOptions& options);
    /// Leaves the snapshot folder as the run's end has it, and sends the failure if there was one.
    void conclude();
    /// Sends the event unless the run was stopped; false once it is.
    bool send(const BackupEvent& event);
    /// Ends the run with a failure; the failed event goes out once the snapshot folder says so.
    void fail(const std::string& text);
    bool stop_requested();
    void stop() { stopped_ = true; }
    const std::stop_token& stop_token() const { return stop_; }

    native::FileCopier copier;
    IncrementalCopy incremental{copier};
    std::uint64_t copied = 0;
    std::uint64_t changing = 0;

private:
    bool finish();

    const BackupSink& events_;
    std::stop_token stop_;
    bool stopped_ = false;
    bool ended_ = false;
    std::optional<std::string> failure_;
    NewSnapshot snapshot_;
    bool marked_ = false;
};

class CountPass final : public TreeVisitor
{
public:
    explicit CountPass(Run& run) : run_(run) {}

    bool enter_folder(std::string_view) override { return !run_.stop_requested(); }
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

// Mirrors the walk in the snapshot: a target folder for each folder entered, a copy of each file, and the
// folder's own metadata once all below it is written.
class CopyPass final : public TreeVisitor
{
public:
    CopyPass(Run& run, const fs::path& source, native::Folder target_root, const fs::path& target_root_path)
        : run_(run), source_path_(source), target_path_(target_root_path),
          target_root_(std::move(target_root))
    {}

    bool enter_folder(std::string_view name) override;
    bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) override;
    bool leave_folder(const native::Folder& from, const native::FolderInfo& info) override;
    void cannot_read(const fs::path& path, int error) override
    {
        run_.fail(failure_text("No se pudo leer la carpeta", path, error));
    }

private:
    Run& run_;
    fs::path source_path_;
    fs::path target_path_;
    native::Folder target_root_;
    std::vector<native::Folder> targets_;
    // The full path of the file being copied: its storage is reused from file to file.
    fs::path file_path_;
};

bool CopyPass::enter_folder(std::string_view name)
{
    if (targets_.empty()) {
        targets_.push_back(std::move(target_root_));
    } else {
        const fs::path component = native::name_path(name);
        source_path_ /= component;
        target_path_ /= component;
        int error = 0;
        native::Folder target = native::make_target_folder(targets_.back(), std::string(name).c_str(), error);
        if (!target) {
            run_.fail(folder_failure(target_path_, error));
            return false;
        }
        targets_.push_back(std::move(target));
    }
    run_.incremental.enter_folder(targets_.size() == 1 ? std::string_view() : name);
    file_path_ = source_path_ / "-";
    return !run_.stop_requested();
}

bool CopyPass::visit_file(const native::Folder& from, const char* name, native::EntryKind kind)
{
    const std::string_view name_bytes(name);
    native::replace_file_name(file_path_, name_bytes);
    BackupEvent copying = event(BackupEventKind::copying);
    copying.name = name_bytes;
    copying.path = &file_path_;
    if (!run_.send(copying))
        return false;
    const native::CopyResult result =
        run_.incremental.copy(from, name, kind, targets_.back(), run_.stop_token());
    switch (result.status) {
    case native::CopyStatus::stopped:
        run_.stop();
        return false;
    case native::CopyStatus::failed:
        run_.fail(result.at_target
                      ? writing_failure(target_path_ / native::name_path(name_bytes), result.error)
                      : reading_failure(file_path_, result.error));
        return false;
    case native::CopyStatus::passed_over:
        // Gone since its folder was listed, or a link that the snapshot cannot hold: not copied, no failure.
        return !run_.stop_requested();
    case native::CopyStatus::done:
        break;
    }
    if (result.kept_changing)
        ++run_.changing;
    ++run_.copied;
    return run_.send(event(BackupEventKind::copied, run_.copied));
}

bool CopyPass::leave_folder(const native::Folder& from, const native::FolderInfo& info)
{
    const native::CopyResult result = run_.copier.copy_folder(from, info, targets_.back());
    if (result.status == native::CopyStatus::failed) {
        run_.fail(result.at_target ? writing_failure(target_path_, result.error)
                                   : reading_failure(source_path_, result.error));
        return false;
    }
    targets_.pop_back();
    run_.incremental.leave_folder();
    if (!targets_.empty()) {
        source_path_ = source_path_.parent_path();
        target_path_ = target_path_.parent_path();
        file_path_ = source_path_ / "-";
    }
    return true;
}

bool Run::stop_requested()
{
    if (stop_.stop_requested())
        stopped_ = true;
    return stopped_;
}

bool Run::send(const BackupEvent& event)
{
    if (ended_ || failure_ || stop_requested())
        return false;
    if (events_ && !events_(event))
        stopped_ = true;
    return !stopped_;
}

void Run::fail(const std::string& text)
{
    if (!failure_ && !ended_)
        failure_ = text;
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

    for (std::size_t i = 0; i < options.sources.size(); ++i) {
        const fs::path target_path = names[i].empty() ? snapshot_.path : snapshot_.path / names[i];
        int error = 0;
        native::Folder target = native::make_target_root(target_path, error);
        if (!target)
            return fail(folder_failure(target_path, error));
        incremental.begin_source(i);
        CopyPass pass(*this, options.sources[i], std::move(target), target_path);
        if (!walk_tree(options.sources[i], excluded, pass) || stop_requested() || failure_)
            return;
    }
    if (!finish())
        return;
    BackupEvent finished = event(BackupEventKind::finished, copied);
    finished.changing = changing;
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
    if (ended_ || (!failure_ && !stopped_))
        return;
    if (snapshot_.folder && failure_ && copied == 0) {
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
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}
