// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/native_copy.h"

#include "engine/native_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace native {

using posix::failed;
using posix::failed_at_target;
using posix::failed_reading_or_writing;
using posix::failed_with_errno;
using posix::kind_of_entry;
using posix::open_quietly;
using posix::passed_over;
using posix::refused;

namespace {

constexpr std::size_t listing_buffer_size = 32 * 1024;
constexpr std::size_t chunk_size = 8 * 1024 * 1024;
// Page-aligned: one 16 bytes past a page boundary slows every copy through it (by a tenth to a third,
// depending on the processor). Larger buffers were no faster, and from 1 MiB on slower: they no longer stay
// in a core's cache.
constexpr std::size_t buffer_size = 256 * 1024;
constexpr std::size_t page_size = 4096;
// What a copy of changed blocks compares at once: the blocks of the file systems that clone (Btrfs, XFS)
// are of this size, so a block written is a block no longer shared, and no more.
constexpr std::size_t compare_block = 4096;
// Between two file systems, splicing through a pipe of this size beat both `sendfile` and a buffer.
constexpr int pipe_size = 256 * 1024;

// Writes all of `size` bytes: at `*offset`, which moves on, or at the file's own position without one.
bool write_all(int fd, const char* data, std::size_t size, off_t* offset)
{
    for (std::size_t written = 0; written < size;) {
        const ssize_t put = offset ? pwrite(fd, data + written, size - written, *offset)
                                   : write(fd, data + written, size - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        written += static_cast<std::size_t>(put);
        if (offset)
            *offset += put;
    }
    return true;
}

bool ignorable_xattr_error(int error)
{
    return error == ENOTSUP || error == EPERM || error == ENODATA || error == EACCES;
}

// Whether the file is still the one `before` describes: same size, contents and metadata times.
bool same_version(const struct stat& before, const struct stat& after)
{
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

// The errors by which a file system says it cannot take part in a kernel path at all.
bool refused_path_error(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// The errors by which a file system says that it makes no clone of that file there.
bool refused_clone_error(int error)
{
    return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == EXDEV || error == ENOSYS ||
           error == EBADF;
}

// Reads up to `size` bytes at `offset`, fewer only at the file's end; -1 with errno.
ssize_t read_fully(int fd, char* data, std::size_t size, off_t offset)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return static_cast<ssize_t>(got);
}

// How the contents of files go from one device to another, found at the pair's first file: in the kernel
// in one call (which can also be a clone or a copy on the server), through a pipe, or through a buffer.
enum class ContentPath
{
    copy_range,
    splice,
    buffer
};

struct DevicePair
{
    dev_t source;
    dev_t target;
    ContentPath path;
};

struct FreeBuffer
{
    void operator()(char* buffer) const { std::free(buffer); }
};

} // namespace

struct Listing::State
{
    int fd;
    int error = 0;
    long used = 0;
    long offset = 0;
    bool at_end = false;
    const char* name = "";
    std::size_t name_size = 0;
    EntryKind kind = EntryKind::skipped;
    int entry_error = 0;
    alignas(dirent64) char buffer[listing_buffer_size];
};

Listing::Listing(const Folder& folder) : state_(std::make_unique<State>())
{
    state_->fd = static_cast<int>(folder.handle());
    // The descriptor keeps its place in the folder: a folder listed before is listed again from its start.
    if (lseek(state_->fd, 0, SEEK_SET) < 0) {
        state_->error = errno;
        state_->at_end = true;
    }
}

Listing::~Listing() = default;

bool Listing::next()
{
    State& s = *state_;
    for (;;) {
        if (s.offset >= s.used) {
            if (s.at_end)
                return false;
            const ssize_t size = getdents64(s.fd, s.buffer, sizeof s.buffer);
            if (size <= 0) {
                s.at_end = true;
                s.error = size < 0 ? errno : 0;
                return false;
            }
            s.used = size;
            s.offset = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(s.buffer + s.offset);
        s.offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        s.name = name;
        s.name_size = std::strlen(name);
        s.entry_error = 0;
        s.kind = kind_of_entry(s.fd, name, entry->d_type, s.entry_error);
        return true;
    }
}

std::string_view Listing::name() const
{
    return {state_->name, state_->name_size};
}

EntryKind Listing::kind() const
{
    return state_->kind;
}

int Listing::error() const
{
    return state_->error;
}

int Listing::entry_error() const
{
    return state_->entry_error;
}

struct FileCopier::State
{
    // Devices of source files where a clone or extended attributes were refused.
    std::vector<dev_t> no_clone;
    std::vector<dev_t> no_xattr;
    // Devices of snapshots where a clone or a hard link of a previous snapshot's copy was refused.
    std::vector<dev_t> no_reuse_clone;
    std::vector<dev_t> no_link;
    std::vector<DevicePair> content_paths;
    // The folder the entry is copied into.
    int target_folder = -1;
    posix::TargetDevice target_device;
    std::unique_ptr<char, FreeBuffer> buffer;
    int pipe_ends[2] = {-1, -1};
    std::vector<char> xattr_names = std::vector<char>(4096);
    std::vector<char> xattr_value = std::vector<char>(4096);
    // What a copy of changed blocks reads of the previous copy, beside `buffer` for the source.
    std::unique_ptr<char, FreeBuffer> compare_buffer;
    LargeFileGate* gate = nullptr;
    // Each file made is flushed on its own: the destination's whole flush does not reach its storage.
    bool flush_each = false;
    // The snapshot's file system refused an extended attribute that a source held.
    bool target_refused_xattrs = false;

    ~State() { close_pipe(); }

    CopyResult flush_file(int target, CopyResult result) const;

    CopyResult copy_file(int from, const char* name, int to, const std::stop_token& stop);
    CopyResult make_node(int to, const char* name, const struct stat& st);
    CopyResult copy_special(int from, const char* name, int to, const std::stop_token& stop);
    CopyResult fill(int source, int target, struct stat& st, const std::stop_token& stop);
    CopyResult give_metadata(int source, int target, const struct stat& st);
    std::unique_lock<std::mutex> hold_gate(const struct stat& st);
    CopyResult fill_contents(int source, int target, const struct stat& st, const std::stop_token& stop);
    CopyResult copy_contents(int source, int target, const struct stat& st, const std::stop_token& stop);
    ContentPath& content_path(dev_t source, dev_t target);
    CopyResult copy_span(int source, int target, ContentPath& path, off_t offset, off_t length,
                         const std::stop_token& stop);
    ssize_t splice_chunk(int source, int target, off_t offset, std::size_t size);
    ssize_t buffer_chunk(int source, int target, off_t offset, std::size_t size);
    CopyResult copy_stream(int source, int target, const std::stop_token& stop);
    char* stream_buffer();
    bool open_pipe();
    void close_pipe();
    CopyResult copy_xattrs(int source, int target, dev_t device);
    ReuseStatus clone_previous(int previous, int from, const char* name, int to, dev_t device,
                               const struct stat& copy, FileState& made, int& error);
    CopyResult finish_clone(int from, const char* name, int target);
    ReuseStatus link_previous(int previous, const char* name, int to, dev_t device, const struct stat& copy,
                              FileState& made, int& error);
    std::optional<CopyResult> copy_changed(int previous, int from, const char* name, int to, dev_t device,
                                           const std::stop_token& stop);
    CopyResult fill_changed(int source, int target, struct stat& st, const std::stop_token& stop);
    CopyResult rewrite_changed(int source, int target, const struct stat& st, bool& whole,
                               const std::stop_token& stop);
    CopyResult rewrite_span(int source, int target, off_t offset, off_t length, const std::stop_token& stop);

    // The restore's: devices of targets where a file without a name cannot be made or linked in.
    std::vector<dev_t> no_unnamed;
    CopyResult restore_unnamed(int source, struct stat& st, int to, const char* name, dev_t device,
                               const std::stop_token& stop);
    CopyResult restore_renamed(int source, struct stat& st, const Folder& to, const char* name,
                               const std::stop_token& stop);
    // The user the run acts as, which the threads that copy share: the owner every reused copy must have.
    uid_t user = posix::acting_user();
    // Whether a new name for a file shows that file's inode number (not on a share that numbers names).
    bool identities = true;
};

FileCopier::FileCopier() : state_(std::make_unique<State>()) {}

FileCopier::~FileCopier() = default;

CopyResult FileCopier::copy(const Folder& from, const char* name, EntryKind kind, const Folder& to,
                            std::stop_token stop)
{
    const int from_fd = static_cast<int>(from.handle());
    const int to_fd = static_cast<int>(to.handle());
    state_->target_folder = to_fd;
    state_->gate = gate_;
    state_->flush_each = flush_each_;
    if (kind == EntryKind::special)
        return state_->copy_special(from_fd, name, to_fd, stop);
    if (kind == EntryKind::link)
        return posix::copy_link(from_fd, name, to_fd);
    return state_->copy_file(from_fd, name, to_fd, stop);
}

CopyResult FileCopier::copy_folder(const Folder& from, const FolderInfo& info, const Folder& to)
{
    const int source = static_cast<int>(from.handle());
    const int target = static_cast<int>(to.handle());
    const CopyResult attributes = state_->copy_xattrs(source, target, static_cast<dev_t>(info.id.device));
    if (attributes.status != CopyStatus::done)
        return attributes;
    if (fchmod(target, static_cast<mode_t>(info.mode)) != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {{info.access_seconds, info.access_nanoseconds},
                                      {info.modification_seconds, info.modification_nanoseconds}};
    if (futimens(target, times) != 0)
        return failed_at_target(errno);
    // Its entries, hard links among them, are on the disk with it; a file system that flushes no folder
    // on its own says so by EINVAL.
    if (flush_each_ && fsync(target) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failed_at_target(errno);
    return {};
}

CopyResult FileCopier::State::flush_file(int target, CopyResult result) const
{
    if (flush_each && result.status == CopyStatus::done && fsync(target) != 0)
        return failed_at_target(errno);
    return result;
}

bool FileCopier::refused_extended_attributes() const
{
    return state_->target_refused_xattrs;
}

int flush_to_disk(const Folder& folder)
{
    return syncfs(static_cast<int>(folder.handle())) == 0 ? 0 : errno;
}

ReuseStatus FileCopier::reuse(const Folder& previous, const FileState& earlier, const Folder& from,
                              const FileState& source, const char* name, const Folder& to,
                              std::stop_token stop, FileState& made, int& error)
{
    const int to_fd = static_cast<int>(to.handle());
    dev_t device = 0;
    if (!state_->target_device.of(to_fd, device)) {
        error = errno;
        return ReuseStatus::failed;
    }
    state_->flush_each = flush_each_;
    const int previous_fd = static_cast<int>(previous.handle());
    const int from_fd = static_cast<int>(from.handle());
    // The earlier copy as it stands, looked at once: what is then linked or cloned must be that same file.
    struct stat copy;
    state_->identities = stable_identities_;
    if (!posix::is_reusable_copy(previous_fd, from_fd, name, earlier, source.mode, state_->user,
                                 stable_identities_, copy, stop))
        return ReuseStatus::declined;
    // A link is the cheapest: no new inode, no new blocks. A clone serves where a link is refused or the
    // copy has as many links as its file system allows.
    const ReuseStatus linked = state_->link_previous(previous_fd, name, to_fd, device, copy, made, error);
    if (linked != ReuseStatus::declined && linked != ReuseStatus::refused)
        return linked;
    const ReuseStatus cloned =
        state_->clone_previous(previous_fd, from_fd, name, to_fd, device, copy, made, error);
    if (cloned == ReuseStatus::refused && linked == ReuseStatus::declined)
        return ReuseStatus::declined;
    return cloned;
}

// A clone is a file of its own: it gets the source's attributes, bits and times as a full copy does.
ReuseStatus FileCopier::State::clone_previous(int previous, int from, const char* name, int to, dev_t device,
                                              const struct stat& copy, FileState& made, int& error)
{
    if (refused(no_reuse_clone, device))
        return ReuseStatus::refused;
    const int earlier = openat(previous, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (earlier < 0)
        return ReuseStatus::declined;
    struct stat opened;
    if (fstat(earlier, &opened) != 0 || opened.st_dev != copy.st_dev || opened.st_ino != copy.st_ino) {
        close(earlier);
        return ReuseStatus::declined;
    }
    constexpr int target_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int target = openat(to, name, target_flags, 0600);
    if (target < 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        target = openat(to, name, target_flags, 0600);
    if (target < 0) {
        error = errno;
        close(earlier);
        return ReuseStatus::failed;
    }
    ReuseStatus status = ReuseStatus::cloned;
    if (ioctl(target, FICLONE, earlier) != 0) {
        status = ReuseStatus::declined;
        if (refused_clone_error(errno)) {
            no_reuse_clone.push_back(device);
            status = ReuseStatus::refused;
        }
    }
    close(earlier);
    if (status == ReuseStatus::cloned) {
        const CopyResult result = flush_file(target, finish_clone(from, name, target));
        struct stat finished;
        if (result.status != CopyStatus::done) {
            error = result.error;
            status = ReuseStatus::failed;
        } else if (fstat(target, &finished) != 0) {
            error = errno;
            status = ReuseStatus::failed;
        } else {
            made = posix::state_of(finished);
        }
    }
    if (close(target) != 0 && status == ReuseStatus::cloned) {
        error = errno;
        status = ReuseStatus::failed;
    }
    if (status != ReuseStatus::cloned)
        unlinkat(to, name, 0);
    return status;
}

CopyResult FileCopier::State::finish_clone(int from, const char* name, int target)
{
    const int source = posix::open_source_file(from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source < 0)
        return failed_with_errno();
    struct stat st;
    CopyResult result =
        fstat(source, &st) == 0 ? copy_xattrs(source, target, st.st_dev) : failed_with_errno();
    close(source);
    if (result.status != CopyStatus::done)
        return result;
    if (fchmod(target, st.st_mode & 07777) != 0)
        return failed_with_errno();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(target, times) != 0)
        return failed_with_errno();
    return {};
}

// A hard link shares the previous copy's inode, bits, times and attributes, which are the source's. The
// link is made by name, and kept only as that same file; its change time is then the link's.
ReuseStatus FileCopier::State::link_previous(int previous, const char* name, int to, dev_t device,
                                             const struct stat& copy, FileState& made, int& error)
{
    if (refused(no_link, device))
        return ReuseStatus::refused;
    int linked = linkat(previous, name, to, name, 0);
    if (linked != 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        linked = linkat(previous, name, to, name, 0);
    if (linked == 0) {
        struct stat made_link;
        if (fstatat(to, name, &made_link, AT_SYMLINK_NOFOLLOW) != 0 ||
            (identities && (made_link.st_dev != copy.st_dev || made_link.st_ino != copy.st_ino))) {
            unlinkat(to, name, 0);
            return ReuseStatus::declined;
        }
        made = posix::state_of(made_link);
        return ReuseStatus::linked;
    }
    // EMLINK concerns this one file only; a copy gone since it was checked is copied from the source.
    if (errno == EMLINK || errno == ENOENT)
        return ReuseStatus::declined;
    if (errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS) {
        no_link.push_back(device);
        return ReuseStatus::refused;
    }
    error = errno;
    return ReuseStatus::failed;
}

std::optional<CopyResult> FileCopier::copy_changed_blocks(const Folder& previous, const Folder& from,
                                                          const char* name, const Folder& to,
                                                          std::stop_token stop)
{
    const int to_fd = static_cast<int>(to.handle());
    dev_t device = 0;
    if (!state_->target_device.of(to_fd, device))
        return failed_at_target(errno);
    if (refused(state_->no_reuse_clone, device))
        return std::nullopt;
    state_->target_folder = to_fd;
    state_->gate = gate_;
    state_->flush_each = flush_each_;
    return state_->copy_changed(static_cast<int>(previous.handle()), static_cast<int>(from.handle()), name,
                                to_fd, device, stop);
}

std::optional<CopyResult> FileCopier::State::copy_changed(int previous, int from, const char* name, int to,
                                                          dev_t device, const std::stop_token& stop)
{
    const int source = posix::open_source_file(from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source < 0 && errno == ELOOP)
        return std::nullopt; // another user's link: the full copy keeps it as a link
    if (source < 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    struct stat st;
    struct stat earlier;
    const int copy = openat(previous, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Only a copy of the user's own is a base: another's would lend the new file its blocks.
    if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode) || copy < 0 || fstat(copy, &earlier) != 0 ||
        !S_ISREG(earlier.st_mode) || earlier.st_uid != user) {
        // Whatever it is, the full copy deals with it.
        if (copy >= 0)
            close(copy);
        close(source);
        return std::nullopt;
    }
    // Read back as well as written: what the clone holds is compared with the source.
    constexpr int target_flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int target = openat(to, name, target_flags, 0600);
    if (target < 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        target = openat(to, name, target_flags, 0600);
    if (target < 0) {
        const int error = errno;
        close(copy);
        close(source);
        return failed_at_target(error);
    }
    const bool cloned = ioctl(target, FICLONE, copy) == 0;
    if (!cloned && refused_clone_error(errno))
        no_reuse_clone.push_back(device);
    close(copy);
    if (!cloned) {
        close(target);
        unlinkat(to, name, 0);
        close(source);
        return std::nullopt;
    }
    const std::unique_lock<std::mutex> hold = hold_gate(st);
    CopyResult result = flush_file(target, fill_changed(source, target, st, stop));
    struct stat made;
    if (result.status == CopyStatus::done && !result.kept_changing && fstat(target, &made) == 0) {
        result.copied = posix::state_of(st);
        result.copy = posix::state_of(made);
    }
    if (close(target) != 0 && result.status == CopyStatus::done)
        result = failed_at_target(errno);
    close(source);
    if (result.status != CopyStatus::done)
        unlinkat(to, name, 0);
    return result;
}

// As fill(), over a clone of the previous copy: each try rewrites what differs from the source by then.
CopyResult FileCopier::State::fill_changed(int source, int target, struct stat& st,
                                           const std::stop_token& stop)
{
    bool kept_changing = false;
    for (int attempt = 1;; ++attempt) {
        bool whole = false;
        CopyResult contents = rewrite_changed(source, target, st, whole, stop);
        if (whole) {
            // A file system that clones but punches no holes: the copy is made in full after all.
            if (ftruncate(target, 0) != 0)
                return failed_at_target(errno);
            contents = copy_contents(source, target, st, stop);
            if (contents.status == CopyStatus::failed && !contents.at_target)
                contents = failed_reading_or_writing(contents.error);
        }
        if (contents.status != CopyStatus::done)
            return contents;
        struct stat after;
        if (fstat(source, &after) != 0)
            return failed_with_errno();
        if (same_version(st, after))
            break;
        if (attempt == tries) {
            kept_changing = true;
            break;
        }
        st = after;
    }
    CopyResult done = give_metadata(source, target, st);
    done.kept_changing = kept_changing && done.status == CopyStatus::done;
    return done;
}

// Gives the target the source's size, then makes each of its blocks the source's: a hole where the source
// has one, written where the bytes differ, left shared where they are the same. `whole` where a hole
// cannot be punched.
CopyResult FileCopier::State::rewrite_changed(int source, int target, const struct stat& st, bool& whole,
                                              const std::stop_token& stop)
{
    if (ftruncate(target, st.st_size) != 0)
        return failed_at_target(errno);
    if (st.st_blocks * 512 >= st.st_size)
        return rewrite_span(source, target, 0, st.st_size, stop);
    for (off_t position = 0; position < st.st_size;) {
        off_t data = lseek(source, position, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return failed_with_errno();
        data = data < 0 ? st.st_size : std::min(data, st.st_size);
        if (data > position &&
            fallocate(target, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, position, data - position) != 0) {
            if (errno != EOPNOTSUPP && errno != ENOSYS)
                return failed_at_target(errno);
            whole = true;
            return {};
        }
        if (data >= st.st_size)
            break;
        off_t hole = lseek(source, data, SEEK_HOLE);
        if (hole < 0)
            return failed_with_errno();
        hole = std::min(hole, st.st_size);
        const CopyResult span = rewrite_span(source, target, data, hole - data, stop);
        if (span.status != CopyStatus::done)
            return span;
        position = hole;
    }
    return {};
}

// Compares a span of the source with the target block by block and writes the runs of blocks that differ.
CopyResult FileCopier::State::rewrite_span(int source, int target, off_t offset, off_t length,
                                           const std::stop_token& stop)
{
    char* const wanted = stream_buffer();
    if (!compare_buffer)
        compare_buffer.reset(static_cast<char*>(std::aligned_alloc(page_size, buffer_size)));
    char* const held = compare_buffer.get();
    if (!wanted || !held)
        return failed(ENOMEM);
    const off_t end = offset + length;
    for (off_t at = offset; at < end;) {
        if (stop.stop_requested())
            return {CopyStatus::stopped};
        const auto size = static_cast<std::size_t>(std::min<off_t>(end - at, buffer_size));
        const ssize_t got = read_fully(source, wanted, size, at);
        if (got < 0)
            return failed_with_errno();
        if (got == 0)
            return {}; // the file got shorter since it was looked at: the next try sees it
        const auto count = static_cast<std::size_t>(got);
        const ssize_t have = read_fully(target, held, count, at);
        if (have < 0)
            return failed_at_target(errno);
        for (std::size_t block = 0; block < count;) {
            const std::size_t block_end = std::min(block + compare_block, count);
            if (static_cast<std::size_t>(have) >= block_end &&
                std::memcmp(wanted + block, held + block, block_end - block) == 0) {
                block = block_end;
                continue;
            }
            // A run of differing blocks goes in one write.
            std::size_t run_end = block_end;
            while (run_end < count) {
                const std::size_t next = std::min(run_end + compare_block, count);
                if (static_cast<std::size_t>(have) >= next &&
                    std::memcmp(wanted + run_end, held + run_end, next - run_end) == 0)
                    break;
                run_end = next;
            }
            off_t out = at + static_cast<off_t>(block);
            if (!write_all(target, wanted + block, run_end - block, &out))
                return failed_at_target(errno);
            block = run_end;
        }
        at += got;
        if (count < size)
            return {};
    }
    return {};
}

CopyResult FileCopier::State::copy_file(int from, const char* name, int to, const std::stop_token& stop)
{
    // O_NONBLOCK: should a FIFO have taken the file's place since the listing, opening it must not wait.
    const int source = posix::open_source_file(from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source < 0 && errno == ELOOP)
        return posix::copy_link(from, name, to);
    if (source < 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    struct stat st;
    if (fstat(source, &st) != 0) {
        const int error = errno;
        close(source);
        return failed(error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(source);
        return S_ISDIR(st.st_mode) ? failed(EISDIR) : make_node(to, name, st);
    }
    const std::unique_lock<std::mutex> hold = hold_gate(st);
    // A new file each time, so nothing planted at the name (a link, another file's hard link) is written
    // through.
    constexpr int target_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int target = openat(to, name, target_flags, 0600);
    if (target < 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        target = openat(to, name, target_flags, 0600);
    if (target < 0) {
        const int error = errno;
        close(source);
        return failed_at_target(error);
    }
    CopyResult result = flush_file(target, fill(source, target, st, stop));
    struct stat made;
    if (result.status == CopyStatus::done && !result.kept_changing && fstat(target, &made) == 0) {
        result.copied = posix::state_of(st);
        result.copy = posix::state_of(made);
    }
    if (close(target) != 0 && result.status == CopyStatus::done)
        result = failed_at_target(errno);
    close(source);
    if (result.status != CopyStatus::done)
        unlinkat(to, name, 0);
    return result;
}

CopyResult FileCopier::State::fill(int source, int target, struct stat& st, const std::stop_token& stop)
{
    // A file written to while it is copied is copied again, so that its copy is one version of it.
    bool kept_changing = false;
    for (int attempt = 1;; ++attempt) {
        const CopyResult contents = fill_contents(source, target, st, stop);
        if (contents.status != CopyStatus::done)
            return contents;
        struct stat after;
        if (fstat(source, &after) != 0)
            return failed_with_errno();
        if (same_version(st, after))
            break;
        if (attempt == tries) {
            kept_changing = true;
            break;
        }
        st = after;
        if (ftruncate(target, 0) != 0 || lseek(target, 0, SEEK_SET) != 0)
            return failed_at_target(errno);
        if (lseek(source, 0, SEEK_SET) != 0)
            return failed_with_errno();
    }
    CopyResult done = give_metadata(source, target, st);
    done.kept_changing = kept_changing && done.status == CopyStatus::done;
    return done;
}

CopyResult FileCopier::State::give_metadata(int source, int target, const struct stat& st)
{
    const CopyResult attributes = copy_xattrs(source, target, st.st_dev);
    if (attributes.status != CopyStatus::done)
        return attributes;
    // After the contents: writing clears the set-user-ID and set-group-ID bits.
    if (fchmod(target, st.st_mode & 07777) != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(target, times) != 0)
        return failed_at_target(errno);
    return {};
}

std::unique_lock<std::mutex> FileCopier::State::hold_gate(const struct stat& st)
{
    return gate ? gate->hold(static_cast<std::uint64_t>(st.st_size)) : std::unique_lock<std::mutex>();
}

CopyResult FileCopier::State::fill_contents(int source, int target, const struct stat& st,
                                            const std::stop_token& stop)
{
    if (!refused(no_clone, st.st_dev)) {
        if (ioctl(target, FICLONE, source) == 0)
            return {};
        if (refused_clone_error(errno))
            no_clone.push_back(st.st_dev);
    }
    const CopyResult contents = copy_contents(source, target, st, stop);
    if (contents.status == CopyStatus::failed && !contents.at_target)
        return failed_reading_or_writing(contents.error);
    return contents;
}

CopyResult FileCopier::State::copy_contents(int source, int target, const struct stat& st,
                                            const std::stop_token& stop)
{
    // Files of /proc and /sys say they are empty and still have contents.
    if (st.st_size == 0)
        return copy_stream(source, target, stop);
    // The target is on its folder's device. Should a later folder get the same descriptor on another device,
    // every path still copies exactly, only maybe not the fastest.
    dev_t target_device_id = 0;
    if (!target_device.of(target_folder, target_device_id))
        return failed_with_errno();
    ContentPath& path = content_path(st.st_dev, target_device_id);
    if (st.st_blocks * 512 >= st.st_size)
        return copy_span(source, target, path, 0, st.st_size, stop);
    // Fewer blocks than bytes: the file has holes, and only its data is copied.
    off_t position = 0;
    while (position < st.st_size) {
        const off_t data = lseek(source, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        if (data < 0)
            return failed_with_errno();
        if (data >= st.st_size)
            break;
        off_t hole = lseek(source, data, SEEK_HOLE);
        if (hole < 0)
            return failed_with_errno();
        hole = std::min(hole, st.st_size);
        const CopyResult span = copy_span(source, target, path, data, hole - data, stop);
        if (span.status != CopyStatus::done)
            return span;
        position = hole;
    }
    if (ftruncate(target, st.st_size) != 0)
        return failed_at_target(errno);
    return {};
}

ContentPath& FileCopier::State::content_path(dev_t source, dev_t target)
{
    for (DevicePair& pair : content_paths)
        if (pair.source == source && pair.target == target)
            return pair.path;
    // copy_file_range also crosses file systems where both sides are of a kind that copies on its own
    // (a network share copies on the server); elsewhere it answers EXDEV at the first file.
    content_paths.push_back({source, target, ContentPath::copy_range});
    return content_paths.back().path;
}

CopyResult FileCopier::State::copy_span(int source, int target, ContentPath& path, off_t offset, off_t length,
                                        const std::stop_token& stop)
{
    // All bytes before `done` are in the target, at the same offsets as in the source.
    off_t done = offset;
    const off_t end = offset + length;
    while (done < end) {
        if (stop.stop_requested())
            return {CopyStatus::stopped};
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(end - done, chunk_size));
        ssize_t moved = 0;
        if (path == ContentPath::copy_range) {
            off_t in = done;
            off_t out = done;
            moved = copy_file_range(source, &in, target, &out, wanted, 0);
        } else if (path == ContentPath::splice) {
            moved = splice_chunk(source, target, done, wanted);
        } else {
            moved = buffer_chunk(source, target, done, wanted);
        }
        if (moved > 0) {
            done += moved;
            continue;
        }
        if (moved == 0)
            return {}; // the file got shorter since it was opened
        if (errno == EINTR)
            continue;
        if (path == ContentPath::buffer || !refused_path_error(errno))
            return failed_with_errno();
        // Kept for the pair: the next file goes straight to the path that works.
        path = path == ContentPath::copy_range ? ContentPath::splice : ContentPath::buffer;
    }
    return {};
}

// Moves up to `size` bytes at `offset` from the source through the pipe into the target, and leaves the
// pipe empty: bytes moved, 0 at the source's end, or -1 with errno.
ssize_t FileCopier::State::splice_chunk(int source, int target, off_t offset, std::size_t size)
{
    if (!open_pipe())
        return -1;
    off_t in = offset;
    const ssize_t got = splice(source, &in, pipe_ends[1], nullptr, size, 0);
    if (got <= 0)
        return got;
    off_t out = offset;
    for (ssize_t left = got; left > 0;) {
        const ssize_t put = splice(pipe_ends[0], nullptr, target, &out, static_cast<std::size_t>(left), 0);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // What is still in the pipe is dropped with it; the caller goes on from `offset` or fails.
            const int error = put < 0 ? errno : EIO;
            close_pipe();
            errno = error;
            return -1;
        }
        left -= put;
    }
    return got;
}

ssize_t FileCopier::State::buffer_chunk(int source, int target, off_t offset, std::size_t size)
{
    char* data = stream_buffer();
    if (!data)
        return -1;
    const ssize_t got = pread(source, data, std::min(size, buffer_size), offset);
    if (got <= 0)
        return got;
    off_t out = offset;
    if (!write_all(target, data, static_cast<std::size_t>(got), &out))
        return -1;
    return got;
}

CopyResult FileCopier::State::copy_stream(int source, int target, const std::stop_token& stop)
{
    char* data = stream_buffer();
    if (!data)
        return failed_with_errno();
    for (;;) {
        const ssize_t got = read(source, data, buffer_size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed_with_errno();
        if (got == 0)
            return {};
        if (!write_all(target, data, static_cast<std::size_t>(got), nullptr))
            return failed_with_errno();
        if (stop.stop_requested())
            return {CopyStatus::stopped};
    }
}

char* FileCopier::State::stream_buffer()
{
    if (!buffer) {
        buffer.reset(static_cast<char*>(std::aligned_alloc(page_size, buffer_size)));
        if (!buffer)
            errno = ENOMEM;
    }
    return buffer.get();
}

bool FileCopier::State::open_pipe()
{
    if (pipe_ends[0] >= 0)
        return true;
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        pipe_ends[0] = pipe_ends[1] = -1;
        return false;
    }
    // A smaller pipe than asked for (a lower limit for the user) still works, in more calls.
    fcntl(pipe_ends[1], F_SETPIPE_SZ, pipe_size);
    return true;
}

void FileCopier::State::close_pipe()
{
    for (int& end : pipe_ends) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

CopyResult FileCopier::State::copy_xattrs(int source, int target, dev_t device)
{
    if (refused(no_xattr, device))
        return {};
    ssize_t size = flistxattr(source, xattr_names.data(), xattr_names.size());
    while (size < 0 && errno == ERANGE) {
        size = flistxattr(source, nullptr, 0);
        if (size < 0)
            break;
        xattr_names.resize(static_cast<std::size_t>(size) + 1);
        size = flistxattr(source, xattr_names.data(), xattr_names.size());
    }
    if (size < 0) {
        const int error = errno;
        if (error == ENOTSUP)
            no_xattr.push_back(device);
        return ignorable_xattr_error(error) ? CopyResult{} : failed(error);
    }
    for (const char* name = xattr_names.data(); name < xattr_names.data() + size;
         name += std::strlen(name) + 1) {
        ssize_t length = fgetxattr(source, name, xattr_value.data(), xattr_value.size());
        while (length < 0 && errno == ERANGE) {
            length = fgetxattr(source, name, nullptr, 0);
            if (length < 0)
                break;
            xattr_value.resize(static_cast<std::size_t>(length) + 1);
            length = fgetxattr(source, name, xattr_value.data(), xattr_value.size());
        }
        if (length < 0) {
            if (ignorable_xattr_error(errno))
                continue;
            return failed_with_errno();
        }
        if (fsetxattr(target, name, xattr_value.data(), static_cast<std::size_t>(length), 0) != 0) {
            if (!ignorable_xattr_error(errno))
                return failed_at_target(errno);
            if (errno == ENOTSUP)
                target_refused_xattrs = true;
        }
    }
    return {};
}

CopyResult FileCopier::State::copy_special(int from, const char* name, int to, const std::stop_token& stop)
{
    struct stat st;
    if (fstatat(from, name, &st, 0) != 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    if (S_ISREG(st.st_mode))
        return copy_file(from, name, to, stop);
    if (S_ISDIR(st.st_mode))
        return failed(EISDIR);
    return make_node(to, name, st);
}

// A special file is never opened: a FIFO or device is made anew, a socket is left out.
CopyResult FileCopier::State::make_node(int to, const char* name, const struct stat& st)
{
    if (S_ISSOCK(st.st_mode))
        return {};
    const auto make = [&] {
        return S_ISFIFO(st.st_mode) ? mkfifoat(to, name, 0600)
                                    : mknodat(to, name, (st.st_mode & S_IFMT) | 0600, st.st_rdev);
    };
    int made = make();
    if (made != 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        made = make();
    if (made != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmodat(to, name, st.st_mode & 07777, 0) != 0 ||
        utimensat(to, name, times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        unlinkat(to, name, 0);
        return failed_at_target(error);
    }
    return {};
}

namespace {

// A descriptor that closes itself.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The kernel's flag `name` of a block device's folder in /sys: "1" for a spinning disk, "0" for one without
// a seek penalty.
DiskKind rotational_flag(int device_folder, const char* name)
{
    const Descriptor flag(openat(device_folder, name, O_RDONLY | O_CLOEXEC));
    if (flag.fd < 0)
        return DiskKind::unknown;
    char text[8];
    ssize_t got;
    do
        got = read(flag.fd, text, sizeof text);
    while (got < 0 && errno == EINTR);
    if (got < 1 || (got > 1 && text[1] != '\n'))
        return DiskKind::unknown;
    if (text[0] == '1')
        return DiskKind::rotational;
    if (text[0] == '0')
        return DiskKind::solid;
    return DiskKind::unknown;
}

// The kind of the block device whose folder in /sys is open as `device_folder`. A partition has no queue of
// its own: its disk, the folder above it, has. Device mapper, md and loop devices have their own.
DiskKind kind_of_block_device(int device_folder)
{
    const DiskKind kind = rotational_flag(device_folder, "queue/rotational");
    if (kind != DiskKind::unknown || faccessat(device_folder, "partition", F_OK, 0) != 0)
        return kind;
    return rotational_flag(device_folder, "../queue/rotational");
}

// Btrfs gives its file systems (and each subvolume) a device number of their own, not a disk's. The disks
// that hold it are listed under its id in /sys; one that spins is enough to make reading in parallel seek.
DiskKind btrfs_kind(const std::filesystem::path& path, const struct stat& st)
{
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat opened;
    if (file.fd < 0 || fstat(file.fd, &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
        return DiskKind::unknown;
    btrfs_ioctl_fs_info_args info{};
    if (ioctl(file.fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return DiskKind::unknown;
    const unsigned char* id = info.fsid;
    char devices_path[80];
    std::snprintf(
        devices_path, sizeof devices_path,
        "/sys/fs/btrfs/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x/devices", id[0],
        id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
        id[15]);
    DIR* const devices = opendir(devices_path);
    if (!devices)
        return DiskKind::unknown;
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(devices, closedir);
    DiskKind kind = DiskKind::unknown;
    bool any = false;
    while (const dirent* entry = readdir(devices)) {
        if (entry->d_name[0] == '.')
            continue;
        const Descriptor device(openat(dirfd(devices), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const DiskKind this_kind = device.fd < 0 ? DiskKind::unknown : kind_of_block_device(device.fd);
        if (this_kind == DiskKind::rotational)
            return this_kind;
        kind = !any || kind == this_kind ? this_kind : DiskKind::unknown;
        any = true;
    }
    return kind;
}

// The type and the options (the mount's and its file system's, one list) of the mount of device `device`, as
// the kernel lists it in /proc/self/mountinfo; the last such mount, empty when none.
struct MountEntry
{
    std::string type;
    std::string options;
};

MountEntry mount_of(dev_t device)
{
    MountEntry found;
    const std::unique_ptr<FILE, int (*)(FILE*)> table(std::fopen("/proc/self/mountinfo", "re"), std::fclose);
    if (!table)
        return found;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%u:%u", major(device), minor(device));
    char* line = nullptr;
    std::size_t capacity = 0;
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
    while (getline(&line, &capacity, table.get()) > 0) {
        std::vector<std::string> fields;
        for (char *save = nullptr, *field = strtok_r(line, " \n", &save); field;
             field = strtok_r(nullptr, " \n", &save))
            fields.emplace_back(field);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || fields[2] != wanted || fields.end() - dash < 4)
            continue;
        found.type = dash[1];
        found.options = fields[5] + "," + dash[3];
    }
    std::free(line);
    return found;
}

// Whether the comma-separated `options` hold `option`, alone or as "option=...".
bool has_option(const std::string& options, std::string_view option)
{
    for (std::size_t start = 0; start <= options.size();) {
        std::size_t end = options.find(',', start);
        if (end == std::string::npos)
            end = options.size();
        const std::string_view item = std::string_view(options).substr(start, end - start);
        if (item == option || (item.size() > option.size() && item.substr(0, option.size()) == option &&
                               item[option.size()] == '='))
            return true;
        start = end + 1;
    }
    return false;
}

constexpr std::int64_t second_ns = 1'000'000'000;

DestinationTraits fuse_traits(const MountEntry& mount)
{
    DestinationTraits traits;
    // The kernel passes a whole flush on to the server for virtiofs alone; a FUSE server gets each file's.
    if (mount.type == "virtiofs") {
        traits.kind = DestinationKind::virtiofs;
        return traits;
    }
    traits.kind = DestinationKind::fuse;
    traits.network = true;
    traits.flush_reaches_storage = false;
    if (mount.type == "fuse.sshfs") {
        // SFTP keeps whole seconds, no extended attributes, and the server gives each file its login's
        // owner.
        traits.extended_attributes = false;
        traits.owners = false;
        traits.time_resolution_ns = second_ns;
    }
    return traits;
}

} // namespace

DestinationTraits destination_traits(const Folder& folder)
{
    const int fd = static_cast<int>(folder.handle());
    struct statfs fs;
    struct stat st;
    DestinationTraits traits;
    if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0)
        return traits;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
        return fuse_traits(mount_of(st.st_dev));
    case NFS_SUPER_MAGIC: {
        // A whole flush commits every file's unstable writes on the server (each is written back in sync).
        traits.kind = DestinationKind::nfs;
        traits.network = true;
        traits.extended_attributes = has_option(mount_of(st.st_dev).options, "vers=4.2");
        return traits;
    }
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC: {
        // A whole flush writes the files to the server but asks it for no flush of its own.
        const MountEntry mount = mount_of(st.st_dev);
        traits.kind = DestinationKind::smb;
        traits.network = true;
        traits.flush_reaches_storage = false;
        traits.extended_attributes = !has_option(mount.options, "nouser_xattr");
        traits.owners = has_option(mount.options, "unix") || has_option(mount.options, "posix");
        traits.time_resolution_ns = 100;
        return traits;
    }
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
        traits.hard_links = false;
        traits.extended_attributes = false;
        traits.owners = false;
        traits.time_resolution_ns = fs.f_type == MSDOS_SUPER_MAGIC ? 2 * second_ns : 10'000'000;
        return traits;
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
        traits.clones = true;
        return traits;
    default:
        return traits;
    }
}

DestinationTraits destination_traits(const std::filesystem::path& path)
{
    // A destination not made yet will be made on the file system of the nearest folder above it.
    for (std::filesystem::path folder = path;; folder = folder.parent_path()) {
        const Folder opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (opened)
            return destination_traits(opened);
        if (folder == folder.parent_path() || folder.empty())
            return {};
    }
}

DiskKind disk_kind(const std::filesystem::path& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return DiskKind::unknown;
    // Major 0 is a device without a disk of its own: tmpfs, overlay, NFS, FUSE, btrfs.
    if (major(st.st_dev) == 0) {
        struct statfs fs;
        const bool btrfs = (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && statfs(path.c_str(), &fs) == 0 &&
                           fs.f_type == BTRFS_SUPER_MAGIC;
        return btrfs ? btrfs_kind(path, st) : DiskKind::unknown;
    }
    char device_path[64];
    std::snprintf(device_path, sizeof device_path, "/sys/dev/block/%u:%u", major(st.st_dev),
                  minor(st.st_dev));
    const Descriptor device(open(device_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return device.fd < 0 ? DiskKind::unknown : kind_of_block_device(device.fd);
}

// The restore's copy: an entry of a snapshot, never read through a link, made under a new name only.

namespace {

// Makes the FIFO or device that `st` describes as the new entry `name` of `to`; a socket is passed over.
CopyResult restore_node(int to, const char* name, const struct stat& st)
{
    if (S_ISSOCK(st.st_mode))
        return passed_over();
    const int made = S_ISFIFO(st.st_mode) ? mkfifoat(to, name, 0600)
                                          : mknodat(to, name, (st.st_mode & S_IFMT) | 0600, st.st_rdev);
    if (made != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fchmodat(to, name, st.st_mode & 07777, 0) != 0 ||
        utimensat(to, name, times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        unlinkat(to, name, 0);
        return failed_at_target(error);
    }
    return {};
}

} // namespace

CopyResult FileCopier::restore(const Folder& from, const char* name, const Folder& to,
                               const char* target_name, std::stop_token stop)
{
    const int from_fd = static_cast<int>(from.handle());
    const int to_fd = static_cast<int>(to.handle());
    state_->target_folder = to_fd;
    struct stat st;
    if (fstatat(from_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    if (S_ISLNK(st.st_mode))
        return posix::restore_link(from_fd, name, st, to_fd, target_name);
    if (S_ISDIR(st.st_mode))
        return failed(EISDIR);
    if (!S_ISREG(st.st_mode))
        return restore_node(to_fd, target_name, st);
    const int source = open_quietly(from_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    struct stat opened;
    int error = fstat(source, &opened) == 0 ? 0 : errno;
    // Something else took the name since it was looked at: it is not what the snapshot held.
    if (error == 0 && (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev))
        error = ESTALE;
    if (error != 0) {
        close(source);
        return failed(error);
    }
    dev_t device = 0;
    if (!state_->target_device.of(to_fd, device)) {
        error = errno;
        close(source);
        return failed_at_target(error);
    }
    CopyResult result = state_->restore_unnamed(source, opened, to_fd, target_name, device, stop);
    if (result.status == CopyStatus::passed_over) {
        // No file without a name here: under a temporary name, renamed into place.
        if (lseek(source, 0, SEEK_SET) != 0)
            result = failed_with_errno();
        else
            result = state_->restore_renamed(source, opened, to, target_name, stop);
    }
    close(source);
    result.kept_changing = false;
    return result;
}

// The copy made as a file without a name in the target folder, then linked in under its name, which
// fails when the name is taken: nothing of it is seen before it is whole, and a copy cut short leaves
// nothing. Passed over where the file system makes no such file, or it cannot be linked in.
CopyResult FileCopier::State::restore_unnamed(int source, struct stat& st, int to, const char* name,
                                              dev_t device, const std::stop_token& stop)
{
    if (refused(no_unnamed, device))
        return passed_over();
    const int target = openat(to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (target < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return failed_at_target(errno);
        no_unnamed.push_back(device);
        return passed_over();
    }
    CopyResult result = fill(source, target, st, stop);
    if (result.status == CopyStatus::done) {
        // Linking a descriptor takes a capability; through /proc it takes none.
        int linked = linkat(target, "", to, name, AT_EMPTY_PATH);
        if (linked != 0 && (errno == ENOENT || errno == EPERM)) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", target);
            linked = linkat(AT_FDCWD, path, to, name, AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT && faccessat(to, ".", F_OK, 0) == 0) {
                no_unnamed.push_back(device);
                result = passed_over();
            }
        }
        if (linked != 0 && result.status == CopyStatus::done)
            result = failed_at_target(errno);
    }
    close(target);
    return result;
}

// The copy made under a temporary name of its own in the target folder, renamed to its name only when
// whole and only where the name is free.
CopyResult FileCopier::State::restore_renamed(int source, struct stat& st, const Folder& to, const char* name,
                                              const std::stop_token& stop)
{
    const int to_fd = static_cast<int>(to.handle());
    std::string temporary;
    int target = -1;
    for (int tries = 0; target < 0 && tries < 16; ++tries) {
        temporary = posix::temporary_name();
        target = openat(to_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (target < 0 && errno != EEXIST)
            break;
    }
    if (target < 0)
        return failed_at_target(errno);
    CopyResult result = fill(source, target, st, stop);
    if (close(target) != 0 && result.status == CopyStatus::done)
        result = failed_at_target(errno);
    if (result.status == CopyStatus::done) {
        if (const int error = rename_entry(to, temporary.c_str(), name))
            result = failed_at_target(error);
    }
    if (result.status != CopyStatus::done)
        unlinkat(to_fd, temporary.c_str(), 0);
    return result;
}

} // namespace native
