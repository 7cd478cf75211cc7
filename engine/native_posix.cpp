// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/native_posix.h"

#include "engine/utf8_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace native {

namespace {

using posix::acting_user;
using posix::folder_flags;

// Device and inode together name one object for as long as it exists, whatever its path. The
// removal compares such pairs to be sure that a name still leads to the folder that was looked at.
FolderId id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

#ifdef __APPLE__
// The two systems name these members differently. The macros stand for the bare member name, so
// `st.VORN_ACCESS_TIME.tv_sec` reads the same on both.
#define VORN_ACCESS_TIME st_atimespec
#define VORN_MODIFICATION_TIME st_mtimespec
#else
#define VORN_ACCESS_TIME st_atim
#define VORN_MODIFICATION_TIME st_mtim
#endif

FolderInfo info_of(const struct stat& st)
{
    FolderInfo info;
    info.id = id_of(st);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
    // 040755 becomes 0755.
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.access_seconds = st.VORN_ACCESS_TIME.tv_sec;
    info.access_nanoseconds = st.VORN_ACCESS_TIME.tv_nsec;
    info.modification_seconds = st.VORN_MODIFICATION_TIME.tv_sec;
    info.modification_nanoseconds = st.VORN_MODIFICATION_TIME.tv_nsec;
    return info;
}

// Opens `name` in `dir` as a folder and tells what it is; -1 and the error when that fails.
int open_folder(int dir, const char* name, int flags, FolderInfo& info, int& error)
{
    const int fd = posix::open_quietly(dir, name, flags);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    // The status is taken from the descriptor, not from the name, so `info` describes the very
    // folder that was opened even if the name is given to something else meanwhile.
    if (fstat(fd, &st) != 0) {
        // The error is saved before `close`, which may set errno itself.
        error = errno;
        close(fd);
        return -1;
    }
    info = info_of(st);
    error = 0;
    return fd;
}

// Writes all of `text` at the file's position.
bool write_text(int fd, std::string_view text)
{
    // A write may take fewer bytes than offered. What was taken is cut from the front and the rest
    // is offered again; an interrupted call is simply repeated. On false, errno still holds the
    // reason.
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// `folder` is the answer for a folder, and the caller chooses it: `EntryKind::folder` for an entry
// looked at directly, `EntryKind::skipped` for one reached through a link, so that no link is
// walked into. A mode that matches none of the tests, a link's own among them, gives `skipped`.
EntryKind kind_of(mode_t mode, EntryKind folder)
{
    if (S_ISREG(mode))
        return EntryKind::file;
    if (S_ISDIR(mode))
        return folder;
    if (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode))
        return EntryKind::special;
    return EntryKind::skipped;
}

// strerror_r is GNU's on Linux, which returns the text, and POSIX's on macOS, which fills the buffer.
[[maybe_unused]] const char* strerror_text(const char* text, const char*)
{
    return text;
}

// Overload resolution picks the right version from the type that `strerror_r` returns, without a
// platform test. Here a result other than 0 means that the buffer holds no usable text, which the
// null pointer tells `error_text`.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

// One signed number makes times easy to store and compare: 2 seconds and 5 nanoseconds become
// 2'000'000'005. The conversion to 64 bits comes before the multiplication, so a narrower `time_t`
// does not overflow in it.
std::int64_t nanoseconds(const struct timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The extended attributes of the open file, sorted by name; false when they cannot be read (none at all
// where the file system keeps none).
bool attributes_of(int fd, std::vector<std::pair<std::string, std::string>>& found)
{
#ifdef __APPLE__
    // The macOS calls take extra position and option arguments. The two lambdas hide that, so the
    // code below is the same for both systems.
    const auto list = [fd](char* names, std::size_t size) { return flistxattr(fd, names, size, 0); };
    const auto get = [fd](const char* name, void* value, std::size_t size) {
        return fgetxattr(fd, name, value, size, 0, 0);
    };
#else
    const auto list = [fd](char* names, std::size_t size) { return flistxattr(fd, names, size); };
    const auto get = [fd](const char* name, void* value, std::size_t size) {
        return fgetxattr(fd, name, value, size);
    };
#endif
    found.clear();
    // Called without a buffer, the function only tells how much room the names need.
    const ssize_t size = list(nullptr, 0);
    // A file system without extended attributes counts as a file with none: `found` stays empty
    // and the answer is true. Two such files can therefore still compare as equal.
    if (size < 0)
        return errno == ENOTSUP;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t listed = list(names.data(), names.size());
    if (listed < 0)
        return false;
    // The names lie one after the other, each closed by a zero byte. For "user.a", zero, "user.b",
    // zero, the pointer moves on by 7 each time and stops after the 14 bytes listed.
    for (const char* name = names.data(); name < names.data() + listed; name += std::strlen(name) + 1) {
        const ssize_t length = get(name, nullptr, 0);
        if (length < 0)
            return false;
        std::string value(static_cast<std::size_t>(length), '\0');
        const ssize_t got = get(name, value.data(), value.size());
        if (got < 0)
            return false;
        // The value may have become shorter between the question for its length and the read, so
        // it is cut to what really came.
        value.resize(static_cast<std::size_t>(got));
        found.emplace_back(name, std::move(value));
    }
    // The system promises no order for the names. Sorted, the lists of two files can be compared
    // with a plain `==`.
    std::sort(found.begin(), found.end());
    return true;
}

EntryType type_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryType::folder;
    if (S_ISREG(mode))
        return EntryType::file;
    if (S_ISLNK(mode))
        return EntryType::link;
    return EntryType::other;
}

// The status of `name` in `dir`, or of `dir` itself for an empty name; 0 or the error.
int status_at(int dir, const char* name, EntryStatus& status)
{
    const bool itself = name[0] == '\0';
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    // Only statx tells a folder mounted again from the same file system, which has the same device.
    struct statx stx;
    // `AT_EMPTY_PATH` makes the call describe `dir` itself when the name is empty. A link is
    // described as a link, and looking at an automount point does not mount it.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (itself ? AT_EMPTY_PATH : 0);
    if (statx(dir, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_UID, &stx) == 0) {
        status.type = type_of(stx.stx_mode);
        status.id = {static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor)), stx.stx_ino};
        status.owner = stx.stx_uid;
        status.own = stx.stx_uid == acting_user();
        // The mask says which attributes are really reported here. The attribute counts only when
        // its mask bit is set too; otherwise the folder is taken as no mount point.
        status.mount_point =
            (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        return 0;
    }
    // Only a missing system call leads on to the plain status below. Any other error, such as
    // ENOENT, is the answer.
    if (errno != ENOSYS)
        return errno;
#endif
    struct stat st;
    if ((itself ? fstat(dir, &st) : fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW)) != 0)
        return errno;
    status.type = type_of(st.st_mode);
    status.id = id_of(st);
    status.owner = st.st_uid;
    status.own = st.st_uid == acting_user();
    // `stat` has no word on mounts. On this path the removal can recognise a mounted folder only
    // by its different device number.
    status.mount_point = false;
    return 0;
}

