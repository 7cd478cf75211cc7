// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/native_copy.h"

#include "engine/native_posix.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOBSD.h>
#include <IOKit/IOKitLib.h>
#include <copyfile.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/clonefile.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace native {

using posix::failed;
using posix::failed_at_target;
using posix::failed_reading_or_writing;
using posix::failed_with_errno;
using posix::folder_flags;
using posix::kind_of_entry;
using posix::passed_over;
using posix::refused;

namespace {

// Asks fcopyfile to quit once a stop is requested; it is called between the chunks of the data.
int copy_progress(int what, int stage, copyfile_state_t, const char*, const char*, void* context)
{
    const auto* stop = static_cast<const std::stop_token*>(context);
    if (what == COPYFILE_COPY_DATA && stage == COPYFILE_PROGRESS && stop->stop_requested())
        return COPYFILE_QUIT;
    return COPYFILE_CONTINUE;
}

// Sets the permission bits, the times and the file flags of a new target, the flags last: an immutable
// file takes no further change. The file is then flushed: there is no flush of a whole file system here.
CopyResult finish(int target, const struct stat& st)
{
    if (fchmod(target, st.st_mode & 07777) != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
    if (futimens(target, times) != 0)
        return failed_at_target(errno);
    // Only root may set the system flags; the user's own flags are kept in any case.
    if (st.st_flags != 0 && fchflags(target, st.st_flags) != 0 &&
        fchflags(target, st.st_flags & UF_SETTABLE) != 0 && errno != EPERM && errno != ENOTSUP)
        return failed_at_target(errno);
    if (fsync(target) != 0)
        return failed_at_target(errno);
    return {};
}

// Whether the file is still the one `before` describes: same size, contents and metadata times.
bool same_version(const struct stat& before, const struct stat& after)
{
    return before.st_size == after.st_size && before.st_mtimespec.tv_sec == after.st_mtimespec.tv_sec &&
           before.st_mtimespec.tv_nsec == after.st_mtimespec.tv_nsec &&
           before.st_ctimespec.tv_sec == after.st_ctimespec.tv_sec &&
           before.st_ctimespec.tv_nsec == after.st_ctimespec.tv_nsec;
}

} // namespace

struct Listing::State
{
    int fd = -1;
    int error = 0;
    DIR* dir = nullptr;
    const char* name = "";
    std::size_t name_size = 0;
    EntryKind kind = EntryKind::skipped;
    int entry_error = 0;
};

Listing::Listing(const Folder& folder) : state_(std::make_unique<State>())
{
    state_->fd = static_cast<int>(folder.handle());
    // A descriptor of its own, so that reading the listing leaves the folder's descriptor where it is.
    const int own = openat(state_->fd, ".", folder_flags);
    if (own >= 0) {
        state_->dir = fdopendir(own);
        if (!state_->dir) {
            state_->error = errno;
            close(own);
        }
    } else {
        state_->error = errno;
    }
}

Listing::~Listing()
{
    if (state_->dir)
        closedir(state_->dir);
}

bool Listing::next()
{
    State& s = *state_;
    if (!s.dir)
        return false;
    for (;;) {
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
        s.name_size = entry->d_namlen;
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
    // Devices of source files where a clone was refused (not APFS, or another volume than the snapshot's).
    std::vector<dev_t> no_clone;
    // Devices of snapshots where a clone or a hard link of a previous snapshot's copy was refused.
    std::vector<dev_t> no_reuse_clone;
    std::vector<dev_t> no_link;
    posix::TargetDevice target_device;
    // The user the run acts as, which the threads that copy share: the owner every reused copy must have.
    uid_t user = posix::acting_user();

    LargeFileGate* gate = nullptr;

    CopyResult copy_file(int from, const char* name, int to, const std::stop_token& stop);
    CopyResult make_copy(int source, int to, const char* name, const struct stat& st, int& target,
                         const std::stop_token& stop);
    CopyResult clone(int source, int to, const char* name, const struct stat& st, bool& cloned);
    CopyResult fill(int source, int target, const std::stop_token& stop);
    CopyResult make_node(int to, const char* name, const struct stat& st);
};

FileCopier::FileCopier() : state_(std::make_unique<State>()) {}

FileCopier::~FileCopier() = default;

CopyResult FileCopier::copy(const Folder& from, const char* name, EntryKind kind, const Folder& to,
                            std::stop_token stop)
{
    const int from_fd = static_cast<int>(from.handle());
    const int to_fd = static_cast<int>(to.handle());
    if (kind == EntryKind::link)
        return posix::copy_link(from_fd, name, to_fd);
    if (kind == EntryKind::special) {
        struct stat st;
        if (fstatat(from_fd, name, &st, 0) != 0)
            return errno == ENOENT ? passed_over() : failed_with_errno();
        if (S_ISDIR(st.st_mode))
            return failed(EISDIR);
        if (!S_ISREG(st.st_mode))
            return state_->make_node(to_fd, name, st);
    }
    state_->gate = gate_;
    return state_->copy_file(from_fd, name, to_fd, stop);
}

CopyResult FileCopier::copy_folder(const Folder& from, const FolderInfo& info, const Folder& to)
{
    const int source = static_cast<int>(from.handle());
    const int target = static_cast<int>(to.handle());
    if (fcopyfile(source, target, nullptr, COPYFILE_XATTR) != 0 && errno != ENOTSUP && errno != EPERM &&
        errno != EACCES && errno != ENOATTR)
        return failed_reading_or_writing(errno);
    if (fchmod(target, static_cast<mode_t>(info.mode)) != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {{info.access_seconds, info.access_nanoseconds},
                                      {info.modification_seconds, info.modification_nanoseconds}};
    if (futimens(target, times) != 0 || fsync(target) != 0)
        return failed_at_target(errno);
    return {};
}

bool FileCopier::refused_extended_attributes() const
{
    // Each file is flushed here as it is copied, so flush_each_ asks nothing more; fcopyfile tells no
    // refusal of an attribute apart from a source without any.
    (void)flush_each_;
    return false;
}

DestinationTraits destination_traits(const Folder& folder)
{
    struct statfs fs;
    DestinationTraits traits;
    if (fstatfs(static_cast<int>(folder.handle()), &fs) != 0)
        return traits;
    const std::string_view type = fs.f_fstypename;
    if (type == "nfs") {
        traits.kind = DestinationKind::nfs;
        traits.network = true;
    } else if (type == "smbfs") {
        traits.kind = DestinationKind::smb;
        traits.network = true;
        traits.owners = false;
        traits.time_resolution_ns = 100;
    } else if (type.substr(0, 4) == "fuse" || type == "macfuse" || type == "osxfuse") {
        traits.kind = DestinationKind::fuse;
        traits.network = true;
        traits.flush_reaches_storage = false;
    } else if (type == "msdos" || type == "exfat") {
        traits.hard_links = false;
        traits.extended_attributes = false;
        traits.owners = false;
        traits.time_resolution_ns = type == "msdos" ? 2'000'000'000 : 10'000'000;
    } else if (type == "apfs") {
        traits.clones = true;
    }
    return traits;
}

DestinationTraits destination_traits(const std::filesystem::path& path)
{
    for (std::filesystem::path folder = path;; folder = folder.parent_path()) {
        const Folder opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (opened)
            return destination_traits(opened);
        if (folder.empty() || folder == folder.parent_path())
            return {};
    }
}

int flush_to_disk(const Folder& folder)
{
    // No call flushes a whole file system here: each file and folder was flushed as it was finished.
    return fsync(static_cast<int>(folder.handle())) == 0 ? 0 : errno;
}

ReuseStatus FileCopier::reuse(const Folder& previous, const FileState& earlier, const Folder& from,
                              const FileState& source, const char* name, const Folder& to,
                              std::stop_token stop, FileState& made, int& error)
{
    const int previous_fd = static_cast<int>(previous.handle());
    const int from_fd = static_cast<int>(from.handle());
    const int to_fd = static_cast<int>(to.handle());
    dev_t device = 0;
    if (!state_->target_device.of(to_fd, device)) {
        error = errno;
        return ReuseStatus::failed;
    }
    State& s = *state_;
    // The earlier copy as it stands, looked at once: what is then linked or cloned must be that same file.
    struct stat copy;
    if (!posix::is_reusable_copy(previous_fd, from_fd, name, earlier, source.mode, s.user, stable_identities_,
                                 copy, stop))
        return ReuseStatus::declined;
    // A link is the cheapest: no new inode, no new blocks. A clone serves where a link is refused or the
    // copy has as many links as its file system allows.
    bool link_refused = refused(s.no_link, device);
    if (!link_refused) {
        int linked = linkat(previous_fd, name, to_fd, name, 0);
        if (linked != 0 && errno == EEXIST && (unlinkat(to_fd, name, 0) == 0 || errno == ENOENT))
            linked = linkat(previous_fd, name, to_fd, name, 0);
        if (linked == 0) {
            // Kept only as the file that was looked at; its change time is then the link's.
            struct stat made_link;
            if (fstatat(to_fd, name, &made_link, AT_SYMLINK_NOFOLLOW) != 0 ||
                (stable_identities_ &&
                 (made_link.st_dev != copy.st_dev || made_link.st_ino != copy.st_ino))) {
                unlinkat(to_fd, name, 0);
                return ReuseStatus::declined;
            }
            made = posix::state_of(made_link);
            return ReuseStatus::linked;
        }
        if (errno == ENOENT)
            return ReuseStatus::declined;
        if (errno == EPERM || errno == EXDEV || errno == ENOTSUP || errno == ENOSYS) {
            s.no_link.push_back(device);
            link_refused = true;
        } else if (errno != EMLINK) {
            error = errno;
            return ReuseStatus::failed;
        }
    }
    if (refused(s.no_reuse_clone, device))
        return link_refused ? ReuseStatus::refused : ReuseStatus::declined;
    const int earlier_fd = openat(previous_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat opened;
    if (earlier_fd < 0 || fstat(earlier_fd, &opened) != 0 || opened.st_dev != copy.st_dev ||
        opened.st_ino != copy.st_ino) {
        if (earlier_fd >= 0)
            close(earlier_fd);
        return ReuseStatus::declined;
    }
    int made_clone = fclonefileat(earlier_fd, to_fd, name, CLONE_NOOWNERCOPY);
    if (made_clone != 0 && errno == EEXIST && (unlinkat(to_fd, name, 0) == 0 || errno == ENOENT))
        made_clone = fclonefileat(earlier_fd, to_fd, name, CLONE_NOOWNERCOPY);
    const int clone_error = errno;
    close(earlier_fd);
    if (made_clone == 0) {
        // The clone took the previous copy's attributes, bits and flags, which are the source's; the
        // times are set from the source as a full copy does.
        struct stat st;
        if (fstatat(from_fd, name, &st, 0) != 0) {
            error = errno;
            unlinkat(to_fd, name, 0);
            return ReuseStatus::failed;
        }
        const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
        struct stat finished;
        if (st.st_flags == 0 && utimensat(to_fd, name, times, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstatat(to_fd, name, &finished, AT_SYMLINK_NOFOLLOW) == 0) {
            made = posix::state_of(finished);
            return ReuseStatus::cloned;
        }
        unlinkat(to_fd, name, 0);
        return ReuseStatus::declined;
    }
    if (clone_error == ENOTSUP || clone_error == EXDEV || clone_error == EINVAL || clone_error == ENOSYS) {
        s.no_reuse_clone.push_back(device);
        return link_refused ? ReuseStatus::refused : ReuseStatus::declined;
    }
    return ReuseStatus::declined;
}

std::optional<CopyResult> FileCopier::copy_changed_blocks(const Folder&, const Folder&, const char*,
                                                          const Folder&, std::stop_token)
{
    // A clone on APFS brings the previous copy's attributes and flags along, which are not the changed
    // source's; the changed file is copied in full instead.
    return std::nullopt;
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
    const std::unique_lock<std::mutex> hold =
        gate ? gate->hold(static_cast<std::uint64_t>(st.st_size)) : std::unique_lock<std::mutex>();
    // A file written to while it is copied is copied again, so that its copy is one version of it.
    bool kept_changing = false;
    int target = -1;
    CopyResult result;
    for (int attempt = 1;; ++attempt) {
        result = make_copy(source, to, name, st, target, stop);
        if (result.status != CopyStatus::done)
            break;
        struct stat after;
        if (fstat(source, &after) != 0) {
            result = failed_with_errno();
            break;
        }
        if (same_version(st, after))
            break;
        if (attempt == tries) {
            kept_changing = true;
            break;
        }
        st = after;
        close(target);
        target = -1;
        unlinkat(to, name, 0);
        if (lseek(source, 0, SEEK_SET) != 0) {
            result = failed_with_errno();
            break;
        }
    }
    if (result.status == CopyStatus::done)
        result = finish(target, st);
    if (target >= 0 && close(target) != 0 && result.status == CopyStatus::done)
        result = failed_at_target(errno);
    close(source);
    if (result.status != CopyStatus::done)
        unlinkat(to, name, 0);
    result.kept_changing = kept_changing && result.status == CopyStatus::done;
    return result;
}

// One copy of the open `source` as `name` in `to`, cloned or written; `target` is then open on it.
CopyResult FileCopier::State::make_copy(int source, int to, const char* name, const struct stat& st,
                                        int& target, const std::stop_token& stop)
{
    bool cloned = false;
    CopyResult result = clone(source, to, name, st, cloned);
    if (result.status != CopyStatus::done)
        return result;
    if (cloned) {
        target = openat(to, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        return target < 0 ? failed_at_target(errno) : CopyResult{};
    }
    // A new file each time, so nothing planted at the name is written through.
    constexpr int target_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    target = openat(to, name, target_flags, 0600);
    if (target < 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        target = openat(to, name, target_flags, 0600);
    if (target < 0)
        return failed_at_target(errno);
    return fill(source, target, stop);
}

// A clone on APFS shares the source's blocks and brings its extended attributes along.
CopyResult FileCopier::State::clone(int source, int to, const char* name, const struct stat& st, bool& cloned)
{
    // A clone would also take over file flags, and an immutable clone could not be finished.
    if (st.st_flags != 0 || refused(no_clone, st.st_dev))
        return {};
    int made = fclonefileat(source, to, name, CLONE_NOOWNERCOPY);
    if (made != 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        made = fclonefileat(source, to, name, CLONE_NOOWNERCOPY);
    if (made != 0) {
        if (errno == ENOTSUP || errno == EXDEV || errno == EINVAL || errno == ENOSYS)
            no_clone.push_back(st.st_dev);
        return {};
    }
    cloned = true;
    // The owner must be able to open the clone to finish it, whatever the source's bits.
    if (fchmodat(to, name, 0600, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        unlinkat(to, name, 0);
        cloned = false;
        return failed_at_target(error);
    }
    return {};
}

CopyResult FileCopier::State::fill(int source, int target, const std::stop_token& stop)
{
    copyfile_state_t state = copyfile_state_alloc();
    if (!state)
        return failed(ENOMEM);
    copyfile_state_set(state, COPYFILE_STATE_STATUS_CB, reinterpret_cast<const void*>(&copy_progress));
    copyfile_state_set(state, COPYFILE_STATE_STATUS_CTX, &stop);
    copyfile_flags_t flags = COPYFILE_DATA;
#ifdef COPYFILE_DATA_SPARSE
    flags |= COPYFILE_DATA_SPARSE;
#endif
    const int copied = fcopyfile(source, target, state, flags);
    const int error = errno;
    copyfile_state_free(state);
    if (stop.stop_requested())
        return {CopyStatus::stopped};
    if (copied != 0)
        return failed_reading_or_writing(error);
    if (fcopyfile(source, target, nullptr, COPYFILE_XATTR) != 0 && errno != ENOTSUP && errno != EPERM &&
        errno != EACCES && errno != ENOATTR)
        return failed_reading_or_writing(errno);
    return {};
}

// A special file is never opened: a FIFO or device is made anew, a socket is left out.
CopyResult FileCopier::State::make_node(int to, const char* name, const struct stat& st)
{
    if (S_ISSOCK(st.st_mode))
        return {};
    char folder[MAXPATHLEN];
    if (fcntl(to, F_GETPATH, folder) != 0)
        return failed_with_errno();
    const std::string path = std::string(folder) + "/" + name;
    const auto make = [&] {
        return S_ISFIFO(st.st_mode) ? mkfifo(path.c_str(), 0600)
                                    : mknod(path.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev);
    };
    int made = make();
    if (made != 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        made = make();
    if (made != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
    if (fchmodat(to, name, st.st_mode & 07777, AT_SYMLINK_NOFOLLOW) != 0 ||
        utimensat(to, name, times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        unlinkat(to, name, 0);
        return failed_at_target(error);
    }
    return {};
}

DiskKind disk_kind(const std::filesystem::path& path)
{
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0)
        return DiskKind::unknown;
    // A network share or a virtual file system has no "/dev/diskNsM" to look up.
    constexpr std::string_view devices = "/dev/";
    const std::string_view from = fs.f_mntfromname;
    if (from.substr(0, devices.size()) != devices)
        return DiskKind::unknown;
    const std::string bsd_name(from.substr(devices.size()));
    CFMutableDictionaryRef matching = IOBSDNameMatching(MACH_PORT_NULL, 0, bsd_name.c_str());
    if (!matching)
        return DiskKind::unknown;
    // Takes the dictionary's reference.
    const io_service_t media = IOServiceGetMatchingService(MACH_PORT_NULL, matching);
    if (!media)
        return DiskKind::unknown;
    // The medium of a volume (an APFS one sits on a container on a partition) does not know how the disk is
    // built; the disk's driver, up the chain of parents, does.
    const CFTypeRef characteristics = IORegistryEntrySearchCFProperty(
        media, kIOServicePlane, CFSTR("Device Characteristics"), kCFAllocatorDefault,
        kIORegistryIterateRecursively | kIORegistryIterateParents);
    IOObjectRelease(media);
    if (!characteristics)
        return DiskKind::unknown;
    DiskKind kind = DiskKind::unknown;
    if (CFGetTypeID(characteristics) == CFDictionaryGetTypeID()) {
        const CFTypeRef medium =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(characteristics), CFSTR("Medium Type"));
        if (medium && CFGetTypeID(medium) == CFStringGetTypeID()) {
            const auto type = static_cast<CFStringRef>(medium);
            if (CFStringCompare(type, CFSTR("Rotational"), 0) == kCFCompareEqualTo)
                kind = DiskKind::rotational;
            else if (CFStringCompare(type, CFSTR("Solid State"), 0) == kCFCompareEqualTo)
                kind = DiskKind::solid;
        }
    }
    CFRelease(characteristics);
    return kind;
}

// The restore's copy: an entry of a snapshot, never read through a link, made under a new name only.

namespace {

// Makes the FIFO or device that `st` describes as the new entry `name` of `to`; a socket is passed over.
CopyResult restore_node(int to, const char* name, const struct stat& st)
{
    if (S_ISSOCK(st.st_mode))
        return passed_over();
    char folder[MAXPATHLEN];
    if (fcntl(to, F_GETPATH, folder) != 0)
        return failed_with_errno();
    const std::string path = std::string(folder) + "/" + name;
    const int made = S_ISFIFO(st.st_mode) ? mkfifo(path.c_str(), 0600)
                                          : mknod(path.c_str(), (st.st_mode & S_IFMT) | 0600, st.st_rdev);
    if (made != 0)
        return failed_at_target(errno);
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
    if (fchmodat(to, name, st.st_mode & 07777, AT_SYMLINK_NOFOLLOW) != 0 ||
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
    struct stat st;
    if (fstatat(from_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    if (S_ISLNK(st.st_mode))
        return posix::restore_link(from_fd, name, st, to_fd, target_name);
    if (S_ISDIR(st.st_mode))
        return failed(EISDIR);
    if (!S_ISREG(st.st_mode))
        return restore_node(to_fd, target_name, st);
    const int source = openat(from_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    // Under a temporary name of its own, renamed to its name only when whole and only where the name is
    // free: nothing of it is seen before, and nothing that stands there is replaced.
    std::string temporary;
    int target = -1;
    for (int tries = 0; target < 0 && tries < 16; ++tries) {
        temporary = posix::temporary_name();
        target = openat(to_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (target < 0 && errno != EEXIST)
            break;
    }
    if (target < 0) {
        error = errno;
        close(source);
        return failed_at_target(error);
    }
    CopyResult result = state_->fill(source, target, stop);
    if (result.status == CopyStatus::done)
        result = finish(target, opened);
    if (close(target) != 0 && result.status == CopyStatus::done)
        result = failed_at_target(errno);
    close(source);
    if (result.status == CopyStatus::done) {
        if (const int renamed = rename_entry(to, temporary.c_str(), target_name))
            result = failed_at_target(renamed);
    }
    if (result.status != CopyStatus::done)
        unlinkat(to_fd, temporary.c_str(), 0);
    return result;
}

} // namespace native
