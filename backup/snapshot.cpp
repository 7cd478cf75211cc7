#include "backup/snapshot.h"

#include "app/clock.h"
#include "backup/incremental_copy.h"
#include "backup/native_copy.h"
#include "backup/target_names.h"
#include "backup/tree_walk.h"
#include "backup/utf8_text.h"

#include <ctime>
#include <exception>
#include <string>
#include <system_error>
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

std::string folder_failure(const fs::path& path, const std::error_code& error)
{
    // The standard library reports system errors on some systems and portable ones on others.
    if (error.category() == std::system_category())
        return folder_failure(path, error.value());
    return "No se pudo crear la carpeta \"" + native::path_text(path) + "\": " + valid_utf8(error.message());
}

std::string copy_failure(const fs::path& path, int error)
{
    return failure_text("No se pudo copiar", path, error);
}

BackupEvent event(BackupEventKind kind, std::uint64_t count = 0)
{
    BackupEvent made{};
    made.kind = kind;
    made.count = count;
    return made;
}

std::string snapshot_name()
{
    const std::tm now = local_now();
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &now);
    return std::string("backup_") + stamp;
}

// "backup_" + 8 digits + "_" + 6 digits.
bool is_snapshot_name(std::string_view name)
{
    constexpr std::string_view prefix = "backup_";
    if (name.size() != prefix.size() + 15 || !name.starts_with(prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const bool separator = i == prefix.size() + 8;
        if (separator ? name[i] != '_' : (name[i] < '0' || name[i] > '9'))
            return false;
    }
    return true;
}

// The snapshot folders directly under the destination, which no walk goes into: a destination inside a
// source would otherwise copy every earlier snapshot into each new one.
std::vector<native::FolderId> snapshot_folders(const fs::path& destination)
{
    std::vector<native::FolderId> ids;
    native::FolderId id;
    const native::Folder folder = native::open_source_root(destination, id);
    if (!folder)
        return ids;
    native::Listing listing(folder);
    while (listing.next()) {
        if (listing.kind() != native::EntryKind::folder || !is_snapshot_name(listing.name()))
            continue;
        if (native::open_source_folder(folder, listing.name().data(), id))
            ids.push_back(id);
    }
    return ids;
}

class Run
{
public:
    Run(const BackupSink& events, std::stop_token stop) : events_(events), stop_(std::move(stop)) {}

    void perform(const std::vector<fs::path>& sources, const fs::path& destination);
    /// Sends the event unless the run was stopped; false once it is.
    bool send(const BackupEvent& event);
    /// Ends the run with a failed event, unless it was stopped.
    void fail(const std::string& text);
    bool stop_requested();
    void stop() { stopped_ = true; }
    const std::stop_token& stop_token() const { return stop_; }

    native::FileCopier copier;
    IncrementalCopy incremental{copier};
    std::uint64_t copied = 0;

private:
    const BackupSink& events_;
    std::stop_token stop_;
    bool stopped_ = false;
    bool ended_ = false;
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
    void leave_folder() override {}

    std::uint64_t count = 0;

private:
    Run& run_;
};

// Mirrors the walk in the snapshot: a target folder for each folder entered, a copy of each file.
class CopyPass final : public TreeVisitor
{
public:
    CopyPass(Run& run, const fs::path& source, native::Folder target_root, const fs::path& target_root_path)
        : run_(run), source_path_(source), target_path_(target_root_path),
          target_root_(std::move(target_root))
    {}

    bool enter_folder(std::string_view name) override;
    bool visit_file(const native::Folder& from, const char* name, native::EntryKind kind) override;
    void leave_folder() override;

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
    if (result.status == native::CopyStatus::stopped) {
        run_.stop();
        return false;
    }
    if (result.status == native::CopyStatus::failed) {
        run_.fail(copy_failure(file_path_, result.error));
        return false;
    }
    ++run_.copied;
    return run_.send(event(BackupEventKind::copied, run_.copied));
}

void CopyPass::leave_folder()
{
    targets_.pop_back();
    run_.incremental.leave_folder();
    if (!targets_.empty()) {
        source_path_ = source_path_.parent_path();
        target_path_ = target_path_.parent_path();
        file_path_ = source_path_ / "-";
    }
}

bool Run::stop_requested()
{
    if (stop_.stop_requested())
        stopped_ = true;
    return stopped_;
}

bool Run::send(const BackupEvent& event)
{
    if (ended_ || stop_requested())
        return false;
    if (events_ && !events_(event))
        stopped_ = true;
    return !stopped_;
}

void Run::fail(const std::string& text)
{
    if (ended_ || stop_requested())
        return;
    ended_ = true;
    try {
        BackupEvent failed = event(BackupEventKind::failed);
        failed.text = text;
        if (events_)
            events_(failed);
    } catch (...) {
        // The receiver itself failed: there is nobody left to tell.
    }
}

void Run::perform(const std::vector<fs::path>& sources, const fs::path& destination)
{
    const fs::path snapshot_path = destination / snapshot_name();
    std::error_code error;
    fs::create_directories(snapshot_path, error);
    if (error)
        return fail(folder_failure(snapshot_path, error));
    native::FolderId snapshot_id;
    int open_error = 0;
    const native::Folder snapshot = native::open_target_root(snapshot_path, snapshot_id, open_error);
    if (!snapshot)
        return fail(folder_failure(snapshot_path, open_error));
    std::vector<native::FolderId> excluded = snapshot_folders(destination);
    excluded.push_back(snapshot_id);
    const std::vector<fs::path> names = target_names(sources);
    incremental.begin(destination, snapshot_path, sources, names, excluded);

    CountPass counter(*this);
    for (const fs::path& source : sources) {
        if (!walk_tree(source, excluded, counter) || stop_requested())
            return;
    }
    if (!send(event(BackupEventKind::counted, counter.count)))
        return;

    for (std::size_t i = 0; i < sources.size(); ++i) {
        const fs::path target_path = names[i].empty() ? snapshot_path : snapshot_path / names[i];
        fs::create_directory(target_path, error);
        native::FolderId target_id;
        native::Folder target = native::open_target_root(target_path, target_id, open_error);
        if (error)
            return fail(folder_failure(target_path, error));
        if (!target)
            return fail(folder_failure(target_path, open_error));
        incremental.begin_source(i);
        CopyPass pass(*this, sources[i], std::move(target), target_path);
        if (!walk_tree(sources[i], excluded, pass) || stop_requested())
            return;
    }
    incremental.finish(snapshot);
    BackupEvent finished = event(BackupEventKind::finished, copied);
    finished.path = &snapshot_path;
    if (send(finished))
        ended_ = true;
}

} // namespace

void run_backup(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& destination,
                const BackupSink& events, std::stop_token stop)
{
    Run run(events, std::move(stop));
    try {
        run.perform(sources, destination);
    } catch (const std::exception& exception) {
        run.fail(std::string("Error inesperado: ") + exception.what());
    } catch (...) {
        run.fail("Error inesperado");
    }
}