// A folder whose owner cannot write into it is made writable by the owner, so that its entries can go.
void make_writable(int fd, const struct stat& st)
{
    // Reading, writing and entering are all needed to empty a folder. 0555 becomes 0755: the other
    // bits stay as they were. The result of `fchmod` is not looked at, since a refusal shows up
    // when the entries are removed.
    if ((st.st_mode & 0700) != 0700)
        fchmod(fd, (st.st_mode & 07777) | 0700);
}

// A folder that a removal walks through, with its listing.
struct RemovalLevel
{
    // Owns the folder's descriptor too: `closedir` closes both. `dirfd` lends it out for the calls
    // on the entries.
    DIR* listing = nullptr;
    std::string name;
    std::filesystem::path relative;
    // Something below it stays: it stays too.
    bool kept = false;
    // Set once the listing has been started over, so that a folder which keeps filling up cannot
    // hold the removal in an endless loop.
    bool listed_again = false;
};

// The removal of one tree, folder by folder through descriptors.
class TreeRemover
{
public:
    // `device` is the file system of the tree's top folder; what lies on another one is left
    // alone.
    explicit TreeRemover(dev_t device) : device_(device) {}
    // `remove` empties the stack itself on its normal way out. This closes what remains open when
    // an exception cuts it short.
    ~TreeRemover()
    {
        for (RemovalLevel& level : levels_)
            closedir(level.listing);
    }

    // `parent` is the open folder that holds `name`, and stays the caller's. `top` is the folder
    // `name` itself, already open, and passes to this object, which closes it.
    void remove(int parent, int top, const char* name);
    TreeRemoval removal;

private:
    // Only the first error and its place are kept, but the removal goes on with the other entries.
    // Marking the level keeps its folder, and `leave` hands the mark up to those above it.
    void fail(int error, const std::filesystem::path& where, RemovalLevel& level)
    {
        if (removal.error == 0) {
            removal.error = error;
            removal.failed_at = where;
        }
        level.kept = true;
    }
    // Whether the folder open as `fd` lies on another file system, or is mounted there again.
    bool mounted(int fd)
    {
        // A folder whose status cannot be read counts as mounted: in doubt it is left in place
        // rather than emptied.
        EntryStatus status;
        return status_at(fd, "", status) != 0 || status.mount_point ||
               status.id.device != static_cast<std::uint64_t>(device_);
    }
    bool enter(int fd, std::string name, std::filesystem::path relative);
    void visit(std::size_t at, const char* name);
    void leave(int parent);

    // The type that `stat` uses; it is widened for the comparison with `FolderId::device`.
    dev_t device_;
    // The path from the top folder, first, to the one being read, last. Adding a level can move
    // the others in memory, so a reference to one must not be used after `enter`.
    std::vector<RemovalLevel> levels_;
};

// Takes over `fd` in every case: the listing owns it on success, and it is closed on failure. The
// mode is changed before any entry is touched, since removing an entry needs write permission on
// its folder.
bool TreeRemover::enter(int fd, std::string name, std::filesystem::path relative)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        make_writable(fd, st);
    DIR* listing = fdopendir(fd);
    if (!listing) {
        const int error = errno;
        close(fd);
        // The folder that could not be listed has no level of its own, so the one above it is
        // marked as kept. The top folder has none above, and only its error is recorded.
        if (!levels_.empty())
            fail(error, relative, levels_.back());
        else if (removal.error == 0)
            removal.error = error;
        return false;
    }
    levels_.push_back({listing, std::move(name), std::move(relative)});
    return true;
}

// Deals with one entry of the level `at`. It goes at once, is recorded as a failure or a mount
// point, or becomes a new innermost level that the loop in `remove` reads next.
void TreeRemover::visit(std::size_t at, const char* name)
{
    const int fd = dirfd(levels_[at].listing);
    const std::filesystem::path relative = levels_[at].relative / name;
    // Removing comes first and asks for no type, which saves a status call for each plain file. A
    // link is removed itself, never what it names. An entry that is already gone is as good as
    // removed.
    if (unlinkat(fd, name, 0) == 0 || errno == ENOENT)
        return;
    if (errno != EISDIR && errno != EPERM) {
        fail(errno, relative, levels_[at]);
        return;
    }
    // A folder (Linux says EISDIR, the others EPERM): walked into, never through a link.
    const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        // ENOTDIR means that the entry is no folder after all. What matters then is that unlinking
        // it was refused, so EPERM is reported.
        if (errno != ENOENT)
            fail(errno == ENOTDIR ? EPERM : errno, relative, levels_[at]);
        return;
    }
    // What is mounted there belongs to another place: it is neither emptied nor removed, but
    // listed for the caller. This is no error, so `fail` is not called; the folders above still
    // have to stay.
    if (mounted(child)) {
        close(child);
        removal.mount_points.push_back(relative);
        levels_[at].kept = true;
        return;
    }
    // The result needs no test, because `enter` has already recorded a failure and marked this
    // level.
    enter(child, name, relative);
}

// The listing of the innermost folder is read: it goes, unless something below it stays.
void TreeRemover::leave(int parent)
{
    // Valid until `pop_back` below. `parent` is the open folder that holds this one, not the
    // folder itself.
    RemovalLevel& level = levels_.back();
    if (!level.kept && unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        if (errno == ENOTEMPTY && !level.listed_again) {
            // Entries removed while the listing was read can hide others from it: one more look.
            level.listed_again = true;
            // The level stays on the stack, so the loop in `remove` reads this same listing again
            // from its start and then comes back here.
            rewinddir(level.listing);
            return;
        }
        fail(errno, level.relative, level);
    }
    // Copied out first, since `level` refers to an element that `pop_back` destroys.
    const bool kept = level.kept;
    closedir(level.listing);
    levels_.pop_back();
    // Each level hands the mark to the next one up. If one file in a/b/c stays, then c, b and a
    // stay in turn, without pointless attempts to remove them.
    if (kept && !levels_.empty())
        levels_.back().kept = true;
}

// Works with its own stack instead of recursion. Each turn of the loop takes one entry of the
// innermost folder, or leaves that folder when its listing has ended. Every open level holds one
// descriptor, so the depth is bounded by how many the process may have.
void TreeRemover::remove(int parent, int top, const char* name)
{
    if (!enter(top, name, {}))
        return;
    while (!levels_.empty()) {
        const std::size_t at = levels_.size() - 1;
        // `readdir` returns null both at the end and on an error, and only errno tells them apart;
        // it must be 0 before the call.
        errno = 0;
        const dirent* entry = readdir(levels_[at].listing);
        if (!entry) {
            // An unreadable listing may hide entries. `fail` marks the level as kept, so `leave`
            // closes it without trying to remove it.
            if (errno != 0)
                fail(errno, levels_[at].relative, levels_[at]);
            // A folder is removed through the one that holds it: the caller's for the top level,
            // the listing one step up for the others.
            leave(at == 0 ? parent : dirfd(levels_[at - 1].listing));
            continue;
        }
        const char* entry_name = entry->d_name;
        if (entry_name[0] == '.' &&
            (entry_name[1] == '\0' || (entry_name[1] == '.' && entry_name[2] == '\0')))
            continue;
        // The name lies in the listing's own buffer, which is not lasting; the copy lives until
        // `visit` returns.
        visit(at, std::string(entry_name).c_str());
    }
}

} // namespace

