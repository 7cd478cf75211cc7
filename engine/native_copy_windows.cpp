#include "engine/native_copy.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// Windows has no descriptors relative to a folder in its documented calls, so a Folder holds the folder's
// full path in the long form ("\\?\C:\..."), and each call names its file by that path and the name.
namespace native {

namespace {

#ifndef ERROR_DISK_QUOTA_EXCEEDED
constexpr DWORD ERROR_DISK_QUOTA_EXCEEDED = 1295;
#endif
#ifndef IO_REPARSE_TAG_AF_UNIX
constexpr DWORD IO_REPARSE_TAG_AF_UNIX = 0x80000023;
#endif

struct WindowsFolder
{
    std::wstring path;
};

const WindowsFolder& folder_of(const Folder& folder)
{
    return *reinterpret_cast<const WindowsFolder*>(folder.handle());
}

Folder make_folder(std::wstring path)
{
    return Folder(reinterpret_cast<std::intptr_t>(new WindowsFolder{std::move(path)}));
}

// Names travel as WTF-8: UTF-8 that also carries the unpaired surrogates that NTFS names may hold, so every
// name comes back exactly as the listing gave it.
std::string wtf8(std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

std::wstring wide(std::string_view bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const unsigned char lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > bytes.size())
            length = 1;
        char32_t c = lead;
        if (length == 2)
            c = ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        else if (length == 3)
            c = ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        else if (length == 4)
            c = ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                (byte(i + 3) & 0x3F);
        if (c >= 0x10000) {
            text += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<wchar_t>(c);
        }
        i += length;
    }
    return text;
}

// UTF-8 for messages: an unpaired surrogate shows as U+FFFD.
std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

// The long form of a path, which lifts the limit of 260 characters.
std::wstring long_path(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        full = path;
    std::wstring text = full.lexically_normal().make_preferred().native();
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    if (text.rfind(L"\\\\?\\", 0) == 0)
        return text;
    if (text.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

std::wstring join(const std::wstring& folder, std::wstring_view name)
{
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
    return path;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A listing can hold names that Windows does not allow (a share served from another system, a Linux file
// system): written as they are, "a:b" would become the stream "b" of a file "a" on NTFS, and "?" or "*"
// fail deep inside a copy. Such a name fails at once, named.
bool allowed_name(std::wstring_view name)
{
    for (const wchar_t c : name)
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    return true;
}

std::int64_t ticks(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

FILETIME file_time(std::int64_t ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

// What the folder is, opened as itself (`follow` false) or as what a junction leads to; the error when
// it cannot be opened as a folder.
DWORD identify(const std::wstring& path, bool follow, FolderInfo& folder, DWORD& reparse_tag)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandle(handle, &info) &&
                       GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    const DWORD error = known ? 0 : GetLastError();
    CloseHandle(handle);
    if (!known)
        return error;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_DIRECTORY;
    folder.id = {info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    folder.mode = info.dwFileAttributes;
    folder.access_seconds = ticks(info.ftLastAccessTime);
    folder.modification_seconds = ticks(info.ftLastWriteTime);
    reparse_tag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    return 0;
}

// A link whose target cannot be opened: it leads nowhere, or round in a loop.
bool leads_nowhere(const std::wstring& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_INVALID_NAME;
}

// The layout of a symbolic link's reparse data (the SDK keeps it in a driver header).
struct LinkReparseData
{
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    ULONG flags;
    WCHAR path[1];
};

// The target text of the link at `path`, relative or not as it stands; the error when it cannot be read.
DWORD read_link(const std::wstring& path, std::wstring& text)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &size, nullptr);
    const DWORD error = read ? 0 : GetLastError();
    CloseHandle(handle);
    if (!read)
        return error;
    const auto* data = reinterpret_cast<const LinkReparseData*>(buffer.data());
    if (data->tag != IO_REPARSE_TAG_SYMLINK)
        return ERROR_NOT_A_REPARSE_POINT;
    const bool printable = data->print_length != 0;
    const USHORT offset = printable ? data->print_offset : data->substitute_offset;
    const USHORT length = printable ? data->print_length : data->substitute_length;
    text.assign(data->path + offset / sizeof(WCHAR), length / sizeof(WCHAR));
    return 0;
}

// Size and times of a file, what tells whether it changed while it was copied.
struct Version
{
    LARGE_INTEGER size{};
    LARGE_INTEGER written{};
    LARGE_INTEGER changed{};
    FILETIME access{};
    FILETIME modification{};

    bool operator==(const Version& other) const
    {
        return size.QuadPart == other.size.QuadPart && written.QuadPart == other.written.QuadPart &&
               changed.QuadPart == other.changed.QuadPart;
    }
};

// The version of the file at `path`, a link followed; the error when it cannot be read.
DWORD version_of(const std::wstring& path, Version& version)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    const bool known = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
                       GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard);
    const DWORD error = known ? 0 : GetLastError();
    CloseHandle(handle);
    if (!known)
        return error;
    version.size = standard.EndOfFile;
    version.written = basic.LastWriteTime;
    version.changed = basic.ChangeTime;
    version.access = file_time(basic.LastAccessTime.QuadPart);
    version.modification = file_time(basic.LastWriteTime.QuadPart);
    return 0;
}

bool is_full(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_WRITE_PROTECT ||
           error == ERROR_DISK_QUOTA_EXCEEDED;
}

// A folder that the run writes into must be a real folder: not a link, not a junction.
int check_target_folder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return static_cast<int>(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_DIRECTORY;
    return 0;
}

void remove_target(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
}

DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                             HANDLE, LPVOID context)
{
    // PROGRESS_CANCEL also has CopyFileExW delete the partial target.
    return static_cast<const std::stop_token*>(context)->stop_requested() ? PROGRESS_CANCEL
                                                                          : PROGRESS_CONTINUE;
}

CopyResult failed(DWORD error)
{
    return {CopyStatus::failed, static_cast<int>(error), is_full(error)};
}

CopyResult failed_at_target(DWORD error)
{
    return {CopyStatus::failed, static_cast<int>(error), true};
}

CopyResult passed_over()
{
    return {CopyStatus::passed_over};
}

// Makes the link `source`, which leads nowhere, again at `target` with the same target text.
CopyResult copy_link(const std::wstring& source, const std::wstring& target)
{
    std::wstring text;
    const DWORD error = read_link(source, text);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NOT_A_REPARSE_POINT)
        return passed_over();
    if (error != 0)
        return failed(error);
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        remove_target(target);
    constexpr DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (CreateSymbolicLinkW(target.c_str(), text.c_str(), unprivileged))
        return {};
    const DWORD made = GetLastError();
    // Without developer mode or the privilege, or on a volume without links, the link is passed over.
    if (made == ERROR_PRIVILEGE_NOT_HELD || made == ERROR_INVALID_PARAMETER || made == ERROR_NOT_SUPPORTED ||
        made == ERROR_INVALID_FUNCTION)
        return passed_over();
    return failed_at_target(made);
}

} // namespace

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_)
{
    other.handle_ = invalid;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (handle_ != invalid)
            delete reinterpret_cast<WindowsFolder*>(handle_);
        handle_ = other.handle_;
        other.handle_ = invalid;
    }
    return *this;
}

