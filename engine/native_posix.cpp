#include "engine/native_posix.h"

#include "engine/utf8_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace native {

namespace {

using posix::folder_flags;

FolderId id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

#ifdef __APPLE__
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
    if (fstat(fd, &st) != 0) {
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

[[maybe_unused]] const char* strerror_text(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

} // namespace

namespace posix {

// A link to a folder is not followed; one that leads nowhere, or round in a loop, is kept as a link.
EntryKind kind_of_link(int dir, const char* name)
{
    struct stat st;
    if (fstatat(dir, name, &st, 0) != 0)
        return EntryKind::link;
    return kind_of(st.st_mode, EntryKind::skipped);
}

// Some file systems do not fill in the type.
EntryKind kind_of_untyped(int dir, const char* name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::skipped;
    if (S_ISLNK(st.st_mode))
        return kind_of_link(dir, name);
    return kind_of(st.st_mode, EntryKind::folder);
}

CopyResult copy_link(int from, const char* name, int to)
{
    struct stat st;
    if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    if (!S_ISLNK(st.st_mode))
        return passed_over(); // it changed since the listing, and is copied by the next run
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t size = readlinkat(from, name, text.data(), text.size());
    if (size < 0)
        return errno == ENOENT ? passed_over() : failed_with_errno();
    text.resize(static_cast<std::size_t>(size));
    int made = symlinkat(text.c_str(), to, name);
    if (made != 0 && errno == EEXIST && (unlinkat(to, name, 0) == 0 || errno == ENOENT))
        made = symlinkat(text.c_str(), to, name);
    if (made != 0)
        return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS
                   ? passed_over()
                   : failed_at_target(errno);
    const struct timespec times[2] = {st.VORN_ACCESS_TIME, st.VORN_MODIFICATION_TIME};
    // Some file systems keep no times of their own for a link.
    if (utimensat(to, name, times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
        const int error = errno;
        unlinkat(to, name, 0);
        return failed_at_target(error);
    }
    return {};
}

} // namespace posix

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = invalid;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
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
    return Folder(open_folder(AT_FDCWD, path.c_str(), folder_flags, info, error));
}

Folder open_source_folder(const Folder& parent, const char* name, FolderInfo& info, int& error)
{
    return Folder(
        open_folder(static_cast<int>(parent.handle()), name, folder_flags | O_NOFOLLOW, info, error));
}

bool is_gone(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

bool is_taken(int error)
{
    return error == EEXIST;
}

Folder make_new_folder(const std::filesystem::path& path, FolderId& id, int& error)
{
    if (mkdir(path.c_str(), 0777) != 0) {
        error = errno;
        return {};
    }
    FolderInfo info;
    const int fd = open_folder(AT_FDCWD, path.c_str(), folder_flags | O_NOFOLLOW, info, error);
    id = info.id;
    return Folder(fd);
}

Folder make_target_root(const std::filesystem::path& path, int& error)
{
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

int write_small_file(const Folder& folder, const char* name, std::string_view text)
{
    const int dir = static_cast<int>(folder.handle());
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = write_text(fd, text) && fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && fsync(dir) != 0)
        error = errno;
    return error;
}

int remove_file(const Folder& folder, const char* name)
{
    return unlinkat(static_cast<int>(folder.handle()), name, 0) == 0 ? 0 : errno;
}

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
    std::filesystem::path path;
    std::filesystem::path temporary;
    int fd = -1;
    int error = 0;
    bool committed = false;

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
    if (state_->fd >= 0)
        close(state_->fd);
    if (!state_->temporary.empty() && !state_->committed)
        unlink(state_->temporary.c_str());
}

bool DurableFile::create(const std::filesystem::path& path)
{
    State& s = *state_;
    s.path = path;
    s.temporary = path;
    s.temporary += ".tmp";
    s.fd = open(s.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (s.fd < 0) {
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
    s.fd = -1;
    if (s.error != 0)
        return false;
    if (rename(s.temporary.c_str(), s.path.c_str()) != 0)
        return s.fail();
    s.committed = true;
    const int folder = open(s.path.parent_path().c_str(), folder_flags);
    if (folder < 0)
        return s.fail();
    const bool done = fsync(folder) == 0;
    if (!done)
        s.fail();
    close(folder);
    return done;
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

void replace_file_name(std::filesystem::path& path, std::string_view name)
{
    path.remove_filename();
    path += name;
}

} // namespace native