namespace posix {

uid_t acting_user()
{
#ifdef __linux__
    // An id that cannot be set changes nothing, and the answer is the file-system identity in force.
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
#else
    // The effective user, whom this system goes by when it checks access to files.
    return geteuid();
#endif
}

// Compares only what a status tells: type, owner, size, modification time and permission bits.
// `identity` asks for the same device and inode as well; without it, another file with equal
// values passes. The change time is left to `same_change_time`.
bool same_copy(const struct stat& st, const FileState& earlier, std::uint32_t mode, uid_t user, bool identity)
{
#ifdef __APPLE__
    const struct timespec& modified = st.st_mtimespec;
#else
    const struct timespec& modified = st.st_mtim;
#endif
    return S_ISREG(st.st_mode) && st.st_uid == user &&
           (!identity || (static_cast<std::uint64_t>(st.st_dev) == earlier.device &&
                          static_cast<std::uint64_t>(st.st_ino) == earlier.inode)) &&
           static_cast<std::uint64_t>(st.st_size) == earlier.size &&
           nanoseconds(modified) == earlier.modified_ns &&
           static_cast<std::uint32_t>(st.st_mode & 07777) == mode;
}

// The system moves this time when contents, mode, owner or links change, and programs cannot set
// it as they set the modification time. Equal means untouched since. Different proves nothing
// about the contents, so `is_reusable_copy` then compares them.
bool same_change_time(const struct stat& st, const FileState& earlier)
{
#ifdef __APPLE__
    return nanoseconds(st.st_ctimespec) == earlier.changed_ns;
#else
    return nanoseconds(st.st_ctim) == earlier.changed_ns;
#endif
}

namespace {

// Whether the open files `a` and `b` hold the same `size` bytes and the same extended attributes.
bool same_contents(int a, int b, off_t size, const std::stop_token& stop)
{
    constexpr std::size_t chunk = 256 * 1024;
    std::vector<char> first(chunk);
    std::vector<char> second(chunk);
    // `pread` takes the offset as an argument and leaves the files' own positions alone. Reaching
    // the end before `wanted` bytes gives false, so a file that became shorter counts as
    // different.
    const auto read_exactly = [](int fd, char* data, std::size_t wanted, off_t at) {
        while (wanted > 0) {
            const ssize_t got = pread(fd, data, wanted, at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            data += got;
            wanted -= static_cast<std::size_t>(got);
            at += got;
        }
        return true;
    };
    // Goes in steps of 262144 bytes, the last one shorter: for 600000 bytes the steps read 262144,
    // 262144 and 75712. An empty file skips the loop, and its attributes alone decide.
    for (off_t at = 0; at < size; at += static_cast<off_t>(chunk)) {
        // Stopping answers "not the same", which never passes an unfinished comparison off as a
        // match.
        if (stop.stop_requested())
            return false;
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(chunk)));
        if (!read_exactly(a, first.data(), wanted, at) || !read_exactly(b, second.data(), wanted, at) ||
            std::memcmp(first.data(), second.data(), wanted) != 0)
            return false;
    }
    std::vector<std::pair<std::string, std::string>> attributes_a;
    std::vector<std::pair<std::string, std::string>> attributes_b;
    // The cheaper failure comes first: attributes that cannot be read on either side also count as
    // a difference.
    return attributes_of(a, attributes_a) && attributes_of(b, attributes_b) && attributes_a == attributes_b;
}

} // namespace