Folder::~Folder()
{
    if (handle_ != invalid)
        delete reinterpret_cast<WindowsFolder*>(handle_);
}

struct Listing::State
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false;
    int error = 0;
    std::wstring folder;
    std::string name;
    EntryKind kind = EntryKind::skipped;
};

Listing::Listing(const Folder& folder) : state_(std::make_unique<State>())
{
    state_->folder = folder_of(folder).path;
    const std::wstring pattern = join(state_->folder, L"*");
    state_->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
    state_->pending = state_->find != INVALID_HANDLE_VALUE;
    if (!state_->pending)
        state_->error = static_cast<int>(GetLastError());
}

Listing::~Listing()
{
    if (state_->find != INVALID_HANDLE_VALUE)
        FindClose(state_->find);
}

bool Listing::next()
{
    State& s = *state_;
    for (;;) {
        if (!s.pending && (s.find == INVALID_HANDLE_VALUE || !FindNextFileW(s.find, &s.data))) {
            if (s.find != INVALID_HANDLE_VALUE && GetLastError() != ERROR_NO_MORE_FILES)
                s.error = static_cast<int>(GetLastError());
            return false;
        }
        s.pending = false;
        const std::wstring_view name = s.data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD attributes = s.data.dwFileAttributes;
        const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? s.data.dwReserved0 : 0;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            // A junction counts as an ordinary folder; a link to a folder is not followed.
            s.kind = tag == IO_REPARSE_TAG_SYMLINK ? EntryKind::skipped : EntryKind::folder;
        else if (tag == IO_REPARSE_TAG_SYMLINK && leads_nowhere(join(s.folder, name)))
            s.kind = EntryKind::link;
        else
            s.kind = tag == IO_REPARSE_TAG_AF_UNIX ? EntryKind::special : EntryKind::file;
        s.name = wtf8(name);
        return true;
    }
}

