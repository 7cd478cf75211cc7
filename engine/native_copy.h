// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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
/// a special file (FIFO, socket, device), a link made again as a link (one that leads nowhere or round in
/// a loop, or one that belongs to another user than the one running the copy, which is never looked
/// through), nothing to copy (a link to a folder, an entry gone since the listing), or an entry that the
/// listing gave without a type and that cannot be looked at (see Listing::entry_error).
enum class EntryKind
{
    folder,
    file,
    special,
    link,
    skipped,
    unreadable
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
    /// For an entry that is unreadable: why it could not be looked at.
    int entry_error() const;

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

/// The error for a folder that is not open.
int not_open_error();

/// The error for an entry that is no longer the one that was looked at: something took its name.
int replaced_error();

/// Opens the folder at `path`, following a link, to find, make and remove entries in it; also where it
/// cannot be listed (then a Listing of it ends at once with an error). On failure an empty Folder and the
/// error.
Folder open_destination(const std::filesystem::path& path, int& error);

/// Makes the folder at `path` and every missing folder above it; 0 or the error.
int make_folders(const std::filesystem::path& path);

/// Creates the sub-folder `name` of `parent`, which must not exist yet, and opens it, never through a link;
/// on failure an empty Folder and the error (is_taken when another run made it first).
Folder make_new_folder(const Folder& parent, const char* name, FolderId& id, int& error);

/// Creates the sub-folder `name` of `parent` open to its owner only, or opens the folder there when it is
/// the calling thread's user's own (and makes it open to its owner only again), never through a link;
/// `made` says which. On failure (also a folder of another user's there) an empty Folder and the error.
Folder make_private_folder(const Folder& parent, const char* name, bool& made, int& error);

/// Creates the sub-folder `name` of `parent`, where each user who may write into `parent` keeps a folder
/// of their own: writable by the group and others as far as `parent` is, and then sticky, so that nobody
/// renames or removes another's entry. An existing folder there is opened (and, when it is the calling
/// thread's user's, opened up as far); never through a link. `made` says which. On failure an empty Folder
/// and the error.
Folder make_shared_folder(const Folder& parent, const char* name, bool& made, int& error);

/// Opens the sub-folder `name` of `parent` only when it is a folder of the calling thread's user's own
/// that nobody else may write into, never through a link; on failure an empty Folder and the error
/// (EPERM, or its like, for a folder that is not such).
Folder open_own_folder(const Folder& parent, const char* name, int& error);

/// Opens the folder at `relative` below `folder`: a relative path without "." or "..", resolved beneath
/// `folder` without following any link (in one call where the kernel resolves beneath, else name by name);
/// on failure an empty Folder and the error (EINVAL, or its like, for a path that would lead elsewhere).
Folder open_beneath(const Folder& folder, const std::filesystem::path& relative, FolderInfo& info,
                    int& error);

/// The name of the folder that the calling thread's user keeps their own among others' (the indexes of a
/// shared destination): the user's id on Linux and macOS, the user's security identifier on Windows.
std::string user_folder_name();

/// Removes the sub-folder `name` of `parent` if it is empty; 0 or the error.
int remove_empty_folder(const Folder& parent, const char* name);

/// Renames the entry `from` of `folder` to `to` in the same folder, failing when `to` exists; 0 or the
/// error.
int rename_entry(const Folder& folder, const char* from, const char* to);

/// What an entry is in itself: a link is never looked through.
enum class EntryType
{
    folder,
    file,
    link,
    other
};

/// What the system tells of an entry, looked at itself.
struct EntryStatus
{
    EntryType type = EntryType::other;
    FolderId id;
    /// The owner's user id, where the system has one (0 on Windows).
    std::uint32_t owner = 0;
    /// Whether it belongs to the user whose identity the calling thread acts with.
    bool own = false;
    /// A folder where a file system is mounted (also a part of the same one, mounted again).
    bool mount_point = false;
};

/// The status of the entry `name` of `folder`; 0 or the error (is_gone(error) when there is none).
int entry_status(const Folder& folder, const char* name, EntryStatus& status);

/// The status of the open folder itself; 0 or the error.
int folder_status(const Folder& folder, EntryStatus& status);

/// What remove_tree did not remove.
struct TreeRemoval
{
    /// The first error met, 0 when none; the tree is then not removed whole.
    int error = 0;
    /// Where the first error was met, relative to the folder removed.
    std::filesystem::path failed_at;
    /// The mount points met inside, left as they are with the folders above them, relative to the folder.
    std::vector<std::filesystem::path> mount_points;

