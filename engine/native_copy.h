#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The calls of the running system behind the snapshot copy: one source file per system
// (native_copy_linux.cpp, native_copy_macos.cpp, native_copy_windows.cpp), with what Linux and macOS
// share in native_posix.cpp. Names are passed as
// NUL-terminated bytes as the listing gives them (UTF-8 on Windows), so no path is rebuilt per file.
namespace native {

/// A folder's identity on its system: device and inode, or volume serial number and file index.
struct FolderId
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

/// An open folder, of a source tree or of the snapshot; closes itself.
class Folder
{
public:
    Folder() = default;
    explicit Folder(std::intptr_t handle) : handle_(handle) {}
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    /// Whether a folder is open.
    explicit operator bool() const { return handle_ != invalid; }
    /// The system's handle: a descriptor on Linux and macOS, the folder's own record on Windows.
    std::intptr_t handle() const { return handle_; }

    static constexpr std::intptr_t invalid = -1;

private:
    std::intptr_t handle_ = invalid;
};

/// What a source folder was when it was opened, before its listing was read: its identity, its
/// permission bits and its times (in the system's own units), which its copy in the snapshot takes on.
struct FolderInfo
{
    FolderId id;
    std::uint32_t mode = 0;
    std::int64_t access_seconds = 0;
    std::int64_t access_nanoseconds = 0;
    std::int64_t modification_seconds = 0;
    std::int64_t modification_nanoseconds = 0;
};

/// What the walk makes of a folder entry, links looked through: a folder to walk into, a file to copy,
/// a special file (FIFO, socket, device), a link that leads nowhere or round in a loop (made again as a
/// link), or nothing to copy (a link to a folder).
enum class EntryKind
{
    folder,
    file,
    special,
    link,
    skipped
};

/// Reads one folder's entries in the order the system lists them.
class Listing
{
public:
    explicit Listing(const Folder& folder);
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing();

    /// Moves to the next entry; false at the end or when the folder can no longer be read.
    bool next();
    /// The current entry's name as its bytes stand on disk (UTF-8 on Windows), NUL-terminated.
    std::string_view name() const;
    /// What the current entry is.
    EntryKind kind() const;
    /// Once next() answered false: 0 at the end of the listing, else the error that cut it short.
    int error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Opens the source folder at `path`, following a link; on failure an empty Folder and the error.
Folder open_source_root(const std::filesystem::path& path, FolderInfo& info, int& error);

/// Opens the sub-folder `name` of `parent`, never through a link; on failure an empty Folder and the error.
Folder open_source_folder(const Folder& parent, const char* name, FolderInfo& info, int& error);

/// Whether a sub-folder that could not be opened with `error` is simply gone (vanished, or replaced by a
/// file or a link since the listing), which the walk passes over.
bool is_gone(int error);

/// Whether `error` says that a folder or file of that name exists already.
bool is_taken(int error);

/// Creates the folder at `path`, which must not exist yet, and opens it; on failure an empty Folder and
/// the error (is_taken when another run made it first).
Folder make_new_folder(const std::filesystem::path& path, FolderId& id, int& error);

/// Creates the folder at `path` open to its owner only (an existing one is fine) and opens it, never
/// through a link; on failure an empty Folder and the error.
Folder make_target_root(const std::filesystem::path& path, int& error);

/// Creates the sub-folder `name` of `parent` open to its owner only (an existing one is fine) and opens
/// it, never through a link; on failure an empty Folder and the error in `error`.
Folder make_target_folder(const Folder& parent, const char* name, int& error);

/// Writes a small file `name` of `folder` with `text`, a new one or in place of the one there, and makes
/// it and its name durable on the disk; 0 or the error.
int write_small_file(const Folder& folder, const char* name, std::string_view text);

/// Removes the file `name` of `folder`; 0 or the error.
int remove_file(const Folder& folder, const char* name);

/// Puts everything written under `folder` on the disk, where the system flushes a whole file system at
/// once (elsewhere each file was flushed as it was copied); 0 or the error.
int flush_to_disk(const Folder& folder);

/// What the system reports of the disk that holds a folder: a spinning one, where reading several files at
/// once makes it seek; a solid-state one; or nothing it can tell.
enum class DiskKind
{
    rotational,
    solid,
    unknown
};

/// The kind of the disk that holds the folder (or file) at `path`, as the system reports its device;
/// unknown where it cannot tell (a network share, a RAM disk, a path that cannot be looked at).
DiskKind disk_kind(const std::filesystem::path& path);

/// How copying one entry ended: done, stopped, failed, or passed over (the entry was gone when its turn
/// came, or the snapshot cannot hold a link); none of them leaves a partial target.
enum class CopyStatus
{
    done,
    stopped,
    failed,
    passed_over
};

/// What the snapshot's index keeps of a file to tell later whether it changed: its identity, size,
/// modification and change times in nanoseconds, and its permission bits.
struct FileState
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::uint32_t mode = 0;
};

/// The outcome of one copy and, when it failed, the system's error code and which side failed.
struct CopyResult
{
    CopyStatus status = CopyStatus::done;
    int error = 0;
    /// failed: writing the snapshot's copy failed, not reading the source.
    bool at_target = false;
    /// done: the file changed during each of its copies, and the last one was kept.
    bool kept_changing = false;
    /// done, a regular file that did not keep changing, where copy_reports_state: the state of the
    /// source as it was copied; its copy has the same size and modification time.
    std::optional<FileState> copied{};
};

/// Whether FileCopier::copy tells the copied file's state (CopyResult::copied) on this system; where it
/// does not, whoever needs the state reads it before the copy.
#ifdef __linux__
inline constexpr bool copy_reports_state = true;
#else
inline constexpr bool copy_reports_state = false;
#endif

/// Reads the state of the regular file `name` of `folder`, through a link when `follow`; false when it
/// is gone or is not a regular file.
bool file_state(const Folder& folder, const char* name, bool follow, FileState& state);

/// How a file came from the previous snapshot, or that it did not and is to be copied in full.
enum class ReuseStatus
{
    cloned,
    linked,
    declined,
    failed
};

/// Copies the entries of one run. It remembers for the run what a file system refused (a clone, an
/// in-kernel copy, extended attributes), so that each further file costs only the calls that work.
class FileCopier
{
public:
    FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;
    ~FileCopier();

