/*
 * Opens and makes folders through POSIX calls, classifies directory entries, and turns errors and
 * names into text or paths. Each descriptor opened here goes straight into a Folder, which closes
 * it. Entries are reached by name relative to the parent's descriptor, so a walk goes down from an
 * open root without resolving full paths again.
 */
#include "backup/native_posix.h"

#include "backup/utf8_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace native {

namespace {

using posix::folder_flags;

// Inode numbers repeat across file systems, so the device number has to be part of the identity.
FolderId id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens `name` in `dir` as a folder and tells its identity; -1 when that fails.
int open_folder(int dir, const char* name, int flags, FolderId& id)
{
    const int fd = posix::open_quietly(dir, name, flags);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // The caller gets only -1, so nobody else could close this descriptor.
        close(fd);
        return -1;
    }
    id = id_of(st);
    return fd;
}

// `folder` is the answer for a directory: kind_of_untyped passes EntryKind::folder, kind_of_link
// passes skipped so that a linked folder is not entered.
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

// Null makes error_text fall back to the number, as in "Error 5".
[[maybe_unused]] const char* strerror_text(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

} // namespace

namespace posix {

// A link to a folder is not followed, one that leads nowhere is a file whose copy fails.
EntryKind kind_of_link(int dir, const char* name)
{
    struct stat st;
    if (fstatat(dir, name, &st, 0) != 0)
        return EntryKind::file;
    return kind_of(st.st_mode, EntryKind::skipped);
}

// Some file systems do not fill in the type.
EntryKind kind_of_untyped(int dir, const char* name)
{
    struct stat st;
    // Without AT_SYMLINK_NOFOLLOW the link's target would be described and S_ISLNK would never
    // hold.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::skipped;
    if (S_ISLNK(st.st_mode))
        return kind_of_link(dir, name);
    return kind_of(st.st_mode, EntryKind::folder);
}

} // namespace posix

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_)
{
    // Otherwise both destructors would close the same descriptor.
    other.handle_ = invalid;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Moving onto itself would close the very descriptor it has to keep.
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

Folder open_source_root(const std::filesystem::path& path, FolderId& id)
{
    return Folder(open_folder(AT_FDCWD, path.c_str(), folder_flags, id));
}

Folder open_source_folder(const Folder& parent, const char* name, FolderId& id)
{
    // A name that has become a link since it was listed fails to open instead of leading
    // elsewhere.
    return Folder(open_folder(static_cast<int>(parent.handle()), name, folder_flags | O_NOFOLLOW, id));
}

Folder open_target_root(const std::filesystem::path& path, FolderId& id, int& error)
{
    const int fd = open_folder(AT_FDCWD, path.c_str(), folder_flags | O_NOFOLLOW, id);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

Folder make_target_folder(const Folder& parent, const char* name, int& error)
{
    const int dir = static_cast<int>(parent.handle());
    // A folder already there is used as it is; the umask narrows the 0777 of a new one.
    if (mkdirat(dir, name, 0777) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    const int fd = openat(dir, name, folder_flags | O_NOFOLLOW);
    error = fd < 0 ? errno : 0;
    return Folder(fd);
}

std::string error_text(int error)
{
    char buffer[256];
    // The return type of strerror_r picks the overload.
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
    // The separator stays, so "/a/-" becomes "/a/" and then "/a/b"; a path "/a" would lose its
    // "a".
    path.remove_filename();
    path += name;
}

} // namespace native