    /// Whether the whole tree is gone.
    bool removed() const { return error == 0 && mount_points.empty(); }
};

/// Removes the folder `name` of `parent`, which must be the folder `expected`, with everything under it:
/// each folder opened by its own descriptor, never through a link (a link is removed as a link), never
/// into another file system (a mount point is left, with the folders above it). Entries gone meanwhile
/// are fine.
TreeRemoval remove_tree(const Folder& parent, const char* name, const FolderId& expected);

/// Removes the entry `name` of `folder` only when it is a regular file that belongs to the calling
/// thread's user; a link, a folder or another's file is left. 0, or the error (is_gone when there is
/// none, EPERM where it is not such a file).
int remove_own_file(const Folder& folder, const char* name);

/// A lock on a folder that several processes take: shared by any number of holders, or held by one.
class FolderLock
{
public:
    FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    /// Lets the lock go.
    ~FolderLock();

    /// Tries to take the lock of `folder`, shared or exclusive, without waiting; 0, or the error:
    /// is_busy(error) while others hold it, locks_unsupported(error) where the file system has no locks.
    int try_lock(const Folder& folder, bool exclusive);
    /// Whether the lock is held.
    bool held() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Whether `error` says that another holder has the lock.
bool is_busy(int error);

/// Whether `error` says that the file system offers no locks.
bool locks_unsupported(int error);

/// A file open for reading; closes itself.
class ReadableFile
{
public:
    ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    /// Opens the entry `name` of `folder` when it is a regular file of the calling thread's user, never
    /// through a link; 0, or the error (EPERM where it is not such a file).
    int open_own(const Folder& folder, const char* name);
    /// The file's size when it was opened.
    std::uint64_t size() const;
    /// Reads exactly `size` bytes at `offset`; false when it cannot.
    bool read_at(std::uint64_t offset, void* data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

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

/// The size of the file system that holds a folder and what the calling user may still write on it.
struct SpaceInfo
{
    /// The file system's whole size, in bytes.
    std::uint64_t total = 0;
    /// The bytes the calling user may still write there (blocks kept back for the system not counted).
    std::uint64_t available = 0;
    /// The unit in which the file system hands out its space.
    std::uint64_t block = 4096;
};

/// The space of the file system that holds the open folder `folder`; 0 or the error.
int folder_space(const Folder& folder, SpaceInfo& space);

/// Reads at most `size` bytes from the start of the entry `name` of `folder` when it is a regular file,
/// never through a link and never waiting on a FIFO; 0, or the error (EPERM where it is not a regular file).
int read_file_start(const Folder& folder, const char* name, std::size_t size, std::string& bytes);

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

/// What kind of file system holds a destination, as the system reports it: a local one, one served by a
/// process through FUSE, virtiofs (a host's folder given to a virtual machine), an NFS or an SMB share.
enum class DestinationKind
{
    local,
    fuse,
    virtiofs,
    nfs,
    smb
};

/// What the file system of a destination keeps of what a copy gives it, and how far its flush reaches, as
/// the system reports its type and mount options.
struct DestinationTraits
{
    DestinationKind kind = DestinationKind::local;
    /// Reached through a network or a serving process: each call waits on a round trip.
    bool network = false;
    /// A flush of the whole file system (flush_to_disk) reaches its storage; where not, each file and
    /// folder is flushed on its own.
    bool flush_reaches_storage = true;
    bool hard_links = true;
    bool clones = false;
    bool extended_attributes = true;
    /// Files take the owner they are given, rather than one the server or the mount decides.
    bool owners = true;
    /// The step of the modification times it keeps, in nanoseconds: 1 where it keeps them whole.
    std::int64_t time_resolution_ns = 1;
};

/// What the file system that holds the open folder `folder` keeps; a local one that keeps everything where
/// the system tells nothing.
DestinationTraits destination_traits(const Folder& folder);

/// The same for the folder at `path`, or, while it is not made yet, the nearest folder above it.
DestinationTraits destination_traits(const std::filesystem::path& path);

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
    /// source as it was copied, and the state of the copy as it was left (its change time included).
    std::optional<FileState> copied{};
    std::optional<FileState> copy{};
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

/// How a file came from the previous snapshot, or that it did not and is to be copied in full: declined
/// for this file (its previous copy gone, or at its limit of links on a file system without clones), or
/// refused where the snapshot's file system takes neither a hard link nor a clone.
enum class ReuseStatus
{
    cloned,
    linked,
    declined,
    refused,
    failed
};

/// Lets the copiers that share it copy one large file at a time, so that where a disk spins the long reads
/// of two large files do not make it seek between them; smaller files pass at once.
class LargeFileGate
{
public:
    /// Files of more than `size` bytes wait for each other.
    explicit LargeFileGate(std::uint64_t size) : size_(size) {}

    /// Holds the gate for a file of `size` bytes while the lock lives, when it is a large one.
    std::unique_lock<std::mutex> hold(std::uint64_t size)
    {
        return size > size_ ? std::unique_lock<std::mutex>(mutex_) : std::unique_lock<std::mutex>();
    }

private:
    std::uint64_t size_;
    std::mutex mutex_;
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

    /// Makes `name` in `to` from the previous snapshot's copy `name` in `previous`, which held what the
    /// source `name` in `from` (as `source` tells it) holds: a clone given the source's metadata, else a
    /// hard link. The copy is taken only while it is what `earlier` says it was made as: a regular file of
    /// the calling thread's user's, the same file (device and inode) with the same size, modification time
    /// and change time, and the source's permission bits. A copy whose change time alone moved (as a
    /// snapshot that shared it is removed) is taken once its bytes and extended attributes are found to be
    /// the source's. Declined when it is not such a copy, or where the destination takes neither a clone
    /// nor a link (remembered per device); the system's error in `error` when failed. `made` tells the new
    /// file's state once it is made, its change time included.
    ReuseStatus reuse(const Folder& previous, const FileState& earlier, const Folder& from,
                      const FileState& source, const char* name, const Folder& to, std::stop_token stop,
                      FileState& made, int& error);

    /// Copies the regular file `name` of `from` to `name` in `to` as copy() does, as a clone of the
    /// previous snapshot's copy `name` in `previous` in which only the blocks that differ from the source
    /// are written, then given the source's size and metadata; checked as copy() checks, three tries.
    /// Nothing where the snapshot's file system makes no clone of that copy (remembered per device): the
    /// caller copies in full.
    std::optional<CopyResult> copy_changed_blocks(const Folder& previous, const Folder& from,
                                                  const char* name, const Folder& to, std::stop_token stop);

    /// Whether the snapshot's file system refused an extended attribute that a source held.
    bool refused_extended_attributes() const;

    /// Files copied from now on pass `gate` (none: no gate); the gate outlives the copier's use of it.
    void set_large_file_gate(LargeFileGate* gate) { gate_ = gate; }
    /// Each file and folder made from now on is flushed to the disk on its own before it counts as done,
    /// for a destination whose whole flush does not reach its storage (where the system does not flush
    /// each one anyway).
    void set_flush_each(bool flush) { flush_each_ = flush; }
    /// Whether reuse() may hold an earlier copy to its device and inode numbers: not on a share that
    /// numbers its files anew for each mount or name.
    void set_stable_identities(bool stable) { stable_identities_ = stable; }
    /// Makes the entry `name` of the snapshot's folder `from`, looked at itself and never through a link,
    /// as the new entry `target_name` of `to`, which it never replaces (is_taken when the name is in use):
    /// a file with its contents (holes kept), permission bits, times and extended attributes, a link as a
    /// link with the same target text and times, a FIFO or device made anew; a socket is passed over. A
    /// file appears under its name only whole (written without a name, or under a temporary one of its
    /// own beside it, then put in place), so a copy that fails, is stopped or is killed leaves nothing
    /// under `target_name`.
    CopyResult restore(const Folder& from, const char* name, const Folder& to, const char* target_name,
                       std::stop_token stop);

private:
    struct State;
    std::unique_ptr<State> state_;
    LargeFileGate* gate_ = nullptr;
    bool flush_each_ = false;
    bool stable_identities_ = true;
};

/// The smallest changed file that copy_changed_blocks is worth its comparing for.
inline constexpr std::uint64_t changed_blocks_size = 1024 * 1024;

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

    /// Starts writing the file that will stand as `name` in `folder`, open to its owner only, never through
    /// a link; false (and the error) when it cannot. The folder must stay open until the commit.
    bool create(const Folder& folder, const char* name);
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

/// A path component as the name the listing would give (UTF-8 on Windows), for the calls that take one.
std::string name_bytes(const std::filesystem::path& name);

/// The longest name of a file or folder, in the units of the system's names: 255 bytes on Linux and macOS,
/// 255 UTF-16 units on Windows.
inline constexpr std::size_t longest_name = 255;

/// The name `name` as the file system compares names: folded where it ignores case (Windows, macOS), so
/// that names it takes for one folder have one key.
std::filesystem::path::string_type name_key(const std::filesystem::path& name);

/// `path` made absolute against the current folder, as it stands (no link resolved); `path` itself when
/// the current folder cannot be told.
std::filesystem::path absolute_path(const std::filesystem::path& path);

/// Puts the name as the listing gives it in place of the last component of `path`, reusing its storage.
void replace_file_name(std::filesystem::path& path, std::string_view name);

// What a restore asks of the system: a snapshot's entries seen as they are, a link as a link, compared
// with what stands at the place they go back to.

/// What an entry is in itself: its type, size, modification time (nanoseconds since 1970) and permission
/// bits.
struct EntryInfo
{
    EntryType type = EntryType::other;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint32_t mode = 0;
};

/// A FileState's modification time in nanoseconds since 1970, as EntryInfo keeps it.
std::int64_t unix_time_ns(std::int64_t state_ns);

/// The entry `name` of `folder`, looked at itself (a link is not followed); 0 or the error.
int entry_info(const Folder& folder, const char* name, EntryInfo& info);

/// Reads one folder's entries with the type each has in itself: a link is a link, never looked through,
/// and nothing is opened or looked at through it.
class PlainListing
{
public:
    explicit PlainListing(const Folder& folder);
    PlainListing(const PlainListing&) = delete;
    PlainListing& operator=(const PlainListing&) = delete;
    ~PlainListing();

    /// Moves to the next entry; false at the end or when the folder can no longer be read.
    bool next();
    /// The current entry's name as its bytes stand on disk (UTF-8 on Windows), NUL-terminated.
    std::string_view name() const;
    /// What the current entry is in itself.
    EntryType type() const;
    /// Once next() answered false: 0 at the end of the listing, else the error that cut it short.
    int error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Whether `error` says that writing was refused: no permission, or a file system mounted read-only.
bool is_denied(int error);

/// The error for a name that is in use.
int taken_error();

/// How an entry of a snapshot stands beside the entry of the same name where it is restored.
enum class EntryMatch
{
    /// Nothing has that name there.
    missing,
    /// The same: files of the same size, modification time and contents; links with the same target
    /// text; FIFOs, or devices of the same number.
    same,
    /// Anything else, also a file where the snapshot has a folder or the other way round.
    different,
    /// Both are folders of their own (no link): their entries are compared one by one.
    both_folders
};

/// Compares the entry `name` of the snapshot's folder `from` with the entry `target_name` of `to`, each
/// looked at itself and read without following a link. `error` is 0, or the system's error for what
/// could not be looked at or read (then different), with `at_target` telling which side it was.
EntryMatch match_entry(const Folder& from, const char* name, const Folder& to, const char* target_name,
                       std::stop_token stop, int& error, bool& at_target);

} // namespace native