    /// Copies the entry `name` of `from`, of the kind the listing gave, to `name` in `to`, replacing a
    /// file of that name: contents, permission bits, times and what else the system keeps with a file.
    CopyResult copy(const Folder& from, const char* name, EntryKind kind, const Folder& to,
                    std::stop_token stop);

    /// Gives the folder `to` what the source folder `from` keeps besides its entries: permission bits,
    /// times as `info` holds them, extended attributes. Called once the folder's contents are written.
    CopyResult copy_folder(const Folder& from, const FolderInfo& info, const Folder& to);

    /// How many tries a file that changes while it is copied gets.
    static constexpr int tries = 3;

    /// Makes `name` in `to` from the previous snapshot's copy `name` in `previous`, which holds what the
    /// source `name` in `from` holds: a clone given the source's metadata, else a hard link. Declined where
    /// the destination takes neither (remembered per device); the system's error in `error` when failed.
    ReuseStatus reuse(const Folder& previous, const Folder& from, const char* name, const Folder& to,
                      int& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// A file written whole or not at all: the bytes go to a temporary name beside it, which replaces the
/// file only once they are on the disk.
class DurableFile
{
public:
    DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    /// Removes the temporary file unless it was committed.
    ~DurableFile();

    /// Starts writing the file that will stand at `path`; false (and the error) when it cannot.
    bool create(const std::filesystem::path& path);
    /// Appends the bytes; false once anything failed.
    bool write(const void* data, std::size_t size);
    /// Flushes the file, puts it in place and flushes its folder; false when any of that failed.
    bool commit();
    /// The system's error code of the first failure.
    int error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The system's own text for an error code, UTF-8.
std::string error_text(int error);

/// A path as UTF-8 text for messages (bytes that are not UTF-8 shown as U+FFFD).
std::string path_text(const std::filesystem::path& path);

/// A name as the listing gives it, as a path component.
std::filesystem::path name_path(std::string_view name);

/// Puts the name as the listing gives it in place of the last component of `path`, reusing its storage.
void replace_file_name(std::filesystem::path& path, std::string_view name);

} // namespace native