std::string_view Listing::name() const
{
    return state_->name;
}

EntryKind Listing::kind() const
{
    return state_->kind;
}

int Listing::error() const
{
    return state_->error;
}

Folder open_source_root(const std::filesystem::path& path, FolderInfo& info, int& error)
{
    std::wstring full = long_path(path);
    DWORD tag = 0;
    error = static_cast<int>(identify(full, true, info, tag));
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

Folder open_source_folder(const Folder& parent, const char* name, FolderInfo& info, int& error)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
    DWORD tag = 0;
    error = static_cast<int>(identify(full, false, info, tag));
    if (error == 0 && tag == IO_REPARSE_TAG_SYMLINK)
        error = ERROR_CANT_RESOLVE_FILENAME; // a link to a folder, not followed
    if (error == 0 && tag == IO_REPARSE_TAG_MOUNT_POINT)
        error = static_cast<int>(identify(full, true, info, tag));
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

bool is_gone(int error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
           error == ERROR_CANT_RESOLVE_FILENAME;
}

bool is_taken(int error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

Folder make_new_folder(const std::filesystem::path& path, FolderId& id, int& error)
{
    std::wstring full = long_path(path);
    if (!CreateDirectoryW(full.c_str(), nullptr)) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    FolderInfo info;
    DWORD tag = 0;
    error = static_cast<int>(identify(full, false, info, tag));
    if (error != 0)
        return {};
    id = info.id;
    return make_folder(std::move(full));
}

Folder make_target_root(const std::filesystem::path& path, int& error)
{
    std::wstring full = long_path(path);
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    error = check_target_folder(full);
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

Folder make_target_folder(const Folder& parent, const char* name, int& error)
{
    const std::wstring wide_name = wide(name);
    if (!allowed_name(wide_name)) {
        error = ERROR_INVALID_NAME;
        return {};
    }
    std::wstring full = join(folder_of(parent).path, wide_name);
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    error = check_target_folder(full);
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

int write_small_file(const Folder& folder, const char* name, std::string_view text)
{
    const std::wstring path = join(folder_of(folder).path, wide(name));
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    DWORD written = 0;
    bool done = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                written == text.size() && FlushFileBuffers(handle);
    DWORD error = done ? 0 : GetLastError();
    if (!CloseHandle(handle) && done)
        error = GetLastError();
    return static_cast<int>(error);
}

int remove_file(const Folder& folder, const char* name)
{
    const std::wstring path = join(folder_of(folder).path, wide(name));
    return DeleteFileW(path.c_str()) ? 0 : static_cast<int>(GetLastError());
}

int flush_to_disk(const Folder&)
{
    // Flushing a whole volume takes an administrator here: each file was flushed as it was copied.
    return 0;
}

struct FileCopier::State
{
    // Set once the snapshot's volume refused a hard link: every folder of a run is on that one volume.
    bool no_link = false;
};

FileCopier::FileCopier() : state_(std::make_unique<State>()) {}

FileCopier::~FileCopier() = default;

CopyResult FileCopier::copy(const Folder& from, const char* name, EntryKind kind, const Folder& to,
                            std::stop_token stop)
{
    // The only special files in a Windows folder are sockets, which are left out.
    if (kind == EntryKind::special)
        return {};
    const std::wstring wide_name = wide(name);
    if (!allowed_name(wide_name))
        return failed(ERROR_INVALID_NAME);
    const std::wstring source = join(folder_of(from).path, wide_name);
    const std::wstring target = join(folder_of(to).path, wide_name);
    if (kind == EntryKind::link)
        return copy_link(source, target);

    // The times as they were before the contents are read; a link to a file is followed.
    Version before;
    if (const DWORD error = version_of(source, before)) {
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES)
            return passed_over(); // gone since its folder was listed
        return failed(error);
    }

    // A file of that name is replaced; a link there is removed, never written through.
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if ((existing & FILE_ATTRIBUTE_DIRECTORY) && !(existing & FILE_ATTRIBUTE_REPARSE_POINT))
            return failed_at_target(ERROR_ALREADY_EXISTS);
        if (existing & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(target.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
        const bool removed = (existing & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(target.c_str())
                                                                   : DeleteFileW(target.c_str());
        if (!removed)
            return failed_at_target(GetLastError());
    }

    // Contents, attributes, alternate data streams and extended attributes in one call; a file written to
    // while it is copied is copied again, so that its copy is one version of it.
    bool kept_changing = false;
    for (int attempt = 1;; ++attempt) {
        if (!CopyFileExW(source.c_str(), target.c_str(), copy_progress, &stop, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS)) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS)
                remove_target(target);
            if (error == ERROR_REQUEST_ABORTED && stop.stop_requested())
                return {CopyStatus::stopped};
            return error == ERROR_FILE_EXISTS ? failed_at_target(error) : failed(error);
        }
        Version after;
        if (const DWORD error = version_of(source, after)) {
            remove_target(target);
            return failed(error);
        }
        if (after == before)
            break;
        if (attempt == tries) {
            kept_changing = true;
            break;
        }
        before = after;
        remove_target(target);
    }
    const HANDLE copied = CreateFileW(target.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, share_all,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool finished = copied != INVALID_HANDLE_VALUE &&
                    SetFileTime(copied, nullptr, &before.access, &before.modification) &&
                    FlushFileBuffers(copied);
    DWORD error = GetLastError();
    if (copied != INVALID_HANDLE_VALUE && !CloseHandle(copied) && finished) {
        finished = false;
        error = GetLastError();
    }
    if (!finished) {
        remove_target(target);
        return failed_at_target(error);
    }
    CopyResult done;
    done.kept_changing = kept_changing;
    return done;
}

CopyResult FileCopier::copy_folder(const Folder&, const FolderInfo& info, const Folder& to)
{
    const std::wstring& target = folder_of(to).path;
    const HANDLE handle =
        CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed_at_target(GetLastError());
    const FILETIME access = file_time(info.access_seconds);
    const FILETIME modification = file_time(info.modification_seconds);
    bool done = SetFileTime(handle, nullptr, &access, &modification);
    DWORD error = done ? 0 : GetLastError();
    CloseHandle(handle);
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (done && (info.mode & kept) != 0 && !SetFileAttributesW(target.c_str(), info.mode & kept)) {
        done = false;
        error = GetLastError();
    }
    return done ? CopyResult{} : failed_at_target(error);
}

ReuseStatus FileCopier::reuse(const Folder& previous, const Folder&, const char* name, const Folder& to,
                              int& error)
{
    // Windows offers its block clone only to ReFS volumes and only range by range; a hard link serves.
    if (state_->no_link)
        return ReuseStatus::declined;
    const std::wstring wide_name = wide(name);
    const std::wstring copy = join(folder_of(previous).path, wide_name);
    const std::wstring target = join(folder_of(to).path, wide_name);
    bool linked = CreateHardLinkW(target.c_str(), copy.c_str(), nullptr);
    if (!linked && GetLastError() == ERROR_ALREADY_EXISTS) {
        remove_target(target);
        linked = CreateHardLinkW(target.c_str(), copy.c_str(), nullptr);
    }
    if (linked)
        return ReuseStatus::linked;
    const DWORD code = GetLastError();
    if (code == ERROR_TOO_MANY_LINKS || code == ERROR_FILE_NOT_FOUND)
        return ReuseStatus::declined;
    if (code == ERROR_NOT_SAME_DEVICE || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_ACCESS_DENIED) {
        state_->no_link = true;
        return ReuseStatus::declined;
    }
    error = static_cast<int>(code);
    return ReuseStatus::failed;
}

bool file_state(const Folder& folder, const char* name, bool follow, FileState& state)
{
    const std::wstring path = join(folder_of(folder).path, wide(name));
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic{};
    const bool known = GetFileInformationByHandle(handle, &info) &&
                       GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(handle);
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows counts in 100 ns steps.
    state.modified_ns = basic.LastWriteTime.QuadPart * 100;
    state.changed_ns = basic.ChangeTime.QuadPart * 100;
    state.mode =
        info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return true;
}

struct DurableFile::State
{
    std::wstring path;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    bool committed = false;

    bool fail()
    {
        if (error == 0)
            error = GetLastError();
        return false;
    }
};

DurableFile::DurableFile() : state_(std::make_unique<State>()) {}

DurableFile::~DurableFile()
{
    if (state_->handle != INVALID_HANDLE_VALUE)
        CloseHandle(state_->handle);
    if (!state_->temporary.empty() && !state_->committed)
        DeleteFileW(state_->temporary.c_str());
}

bool DurableFile::create(const std::filesystem::path& path)
{
    State& s = *state_;
    s.path = long_path(path);
    s.temporary = s.path + L".tmp";
    s.handle = CreateFileW(s.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.handle == INVALID_HANDLE_VALUE) {
        s.temporary.clear();
        return s.fail();
    }
    return true;
}

bool DurableFile::write(const void* data, std::size_t size)
{
    State& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || s.error != 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(s.handle, bytes, wanted, &put, nullptr))
            return s.fail();
        bytes += put;
        size -= put;
    }
    return true;
}

bool DurableFile::commit()
{
    State& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || s.error != 0)
        return false;
    if (!FlushFileBuffers(s.handle))
        s.fail();
    if (!CloseHandle(s.handle))
        s.fail();
    s.handle = INVALID_HANDLE_VALUE;
    if (s.error != 0)
        return false;
    if (!MoveFileExW(s.temporary.c_str(), s.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return s.fail();
    s.committed = true;
    return true;
}

int DurableFile::error() const
{
    return static_cast<int>(state_->error);
}

namespace {

// The device of the volume that holds `path`, to open for a question: "\\.\X:" for a drive letter, the
// volume's own name for one mounted in a folder; empty for a network share or a path that is not there.
std::wstring volume_device(const std::filesystem::path& path)
{
    const std::wstring full = long_path(path);
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    std::vector<wchar_t> volume(full.size() + 2);
    if (!GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return {};
    const std::wstring root = volume.data();
    const std::wstring_view letter =
        root.rfind(L"\\\\?\\", 0) == 0 ? std::wstring_view(root).substr(4) : std::wstring_view(root);
    if (letter.size() == 3 && letter[1] == L':' && letter[2] == L'\\')
        return L"\\\\.\\" + std::wstring(letter.substr(0, 2));
    wchar_t name[64];
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64))
        return {};
    std::wstring device = name;
    if (!device.empty() && device.back() == L'\\')
        device.pop_back();
    return device;
}

} // namespace

DiskKind disk_kind(const std::filesystem::path& path)
{
    const std::wstring device = volume_device(path);
    if (device.empty())
        return DiskKind::unknown;
    // No access rights asked: the question needs none, so it works without administrator rights.
    const HANDLE volume = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return DiskKind::unknown;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD size = 0;
    const bool answered = DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                          &penalty, sizeof penalty, &size, nullptr) &&
                          size >= offsetof(DEVICE_SEEK_PENALTY_DESCRIPTOR, IncursSeekPenalty) + 1;
    CloseHandle(volume);
    if (!answered)
        return DiskKind::unknown;
    return penalty.IncursSeekPenalty ? DiskKind::rotational : DiskKind::solid;
}

std::string error_text(int error)
{
    wchar_t* buffer = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = size > 0 ? std::wstring(buffer, size) : L"Error " + std::to_wstring(error);
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

std::string path_text(const std::filesystem::path& path)
{
    return utf8(path.native());
}

std::filesystem::path name_path(std::string_view name)
{
    return std::filesystem::path(wide(name));
}

void replace_file_name(std::filesystem::path& path, std::string_view name)
{
    path.remove_filename();
    path += wide(name);
}

} // namespace native