bool same_as_source(int previous, int from, const char* name, const struct stat& copy,
                    const std::stop_token& stop)
{
    // `O_NONBLOCK` keeps the open from waiting if the name has become a FIFO. Whether this is
    // still the file described by `copy` is checked below.
    const int earlier = openat(previous, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (earlier < 0)
        return false;
    const int source = open_source_file(from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat opened;
    struct stat read_from;
    // The order matters: `opened` and `read_from` are filled in by the calls that stand before
    // their use. The earlier copy must be the very file whose status is in `copy`, and the source
    // must be a regular file of the same size, before any contents are read.
    const bool same = source >= 0 && fstat(earlier, &opened) == 0 && opened.st_dev == copy.st_dev &&
                      opened.st_ino == copy.st_ino && fstat(source, &read_from) == 0 &&
                      S_ISREG(read_from.st_mode) && read_from.st_size == copy.st_size &&
                      same_contents(earlier, source, copy.st_size, stop);
    if (source >= 0)
        close(source);
    close(earlier);
    return same;
}

// Goes from cheap to costly: first one status call and the recorded values, then the change time,
// and only if that differs the full contents against the source. `copy` receives the status of the
// earlier file for the caller.
bool is_reusable_copy(int previous, int from, const char* name, const FileState& earlier, std::uint32_t mode,
                      uid_t user, bool identity, struct stat& copy, const std::stop_token& stop)
{
    if (fstatat(previous, name, &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_copy(copy, earlier, mode, user, identity))
        return false;
    return same_change_time(copy, earlier) || same_as_source(previous, from, name, copy, stop);
}

// A link of another user's is kept as it is: what it names is theirs to reach, not the copy's. A link to a
// folder is not followed; one that leads nowhere, or round in a loop, is kept as a link.
EntryKind kind_of_link(int dir, const char* name, int& error)
{
    struct stat link;
    if (fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return EntryKind::skipped; // gone since the listing
        error = errno;
        return EntryKind::unreadable;
    }
    if (!S_ISLNK(link.st_mode))
        return kind_of(link.st_mode, EntryKind::folder); // replaced since the listing
    // The owner is the one of the link itself, since the status above was taken without following
    // it.
    if (link.st_uid != acting_user())
        return EntryKind::link;
    struct stat st;
    // Followed this time. Any failure, be it a missing target, a loop or a refused folder on the
    // way, means that the link is kept as a link and is not an error.
    if (fstatat(dir, name, &st, 0) != 0)
        return EntryKind::link;
    // Passing `skipped` as the answer for folders is what keeps a link to a folder from being
    // walked.
    return kind_of(st.st_mode, EntryKind::skipped);
}

// Opens a regular name directly, and follows a link only when it belongs to the acting user. It
// returns a descriptor, or -1 with errno. The first attempt refuses links, so the extra status
// calls are spent only on names that turn out to be one.
int open_source_file(int dir, const char* name, int flags)
{
    const int fd = open_quietly(dir, name, flags | O_NOFOLLOW);
    // ELOOP is how `O_NOFOLLOW` reports a link at the name. Success and any other error go
    // straight back.
    if (fd >= 0 || errno != ELOOP)
        return fd;
    struct stat link;
    if (fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    // Something other than a link, or another user's link, is refused with the same ELOOP that a
    // link which is not followed gives.
    if (!S_ISLNK(link.st_mode) || link.st_uid != acting_user()) {
        errno = ELOOP;
        return -1;
    }
    const int through = open_quietly(dir, name, flags);
    if (through < 0)
        return -1;
    struct stat again;
    // The open followed whatever stood at the name at that moment. Device, inode and owner must
    // still be those checked before it; otherwise the descriptor is dropped and ENOENT reports the
    // checked link as gone.
    if (fstatat(dir, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != link.st_ino ||
        again.st_dev != link.st_dev || again.st_uid != link.st_uid) {
        close(through);
        errno = ENOENT;
        return -1;
    }
    return through;
}

// Some file systems do not fill in the type: the entry is looked at, and what cannot be is said.
EntryKind kind_of_untyped(int dir, const char* name, int& error)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return EntryKind::skipped; // gone since the listing
        error = errno;
        return EntryKind::unreadable;
    }
    // The link is looked at again there, where its owner and what it leads to decide.
    if (S_ISLNK(st.st_mode))
        return kind_of_link(dir, name, error);
    return kind_of(st.st_mode, EntryKind::folder);
}

CopyResult copy_link(int from, const char* name, int to)
{
    struct stat st;
    if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    if (!S_ISLNK(st.st_mode))
        return passed_over(); // it changed since the listing, and is copied by the next run
    // The size of a link is the length of its text, but some file systems report 0; 255 is assumed
    // then. A link of 11 bytes gets a buffer of 12.
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t size = readlinkat(from, name, text.data(), text.size());
    if (size < 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    text.resize(static_cast<std::size_t>(size));
    int made = symlinkat(text.c_str(), to, name);
    // An older entry at the name is removed and the link is made once more. If something else
    // removed it in between, ENOENT is just as good. There is one retry, not a loop.
    if (made != 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        made = symlinkat(text.c_str(), to, name);
    // These errors mean that the target cannot hold links at all. The entry is passed over instead
    // of being reported as a failure for each link.
    if (made != 0)
        return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS
                   ? passed_over()
                   : failed_at_target(errno);
    // `utimensat` expects the access time first and the modification time second.
    // `AT_SYMLINK_NOFOLLOW` below sets them on the link, not on what it names.
    const struct timespec times[2] = {st.VORN_ACCESS_TIME, st.VORN_MODIFICATION_TIME};
    // Some file systems keep no times of their own for a link.
    if (utimensat(to, name, times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
        // The errno is saved first because `unlinkat` may change it. The link is taken away again,
        // so that none stays behind with wrong times.
        const int error = errno;
        unlinkat(to, name, 0);
        return failed_at_target(error);
    }
    return {};
}

} // namespace posix

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_)
{
    // The handle has exactly one owner. Without this, both destructors would close it, and the
    // second could hit a descriptor that has been given out anew.
    other.handle_ = invalid;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Without the test, assigning a folder to itself would close its handle and then lose it.
    if (this != &other) {
        if (handle_ != invalid)
            close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

Folder::~Folder()
{
    if (handle_ != invalid)
        close(static_cast<int>(handle_));
}

Folder open_source_root(const std::filesystem::path& path, FolderInfo& info, int& error)
{
    // The path given for the root may itself be a link to a folder, so `O_NOFOLLOW` is missing
    // here. `open_source_folder` adds it for what lies below.
    return Folder(open_folder(AT_FDCWD, path.c_str(), folder_flags, info, error));
}

Folder open_source_folder(const Folder& parent, const char* name, FolderInfo& info, int& error)
{
    return Folder(
        open_folder(static_cast<int>(parent.handle()), name, folder_flags | O_NOFOLLOW, info, error));
}

bool is_gone(int error)
{
    // The last two cover a name that something else has taken: ENOTDIR for an entry that is no
    // folder, ELOOP for a link opened with `O_NOFOLLOW`.
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

bool is_taken(int error)
{
    return error == EEXIST;
}

int not_open_error()
{
    return EBADF;
}

int replaced_error()
{
    // The error that `remove_tree` and `open_regular` give when the name now leads to another
    // object than the one expected.
    return ESTALE;
}

Folder open_destination(const std::filesystem::path& path, int& error)
{
    int fd = open(path.c_str(), folder_flags);
#ifdef O_PATH
    // A folder that may be written but not listed still takes new folders.
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    // Read after the second attempt, so where that was made, its error is the one reported.
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

int make_folders(const std::filesystem::path& path)
{
    // Grows by one name in each turn: for "a/b/c" it is "a", then "a/b", then "a/b/c". Folders
    // made before a failure stay.
    std::filesystem::path made;
    for (const std::filesystem::path& part : path) {
        // A path that ends in a separator yields an empty last part, which would not name a new
        // folder.
        if (part.empty())
            continue;
        made /= part;
        // Making comes before looking, so there is no gap in which another process could make the
        // same folder and cause a failure.
        if (mkdir(made.c_str(), 0777) == 0)
            continue;
        if (errno != EEXIST)
            return errno;
        struct stat st;
        // `stat` follows links, so a link to a folder is accepted as a part of the path.
        if (stat(made.c_str(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return 0;
}

// The folder must not exist yet: unlike in the other `make_` functions, EEXIST is an error here.
// The id is read from the opened folder, for a later comparison such as the one in `remove_tree`.
Folder make_new_folder(const Folder& parent, const char* name, FolderId& id, int& error)
{
    const int dir = static_cast<int>(parent.handle());
    if (mkdirat(dir, name, 0777) != 0) {
        error = errno;
        return {};
    }
    FolderInfo info;
    const int fd = open_folder(dir, name, folder_flags | O_NOFOLLOW, info, error);
    id = info.id;
    return Folder(fd);
}

// An existing folder is accepted if it is the acting user's own, and is then closed to everybody
// else. `made` tells whether this call created it. The checks and the change of mode go through
// the descriptor, so they concern the folder that is returned.
Folder make_private_folder(const Folder& parent, const char* name, bool& made, int& error)
{
    const int dir = static_cast<int>(parent.handle());
    made = mkdirat(dir, name, 0700) == 0;
    if (!made && errno != EEXIST) {
        error = errno;
        return {};
    }
    Folder folder(openat(dir, name, folder_flags | O_NOFOLLOW));
    struct stat st;
    if (!folder || fstat(static_cast<int>(folder.handle()), &st) != 0) {
        error = errno;
        return {};
    }
    // The name may have existed already, and another user's folder would stay under that user's
    // control whatever its mode.
    if (st.st_uid != acting_user()) {
        error = EPERM;
        return {};
    }
    // Any bit for the group or others is cleared: 0750 becomes 0700. A folder that is private
    // already is not touched.
    if ((st.st_mode & 077) != 0 && fchmod(static_cast<int>(folder.handle()), 0700) != 0) {
        error = errno;
        return {};
    }
    error = 0;
    return folder;
}

// The new folder lets in the same writers as `parent` does. It is created with 0700 and widened
// afterwards through the descriptor, so its final mode does not depend on the umask.
Folder make_shared_folder(const Folder& parent, const char* name, bool& made, int& error)
{
    const int dir = static_cast<int>(parent.handle());
    struct stat above;
    if (fstat(dir, &above) != 0) {
        error = errno;
        return {};
    }
    made = mkdirat(dir, name, 0700) == 0;
    if (!made && errno != EEXIST) {
        error = errno;
        return {};
    }
    Folder folder(openat(dir, name, folder_flags | O_NOFOLLOW));
    if (!folder) {
        error = errno;
        return {};
    }
    // Its bits are set whole, whatever the umask; one of the user's own that an earlier version made open to
    // its owner only is opened as far too, so that the others who write into `parent` can keep theirs.
    const int fd = static_cast<int>(folder.handle());
    // Only the write bits of the group and others are taken over. A parent with 0775 gives 0020
    // and so the mode 01775; one with 0755 gives 0 and the mode 0755. The sticky bit keeps those
    // who share the folder from removing each other's entries.
    const mode_t others_write = above.st_mode & 022;
    const mode_t mode = 0755 | others_write | (others_write ? S_ISVTX : 0);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = errno;
        return {};
    }
    // An existing folder is widened only if others may write into `parent`, it belongs to the
    // acting user, and at least one wanted bit is missing. 0700 lacks bits of 01775 and qualifies;
    // another user's folder is left as it is.
    const bool narrower = others_write != 0 && st.st_uid == acting_user() && (st.st_mode & mode) != mode;
    // A new folder gets exactly `mode`, while an existing one keeps its further bits and gains the
    // missing ones.
    if ((made || narrower) && fchmod(fd, made ? mode : (st.st_mode & 07777) | mode) != 0) {
        error = errno;
        return {};
    }
    error = 0;
    return folder;
}

Folder open_own_folder(const Folder& parent, const char* name, int& error)
{
    Folder folder(openat(static_cast<int>(parent.handle()), name, folder_flags | O_NOFOLLOW));
    struct stat st;
    if (!folder || fstat(static_cast<int>(folder.handle()), &st) != 0) {
        error = errno;
        return {};
    }
    // Somebody else who may write into the folder could swap its entries. 0775 & 022 leaves 020,
    // so it is refused; 0755 leaves 0 and passes.
    if (st.st_uid != acting_user() || (st.st_mode & 022) != 0) {
        error = EPERM;
        return {};
    }
    error = 0;
    return folder;
}

// Opens a folder several levels down without leaving `folder` or passing a link. The path must be
// relative, not empty and free of "." and ".."; with such a path both ways below keep the same
// rule.
Folder open_beneath(const Folder& folder, const std::filesystem::path& relative, FolderInfo& info, int& error)
{
    // Set in advance for the two refusals that follow; each later way out sets its own value.
    error = EINVAL;
    if (relative.empty() || relative.has_root_path())
        return {};
    for (const std::filesystem::path& part : relative)
        if (part.empty() || part == "." || part == "..")
            return {};
    const int dir = static_cast<int>(folder.handle());
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = folder_flags;
    // The kernel checks the whole path in a single call: it must stay beneath `dir`, and a
    // symbolic link anywhere in it, not just at the end, makes the call fail.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (opened >= 0) {
        // Owns the descriptor from here on, so the early return below closes it as well.
        Folder found(static_cast<int>(opened));
        struct stat st;
        if (fstat(static_cast<int>(opened), &st) != 0) {
            error = errno;
            return {};
        }
        info = info_of(st);
        error = 0;
        return found;
    }
    // An older kernel, or one that forbids the call: one name at a time.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL) {
        error = errno;
        return {};
    }
#endif
    Folder found;
    // Starts at the caller's folder and then points at `found`. In each turn the next folder is
    // opened through the old handle before the assignment closes that handle, so the parent is
    // still open when it is needed.
    const Folder* at = &folder;
    for (const std::filesystem::path& part : relative) {
        found = open_source_folder(*at, part.c_str(), info, error);
        if (!found)
            return {};
        at = &found;
    }
    return found;
}

std::string user_folder_name()
{
    return std::to_string(acting_user());
}

int remove_empty_folder(const Folder& parent, const char* name)
{
    return unlinkat(static_cast<int>(parent.handle()), name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Never replaces an entry at `to`: a taken name gives EEXIST. The exclusive rename does the check
// and the move in one step, and what follows serves systems that lack it.
int rename_entry(const Folder& folder, const char* from, const char* to)
{
    const int dir = static_cast<int>(folder.handle());
#if defined(__linux__)
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors say that the exclusive rename is not available here. The others,
    // EEXIST among them, are the result.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#elif defined(__APPLE__)
    if (renameatx_np(dir, from, dir, to, RENAME_EXCL) == 0)
        return 0;
    if (errno != ENOTSUP)
        return errno;
#endif
    // A file system without an exclusive rename: the name is looked at first. What takes it in between is
    // a folder with something in it, a file or a link, which the rename does not replace either; only an
    // empty folder would go.
    struct stat st;
    if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (renameat(dir, from, dir, to) == 0)
        return 0;
    // Each of these says that an entry has appeared at `to` after the look above. They are turned
    // into EEXIST, so callers see the same error as from the exclusive rename.
    return errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR ? EEXIST : errno;
}

int entry_status(const Folder& folder, const char* name, EntryStatus& status)
{
    return status_at(static_cast<int>(folder.handle()), name, status);
}

int folder_status(const Folder& folder, EntryStatus& status)
{
    return status_at(static_cast<int>(folder.handle()), "", status);
}

// Removes the tree only if `name` still leads to the folder `expected`. The result holds the first
// error, where it happened, and the mounted folders left in place. A name that does not exist is a
// success with an empty result.
TreeRemoval remove_tree(const Folder& parent, const char* name, const FolderId& expected)
{
    const int dir = static_cast<int>(parent.handle());
    const int top = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    TreeRemoval removal;
    if (top < 0) {
        if (errno != ENOENT)
            removal.error = errno;
        return removal;
    }
    EntryStatus status;
    if (const int error = status_at(top, "", status)) {
        close(top);
        removal.error = error;
        return removal;
    }
    // The comparison uses the open descriptor, which is also what the removal walks through. A
    // later change of the name cannot lead the walk into another tree.
    if (status.id != expected) {
        // Not the folder that was looked at: something took its name meanwhile.
        close(top);
        removal.error = ESTALE;
        return removal;
    }
    if (status.mount_point) {
        close(top);
        // The path is relative to the tree, so "." stands for its top folder. Nothing in it has
        // been touched.
        removal.mount_points.push_back(".");
        return removal;
    }
    // From here `top` belongs to the remover and must not be closed in this function.
    TreeRemover remover(static_cast<dev_t>(status.id.device));
    remover.remove(dir, top, name);
    return remover.removal;
}

int remove_own_file(const Folder& folder, const char* name)
{
    const int dir = static_cast<int>(folder.handle());
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Judged without following a link, so a link at the name gives EPERM, as does another user's
    // file.
    if (!S_ISREG(st.st_mode) || st.st_uid != acting_user())
        return EPERM;
    return unlinkat(dir, name, 0) == 0 ? 0 : errno;
}

struct FolderLock::State
{
    // The lock is held exactly as long as this descriptor is open; -1 means that none is held.
    int fd = -1;

    void release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

FolderLock::FolderLock() : state_(std::make_unique<State>()) {}

// The object moved from receives the fresh state, not a null pointer, so it can be locked again or
// destroyed.
FolderLock::FolderLock(FolderLock&& other) noexcept : state_(std::make_unique<State>())
{
    std::swap(state_, other.state_);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is given up first. The swap then leaves the other object with this
        // released state.
        state_->release();
        std::swap(state_, other.state_);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    if (state_)
        state_->release();
}

// Returns at once with 0 or an error. A lock held before is released first, even if the new one is
// then refused, so changing from shared to exclusive leaves a moment without a lock.
int FolderLock::try_lock(const Folder& folder, bool exclusive)
{
    state_->release();
    // A description of the folder of its own: the lock belongs to it, and goes when it is closed.
    const int fd = openat(static_cast<int>(folder.handle()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // With `LOCK_NB` a lock held elsewhere gives EWOULDBLOCK instead of a wait; `is_busy`
    // recognises it, while `locks_unsupported` recognises a file system that offers no locks.
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    state_->fd = fd;
    return 0;
}

bool FolderLock::held() const
{
    return state_ && state_->fd >= 0;
}

bool is_busy(int error)
{
    return error == EWOULDBLOCK || error == EAGAIN;
}

bool locks_unsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

struct ReadableFile::State
{
    int fd = -1;
    std::uint64_t size = 0;
};

ReadableFile::ReadableFile() : state_(std::make_unique<State>()) {}

ReadableFile::~ReadableFile()
{
    if (state_->fd >= 0)
        close(state_->fd);
}

// Replaces any file opened earlier with this object. The type and the owner are checked on the
// descriptor, so they hold for the file that is read later and not just for its name.
int ReadableFile::open_own(const Folder& folder, const char* name)
{
    if (state_->fd >= 0)
        close(state_->fd);
    state_->fd = -1;
    // O_NONBLOCK: a FIFO planted at the name must not hold the open. Read quietly: looking at the
    // snapshots (a listing, a file's versions, a restore) changes nothing in the destination.
    const int fd = posix::open_quietly(static_cast<int>(folder.handle()), name,
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != acting_user()) {
        close(fd);
        return EPERM;
    }
    state_->fd = fd;
    state_->size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

std::uint64_t ReadableFile::size() const
{
    return state_->size;
}

// All or nothing: the end of the file before `size` bytes gives false, though part of `data` may
// have been filled. The offset is passed to each read, so calls need no order among themselves.
bool ReadableFile::read_at(std::uint64_t offset, void* data, std::size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = pread(state_->fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

Folder make_target_root(const std::filesystem::path& path, int& error)
{
    // An existing folder is fine. If the name is a file or a link, EEXIST passes here and the open
    // below refuses it.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    const int fd = open(path.c_str(), folder_flags | O_NOFOLLOW);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

Folder make_target_folder(const Folder& parent, const char* name, int& error)
{
    const int dir = static_cast<int>(parent.handle());
    // Open to the owner only until its own bits are set, after its contents: a private folder's files
    // are never readable by others on the way.
    if (mkdirat(dir, name, 0700) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    const int fd = openat(dir, name, folder_flags | O_NOFOLLOW);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

// Rewrites the file in place, where `DurableFile` swaps in a finished one. It returns 0 only after
// both the contents and the folder have been flushed.
int write_small_file(const Folder& folder, const char* name, std::string_view text)
{
    const int dir = static_cast<int>(folder.handle());
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // The flush is attempted only after a complete write. `close` runs in any case, and its error
    // counts only if there was none before, so the first cause is reported.
    int error = write_text(fd, text) && fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    // Flushing the file does not cover its name. The entry lives in the folder, which needs a
    // flush of its own after a new file was made.
    if (error == 0 && fsync(dir) != 0)
        error = errno;
    return error;
}

int remove_file(const Folder& folder, const char* name)
{
    return unlinkat(static_cast<int>(folder.handle()), name, 0) == 0 ? 0 : errno;
}

int folder_space(const Folder& folder, SpaceInfo& space)
{
    struct statvfs info;
    if (fstatvfs(static_cast<int>(folder.handle()), &info) != 0)
        return errno;
    // The block counts are given in units of `f_frsize`; `f_bsize` steps in where that is 0. With
    // 1000 blocks of 4096 bytes the total is 4096000.
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
    // `f_bavail` leaves out the blocks reserved for the superuser, so this can be less than what
    // is free.
    space.available = static_cast<std::uint64_t>(info.f_bavail) * unit;
    space.block = unit != 0 ? unit : 4096;
    return 0;
}

int read_file_start(const Folder& folder, const char* name, std::size_t size, std::string& bytes)
{
    bytes.clear();
    const int fd = posix::open_quietly(static_cast<int>(folder.handle()), name,
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EPERM);
    if (error == 0) {
        // The buffer is made as large as the request and cut to what came: asked for 4096 bytes of
        // a file of 100, it ends with 100. A short file is no error.
        bytes.resize(size);
        std::size_t filled = 0;
        while (filled < size) {
            const ssize_t got = read(fd, bytes.data() + filled, size - filled);
            if (got < 0 && errno == EINTR)
                continue;
            // After a read error the loop ends as well, and `bytes` keeps what was read before it.
            if (got < 0)
                error = errno;
            if (got <= 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
    }
    close(fd);
    return error;
}

// `follow` decides whether a link is described by its target. False covers a missing entry, a
// failed look and anything but a regular file; `state` is then left unchanged.
bool file_state(const Folder& folder, const char* name, bool follow, FileState& state)
{
    struct stat st;
    if (fstatat(static_cast<int>(folder.handle()), name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    state = posix::state_of(st);
    return true;
}

struct DurableFile::State
{
    // A duplicate of the caller's descriptor, so the file can still be committed or cleaned up
    // after the caller's `Folder` is closed.
    int folder = -1;
    std::string name;
    std::string temporary;
    int fd = -1;
    int error = 0;
    bool committed = false;

    // Must come straight after the failed call, since it reads errno. The first error stays, and
    // `write` and `commit` refuse to go on once one is set.
    bool fail()
    {
        if (error == 0)
            error = errno;
        return false;
    }
};

DurableFile::DurableFile() : state_(std::make_unique<State>()) {}

DurableFile::~DurableFile()
{
    // The order matters: a temporary file that was not committed is removed through `folder`,
    // which is therefore closed last.
    State& s = *state_;
    if (s.fd >= 0)
        close(s.fd);
    if (!s.temporary.empty() && !s.committed)
        unlinkat(s.folder, s.temporary.c_str(), 0);
    if (s.folder >= 0)
        close(s.folder);
}

bool DurableFile::create(const Folder& folder, const char* name)
{
    State& s = *state_;
    s.folder = fcntl(static_cast<int>(folder.handle()), F_DUPFD_CLOEXEC, 0);
    if (s.folder < 0)
        return s.fail();
    s.name = name;
    // It lies in the same folder as the final name, so the rename in `commit` stays within one
    // file system: "index" is written as "index.tmp".
    s.temporary = s.name + ".tmp";
    // A new file, so that nothing planted at the temporary name (a link, another file's hard link) is
    // written through.
    unlinkat(s.folder, s.temporary.c_str(), 0);
    s.fd = openat(s.folder, s.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (s.fd < 0) {
        // Nothing was created here. With the name cleared, the destructor does not remove a file
        // that somebody else put there.
        s.temporary.clear();
        return s.fail();
    }
    return true;
}

bool DurableFile::write(const void* data, std::size_t size)
{
    State& s = *state_;
    if (s.fd < 0 || s.error != 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(s.fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return s.fail();
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The order is what protects the old file: the new contents are flushed and closed, then the
// rename puts them in place in one step, then the folder is flushed so that the new name lasts.
// Until the rename, the final name still leads to the old contents.
bool DurableFile::commit()
{
    State& s = *state_;
    if (s.fd < 0 || s.error != 0)
        return false;
    const bool flushed = fsync(s.fd) == 0;
    if (!flushed)
        s.fail();
    if (close(s.fd) != 0 && flushed)
        s.fail();
    // The descriptor counts as closed even if `close` reported an error, so the destructor does
    // not close it again.
    s.fd = -1;
    if (s.error != 0)
        return false;
    if (renameat(s.folder, s.temporary.c_str(), s.folder, s.name.c_str()) != 0)
        return s.fail();
    // Set before the last flush, because the temporary name is gone from here on. If that flush
    // fails, the answer is false although the new file already stands at its name.
    s.committed = true;
    if (fsync(s.folder) != 0)
        return s.fail();
    return true;
}

int DurableFile::error() const
{
    return state_->error;
}

std::string error_text(int error)
{
    char buffer[256];
    const char* text = strerror_text(strerror_r(error, buffer, sizeof buffer), buffer);
    if (!text)
        return "Error " + std::to_string(error);
    // The system's text comes in the encoding of the locale, so it is passed through `valid_utf8`
    // like the paths below.
    return valid_utf8(text);
}

std::string path_text(const std::filesystem::path& path)
{
    return valid_utf8(path.native());
}

std::filesystem::path name_path(std::string_view name)
{
    return std::filesystem::path(name);
}

std::string name_bytes(const std::filesystem::path& name)
{
    return name.native();
}

std::filesystem::path::string_type name_key(const std::filesystem::path& name)
{
    // Meant for comparing names, not for opening them. On macOS "Foto.TXT" and "foto.txt" give the
    // same key; only A to Z are changed, and elsewhere the bytes stay as they are.
    std::string text = name.native();
#ifdef __APPLE__
    // APFS and HFS+ ignore case as they come set up.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
#endif
    return text;
}

std::filesystem::path absolute_path(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the path cannot be made absolute, it is returned as it was given instead of throwing.
    return error ? path : absolute;
}

void replace_file_name(std::filesystem::path& path, std::string_view name)
{
    // The separator stays: "a/b.txt" becomes "a/", and `+=` appends the name without adding
    // another one, which gives "a/c.txt" for "c.txt".
    path.remove_filename();
    path += name;
}

// What a restore reads: entries as they are, and the comparison with what stands where they go back.

namespace {

// The target text of the link `name` of `dir`; false with errno when it cannot be read.
bool link_text(int dir, const char* name, const struct stat& st, std::string& text)
{
    text.assign(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t size = readlinkat(dir, name, text.data(), text.size());
        if (size < 0)
            return false;
        // A result that fills the buffer may have been cut off, so only a shorter one is taken as
        // complete. With a reported size of 10 the buffer has 11 bytes; a text of 11 fills it, and
        // the next try has 22.
        if (static_cast<std::size_t>(size) < text.size()) {
            text.resize(static_cast<std::size_t>(size));
            return true;
        }
        // The link grew since its status was read.
        text.resize(text.size() * 2);
    }
}

// Reads up to `size` bytes at `offset`, fewer only at the end; -1 with errno on failure.
ssize_t read_fully(int fd, char* data, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Opens the regular file `name` of `dir` that `st` describes, never through a link; -1 with errno, ESTALE
// when something else has taken its name since.
int open_regular(int dir, const char* name, const struct stat& st)
{
    const int fd = posix::open_quietly(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened;
    int error = 0;
    // Type, inode and device are compared with `st`, so the contents read later belong to the same
    // file whose size and time were compared before.
    if (fstat(fd, &opened) != 0)
        error = errno;
    else if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        error = ESTALE;
    if (error != 0) {
        close(fd);
        // `close` may have changed errno, and callers read it, so it is set again last.
        errno = error;
        return -1;
    }
    return fd;
}

// Compares the contents of two open files of `size` bytes each.
EntryMatch same_contents(int ours, int theirs, std::uint64_t size, const std::stop_token& stop, int& error,
                         bool& at_target)
{
    constexpr std::size_t chunk = 256 * 1024;
    // A small file gets buffers of its own size: 100 bytes need two of 100, not two of 256 KiB.
    // For an empty file the loop does not run at all, and the answer is `same`.
    const std::size_t buffer_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk));
    std::vector<char> a(buffer_size);
    std::vector<char> b(buffer_size);
    for (std::uint64_t offset = 0; offset < size; offset += buffer_size) {
        // The answer is `different` with no error set; a caller that must tell a stop from a real
        // difference has to look at its token.
        if (stop.stop_requested())
            return EntryMatch::different;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer_size));
        const ssize_t got_a = read_fully(ours, a.data(), wanted, static_cast<off_t>(offset));
        if (got_a < 0) {
            error = errno;
            return EntryMatch::different;
        }
        const ssize_t got_b = read_fully(theirs, b.data(), wanted, static_cast<off_t>(offset));
        if (got_b < 0) {
            error = errno;
            // Tells that the side being restored to failed, not the source; for a failure of
            // `ours` the flag stays as it was.
            at_target = true;
            return EntryMatch::different;
        }
        if (got_a != got_b || std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) != 0)
            return EntryMatch::different;
        // Both files ended early at the same point with equal bytes, so nothing is left to
        // compare.
        if (static_cast<std::size_t>(got_a) < wanted)
            break;
    }
    return EntryMatch::same;
}

} // namespace

namespace posix {

std::string temporary_name()
{
    // The process id separates programs running at the same time, and the counter separates the
    // calls within one. Being atomic, it gives each thread its own number: process 4711 gets names
    // ending in "_4711_1", then "_4711_2".
    static std::atomic<unsigned long long> counter{0};
    return ".vornbackup_restaurando_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

CopyResult restore_link(int from, const char* name, const struct stat& st, int to, const char* target_name)
{
    std::string text;
    if (!link_text(from, name, st, text))
        return errno == ENOENT ? passed_over() : failed_with_errno();
    // Unlike `copy_link`, this does not clear the way: an entry already at `target_name` gives
    // EEXIST and is reported as a failure at the target.
    if (symlinkat(text.c_str(), to, target_name) != 0)
        return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS
                   ? passed_over()
                   : failed_at_target(errno);
    const struct timespec times[2] = {st.VORN_ACCESS_TIME, st.VORN_MODIFICATION_TIME};
    if (utimensat(to, target_name, times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
        // As in `copy_link`, a link whose times cannot be set is taken away again, and the errno
        // is saved before that.
        const int error = errno;
        unlinkat(to, target_name, 0);
        return failed_at_target(error);
    }
    return {};
}

} // namespace posix

std::int64_t unix_time_ns(std::int64_t state_ns)
{
    // The times in a state already count nanoseconds from the Unix epoch on these systems, so
    // there is nothing to convert.
    return state_ns;
}

bool is_denied(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

int taken_error()
{
    return EEXIST;
}

int entry_info(const Folder& folder, const char* name, EntryInfo& info)
{
    struct stat st;
    // A link is described itself: its size is then the length of its text.
    if (fstatat(static_cast<int>(folder.handle()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    info.type = type_of(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified_ns = nanoseconds(st.VORN_MODIFICATION_TIME);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return 0;
}

struct PlainListing::State
{
    DIR* dir = nullptr;
    int error = 0;
    // Points into the entry that `readdir` returned last, so the name is valid only until the next
    // call of `next` or the end of the listing.
    const char* name = "";
    std::size_t name_size = 0;
    EntryType type = EntryType::other;
};

PlainListing::PlainListing(const Folder& folder) : state_(std::make_unique<State>())
{
    // A description of its own, so that reading the listing leaves the folder's own where it is; reading
    // it leaves the folder's access time alone where the system allows it.
    const int own = posix::open_quietly(static_cast<int>(folder.handle()), ".", folder_flags);
    if (own < 0) {
        state_->error = errno;
        return;
    }
    // On success the listing owns `own`, and the destructor closes it with `closedir`. On failure
    // it still has to be closed here, after errno has been saved.
    state_->dir = fdopendir(own);
    if (!state_->dir) {
        state_->error = errno;
        close(own);
    }
}

PlainListing::~PlainListing()
{
    if (state_->dir)
        closedir(state_->dir);
}

bool PlainListing::next()
{
    State& s = *state_;
    if (!s.dir)
        return false;
    for (;;) {
        // Cleared before each read, so that the null at the end of the listing leaves `error` at 0
        // and a real failure leaves its code. Callers check `error` once `next` has returned
        // false.
        errno = 0;
        const dirent* entry = readdir(s.dir);
        if (!entry) {
            s.error = errno;
            return false;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        s.name = name;
        s.name_size = std::strlen(name);
        // The type that comes with the entry spares a status call for each one. FIFOs, sockets and
        // devices end in the default case.
        switch (entry->d_type) {
        case DT_DIR:
            s.type = EntryType::folder;
            break;
        case DT_REG:
            s.type = EntryType::file;
            break;
        case DT_LNK:
            s.type = EntryType::link;
            break;
        case DT_UNKNOWN: {
            // Some file systems do not fill in the type.
            struct stat st;
            // An entry whose status cannot be read is still listed, as `other`; it does not end
            // the listing.
            s.type = fstatat(dirfd(s.dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? type_of(st.st_mode)
                                                                                : EntryType::other;
            break;
        }
        default:
            s.type = EntryType::other;
            break;
        }
        return true;
    }
}

std::string_view PlainListing::name() const
{
    return {state_->name, state_->name_size};
}

EntryType PlainListing::type() const
{
    return state_->type;
}

int PlainListing::error() const
{
    return state_->error;
}

// Compares from cheap to costly: presence, type, then link text, device number, or size and time,
// and the contents last. Mode and owner play no part. With an error set, the answer is
// `different`, and `at_target` tells which side failed.
EntryMatch match_entry(const Folder& from, const char* name, const Folder& to, const char* target_name,
                       std::stop_token stop, int& error, bool& at_target)
{
    error = 0;
    at_target = false;
    const int from_fd = static_cast<int>(from.handle());
    const int to_fd = static_cast<int>(to.handle());
    struct stat theirs;
    if (fstatat(to_fd, target_name, &theirs, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry at the target is a normal answer, not an error. A missing one at the
        // source is an error, since it is what should be restored.
        if (errno == ENOENT)
            return EntryMatch::missing;
        error = errno;
        at_target = true;
        return EntryMatch::different;
    }
    struct stat ours;
    if (fstatat(from_fd, name, &ours, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return EntryMatch::different;
    }
    if ((ours.st_mode & S_IFMT) != (theirs.st_mode & S_IFMT))
        return EntryMatch::different;
    if (S_ISDIR(ours.st_mode))
        return EntryMatch::both_folders;
    if (S_ISLNK(ours.st_mode)) {
        std::string our_text;
        std::string their_text;
        if (!link_text(from_fd, name, ours, our_text)) {
            error = errno;
            return EntryMatch::different;
        }
        if (!link_text(to_fd, target_name, theirs, their_text)) {
            error = errno;
            at_target = true;
            return EntryMatch::different;
        }
        return our_text == their_text ? EntryMatch::same : EntryMatch::different;
    }
    // A device node has no contents to compare; the device it stands for, held in `st_rdev`, is
    // what makes two of them equal.
    if (S_ISCHR(ours.st_mode) || S_ISBLK(ours.st_mode))
        return ours.st_rdev == theirs.st_rdev ? EntryMatch::same : EntryMatch::different;
    // FIFOs and sockets remain here. They store nothing, so the equal type found above is enough.
    if (!S_ISREG(ours.st_mode))
        return EntryMatch::same;
    // A different size or time settles it without opening either file. Equal values do not prove
    // equal contents, which are read next.
    if (ours.st_size != theirs.st_size ||
        nanoseconds(ours.VORN_MODIFICATION_TIME) != nanoseconds(theirs.VORN_MODIFICATION_TIME))
        return EntryMatch::different;
    const int our_file = open_regular(from_fd, name, ours);
    if (our_file < 0) {
        error = errno;
        return EntryMatch::different;
    }
    const int their_file = open_regular(to_fd, target_name, theirs);
    if (their_file < 0) {
        // Saved before `our_file` is closed, so that the error of the failed open is the one
        // reported.
        error = errno;
        at_target = true;
        close(our_file);
        return EntryMatch::different;
    }
    const EntryMatch match =
        same_contents(our_file, their_file, static_cast<std::uint64_t>(ours.st_size), stop, error, at_target);
    close(our_file);
    close(their_file);
    return match;
}

} // namespace native
