// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/native_copy.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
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

// Sits behind the integer handle of a Folder. No system handle stays open for a folder, so nothing
// here stops it from being renamed or replaced between two calls; functions that care look at the
// entry again by path, or compare its id.
struct WindowsFolder
{
    std::wstring path;
};

// The Folder must have come from make_folder. The Folder that a failing open returns was not built
// that way, and this doesn't check for it, so the error has to be looked at before the Folder is
// used.
const WindowsFolder& folder_of(const Folder& folder)
{
    return *reinterpret_cast<const WindowsFolder*>(folder.handle());
}

// Allocates the WindowsFolder and hands its ownership to the Folder, whose destructor or move
// assignment deletes it. Every function here that succeeds in opening or making a folder ends in
// this call.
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
        // A high surrogate joins with the next unit only when that unit is a low one; otherwise it
        // stays as it is and takes the three-byte branch. D83D DE00 becomes 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, written as F0 9F 98 80, while a lone D800 becomes ED A0 80, which
        // strict UTF-8 would refuse.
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

// Undoes wtf8: a three-byte surrogate comes back as the single unit it was, and a code point from
// 0x10000 up as a pair. It checks neither the continuation bytes nor the lead beyond its range, so
// it counts on bytes in the form that wtf8 writes.
std::wstring wide(std::string_view bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xC3 would
        // otherwise turn negative and spoil the comparisons and shifts below.
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const unsigned char lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is taken one byte at a time, each byte as its
        // own unit, so that the reads at i + 1 to i + 3 stay inside it. A whole one, such as C3
        // B1, gives (0x03 << 6) | 0x31 = 0xF1.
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
        // Splits the code point into a surrogate pair, since wchar_t holds 16 bits here. For
        // 0x1F600 the rest is 0xF600: its upper ten bits, 0x3D, give D83D, and its lower ten,
        // 0x200, give DE00.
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
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered first. The
    // first call below only measures, the second fills the string that was sized from it.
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
    // Behind the long prefix Windows no longer resolves "." and ".." nor turns "/" into "\", so
    // the path has to be normalised before the prefix goes on. If it can't be made absolute, the
    // path is used as it was given.
    std::wstring text = full.lexically_normal().make_preferred().native();
    // Drops trailing separators, so that "C:\data\" and "C:\data" give the same text, but stops at
    // three characters: "C:\" is the root of the drive, while "C:" without its backslash would
    // mean something else.
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    if (text.rfind(L"\\\\?\\", 0) == 0)
        return text;
    // A share takes its own form of the prefix: "\\server\share\x" loses its two leading
    // backslashes and becomes "\\?\UNC\server\share\x".
    if (text.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

// Puts one separator between the two, and none where the folder's path already ends in one, as a
// root does. The name is appended untouched: the long form has it taken literally, so it must be a
// single name.
std::wstring join(const std::wstring& folder, std::wstring_view name)
{
    std::wstring path = folder;
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
    return path;
}

// Opens with this sharing don't keep other programs from reading, writing, renaming or deleting
// the file meanwhile. The code therefore compares versions or identities afterwards instead of
// relying on the open handle.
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

// Joins the two halves of a FILETIME into one count of 100 ns steps since 1601; file_time splits
// it again without loss. The high half is widened before the shift, which in 32 bits would lose
// it.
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
    // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without
    // FILE_FLAG_OPEN_REPARSE_POINT the open goes through a link or junction, and what is read
    // below then describes the folder at its end.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandle(handle, &info) &&
                       GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    // The error is taken before CloseHandle, which may set another one. The same order is kept
    // wherever a handle is closed after a failed call.
    const DWORD error = known ? 0 : GetLastError();
    CloseHandle(handle);
    if (!known)
        return error;
    // A file in the folder's place is answered with ERROR_DIRECTORY, which is_gone counts as a
    // folder that is no longer there. The caller's info is filled in only past this point.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_DIRECTORY;
    folder.id = {info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    folder.mode = info.dwFileAttributes;
    // In spite of their names, these two fields hold FILETIME ticks of 100 ns here, not seconds.
    // copy_folder turns them back with file_time, so both ends must keep the same unit.
    folder.access_seconds = ticks(info.ftLastAccessTime);
    folder.modification_seconds = ticks(info.ftLastWriteTime);
    // The tag means something only when the reparse attribute is set, so 0 stands for an ordinary
    // folder. Callers that open the folder as itself tell links and junctions by it.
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
    // Junctions and other reparse points have a different layout, so their data must not be read
    // through this struct. copy_link takes this error as a sign that the entry is no longer a
    // link.
    if (data->tag != IO_REPARSE_TAG_SYMLINK)
        return ERROR_NOT_A_REPARSE_POINT;
    // The print name is the target as a user would write it, and is preferred; the substitute
    // name, often in the system's internal form, serves when it is empty. With an offset of 20 and
    // a length of 12 bytes, the text is the 6 characters from character 10 on.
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

    // The change time is compared as well as the write time, because a program can set the write
    // time back after writing, while the change time still moves.
    bool operator==(const Version& other) const
    {
        return size.QuadPart == other.size.QuadPart && written.QuadPart == other.written.QuadPart &&
               changed.QuadPart == other.changed.QuadPart;
    }
};

// The version of the file at `path`, a link followed; the error when it cannot be read.
DWORD version_of(const std::wstring& path, Version& version)
{
    // The flags leave out both FILE_FLAG_OPEN_REPARSE_POINT and FILE_FLAG_BACKUP_SEMANTICS: a link
    // to a file is therefore followed, and a folder fails to open.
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

// Errors that lie with the volume written to and not with the file at hand. `failed` uses this to
// mark the result in the same way as failed_at_target does.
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

// DeleteFileW refuses a read-only file, and a copy takes over the attributes of its source, so
// that attribute is cleared first. Failures are not reported: callers use this to clear up, and
// the step that follows meets whatever is left.
void remove_target(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
}

// CopyFileExW calls this as the copy goes on. `context` has to be the address of a stop_token that
// outlives the call. After a cancel the copy fails with ERROR_REQUEST_ABORTED, which the callers
// turn into a stopped result.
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

// For errors known to come from the side written to: the third value of the result is set whatever
// the code is, where `failed` sets it only for the codes of is_full.
CopyResult failed_at_target(DWORD error)
{
    return {CopyStatus::failed, static_cast<int>(error), true};
}

CopyResult passed_over()
{
    return {CopyStatus::passed_over};
}

// Whether the link at `path` itself is the calling thread's user's: only such a link is followed.
bool link_is_own(const std::wstring& path);

// Makes the link `source`, which leads nowhere, again at `target` with the same target text.
CopyResult copy_link(const std::wstring& source, const std::wstring& target)
{
    std::wstring text;
    const DWORD error = read_link(source, text);
    // Gone since the listing, or replaced by something that is not a symbolic link: there is
    // nothing left to copy, and that is no failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NOT_A_REPARSE_POINT)
        return passed_over();
    if (error != 0)
        return failed(error);
    // CreateSymbolicLinkW fails on a name that is taken, so what stands there is removed first. A
    // real folder resists DeleteFileW, stays, and makes the creation below fail.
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

// The source gives up its handle, so that just one of the two deletes the WindowsFolder.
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

// The search handle, its current entry and the answers for that entry. The folder's path is kept
// because next() has to open links by their full path to judge them.
struct Listing::State
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    // True while `data` holds an entry that next() hasn't looked at yet. FindFirstFileExW delivers
    // the first entry together with the handle, so the first call of next() must not fetch another
    // one, or that entry would be lost.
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
    // FindExInfoBasic leaves out the short 8.3 names, which nothing here reads, and the large
    // fetch asks for more entries per query. A failure is kept in `error`, and next() then returns
    // false at once.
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

// False means the end or a failure, and error() tells them apart: running out of entries leaves it
// at 0. After a failed open, the missing handle keeps FindNextFileW from being called.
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
        // dwReserved0 holds the reparse tag only when the attribute says there is one; otherwise
        // its value means nothing.
        const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? s.data.dwReserved0 : 0;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            // A junction counts as an ordinary folder; a link to a folder is not followed.
            s.kind = tag == IO_REPARSE_TAG_SYMLINK ? EntryKind::skipped : EntryKind::folder;
        else if (tag == IO_REPARSE_TAG_SYMLINK &&
                 (!link_is_own(join(s.folder, name)) || leads_nowhere(join(s.folder, name))))
            s.kind = EntryKind::link;
        else
            s.kind = tag == IO_REPARSE_TAG_AF_UNIX ? EntryKind::special : EntryKind::file;
        s.name = wtf8(name);
        return true;
    }
}

// A view into the state, which the next call of next() overwrites; a caller that needs the name
// longer has to copy it.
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

int Listing::entry_error() const
{
    // Every entry has its type here.
    return 0;
}

// The root may itself be a link or a junction: it is followed, and `info` describes the folder it
// leads to. The Folder keeps the path as given, not the resolved one.
Folder open_source_root(const std::filesystem::path& path, FolderInfo& info, int& error)
{
    std::wstring full = long_path(path);
    DWORD tag = 0;
    error = static_cast<int>(identify(full, true, info, tag));
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

// Looks at the entry itself first. A symbolic link is refused even though it may lead to a folder;
// a junction is looked at again, followed this time, so that `info` carries the id, times and
// attributes of the folder behind it.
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

// Takes in the codes for an entry that stopped being a folder, not just the missing ones: identify
// gives ERROR_DIRECTORY when a file stands there, and open_source_folder gives
// ERROR_CANT_RESOLVE_FILENAME when a link does.
bool is_gone(int error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
           error == ERROR_CANT_RESOLVE_FILENAME;
}

bool is_taken(int error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

int not_open_error()
{
    return ERROR_INVALID_HANDLE;
}

// The same code that remove_tree reports when the entry is no longer the folder whose id it was
// given.
int replaced_error()
{
    return ERROR_FILE_INVALID;
}

// Links and junctions are followed, so a destination may be one. `info` is needed only for the
// call, which also makes sure that a folder stands there; nothing is created.
Folder open_destination(const std::filesystem::path& path, int& error)
{
    std::wstring full = long_path(path);
    FolderInfo info;
    DWORD tag = 0;
    error = static_cast<int>(identify(full, true, info, tag));
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

namespace {

// Tries the folder itself first and climbs only when the folder above is missing, so the usual
// case takes one call. On the way back from the recursion each level is made in turn, from the top
// down.
DWORD make_folders_at(const std::wstring& path)
{
    if (CreateDirectoryW(path.c_str(), nullptr))
        return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? 0
                   : ERROR_DIRECTORY;
    }
    // In "\\?\C:\a\b" the last backslash is at index 8, so "\\?\C:\a" is made first. In "\\?\C:\a"
    // it is at 6, right after the drive, and the climb ends with the error as it is.
    const std::size_t cut = path.find_last_of(L'\\');
    // Down to the drive ("\\?\C:") or the share: what is above them is never made.
    if (error != ERROR_PATH_NOT_FOUND || cut == std::wstring::npos || cut <= 6)
        return error;
    if (const DWORD above = make_folders_at(path.substr(0, cut)))
        return above;
    // Another process may have made the folder in the meantime, which is as good as making it
    // here. The || binds before the ?:, so either outcome gives 0.
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS ? 0
                                                                                             : GetLastError();
}

// The token of the calling thread's user: the thread's own when it acts for another, else the process's.
HANDLE user_token()
{
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) ||
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return token;
    return nullptr;
}

// Whether the file or folder open as `handle` (with READ_CONTROL) belongs to the calling thread's user:
// its owner is the user, or the owner that the user's new files get (Administrators, for an elevated one).
bool owned_by_user(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool own = false;
    if (const HANDLE token = user_token()) {
        for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            // This first call is meant to fail: it tells the size, which depends on the length of
            // the SID. If it tells none, the loop goes on to the other kind.
            GetTokenInformation(token, kind, nullptr, 0, &size);
            std::vector<unsigned char> buffer(size);
            if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size))
                continue;
            const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
            if (EqualSid(sid, owner)) {
                own = true;
                break;
            }
        }
        CloseHandle(token);
    }
    // `owner` points into the descriptor, so this must come after the last EqualSid.
    LocalFree(descriptor);
    return own;
}

// The state of the file open as `handle`, as an index keeps it; false when it cannot be told.
bool state_of(HANDLE handle, FileState& state)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows counts in 100 ns steps.
    state.modified_ns = basic.LastWriteTime.QuadPart * 100;
    // Both times count from 1601, unlike EntryInfo's modified_ns, which info_at counts from 1970.
    // unix_time_ns converts, so the two kinds must not be compared directly.
    state.changed_ns = basic.ChangeTime.QuadPart * 100;
    // Keeps just the attributes that matter when states are compared; the archive bit, for one, is
    // set by ordinary writes and would make equal files differ.
    state.mode =
        info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return true;
}

// Whether the files at `a` and `b` hold the same `size` bytes; false when either cannot be read or `stop`
// came.
bool same_contents(const std::wstring& a, const std::wstring& b, std::uint64_t size,
                   const std::stop_token& stop)
{
    const HANDLE first = CreateFileW(a.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    const HANDLE second = CreateFileW(b.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    bool same = first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE;
    constexpr DWORD chunk = 256 * 1024;
    std::vector<char> one(chunk);
    std::vector<char> two(chunk);
    // ReadFile may return less than was asked, so this goes on until the block is full. A read of
    // 0 bytes means that the file is shorter than expected, and counts as a difference.
    const auto read_exactly = [](HANDLE file, char* data, DWORD wanted) {
        while (wanted > 0) {
            DWORD got = 0;
            if (!ReadFile(file, data, wanted, &got, nullptr) || got == 0)
                return false;
            data += got;
            wanted -= got;
        }
        return true;
    };
    // For a size of 600 KiB the blocks are 256, 256 and 88 KiB; the stop request is looked at
    // before each one, so a large file doesn't hold up a stop for long.
    for (std::uint64_t done = 0; same && done < size; done += chunk) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(size - done, chunk));
        same = !stop.stop_requested() && read_exactly(first, one.data(), wanted) &&
               read_exactly(second, two.data(), wanted) &&
               std::equal(one.begin(), one.begin() + wanted, two.begin());
    }
    if (first != INVALID_HANDLE_VALUE)
        CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    return same;
}

// The status of the file or folder at `path`, never through a link; 0 or the error.
DWORD status_of(const std::wstring& path, EntryStatus& status)
{
    // READ_CONTROL is asked for the owner's sake: owned_by_user reads the security descriptor
    // through this same handle, so the answer belongs to the very entry whose id is read.
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandle(handle, &info) &&
                       GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    const DWORD error = known ? 0 : GetLastError();
    if (known)
        status.own = owned_by_user(handle);
    CloseHandle(handle);
    if (!known)
        return error;
    const DWORD reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    status.id = {info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // Windows has no numeric owner to give, so ownership is told by `own` alone. A junction is
    // reported as a folder with mount_point set, and callers have to test both.
    status.owner = 0;
    // A junction or a volume mounted in a folder leads elsewhere: never walked into here.
    status.mount_point = reparse == IO_REPARSE_TAG_MOUNT_POINT;
    if (reparse == IO_REPARSE_TAG_SYMLINK)
        status.type = EntryType::link;
    else if (reparse != 0 && reparse != IO_REPARSE_TAG_MOUNT_POINT)
        status.type = EntryType::other;
    else
        status.type = folder ? EntryType::folder : EntryType::file;
    return 0;
}

bool is_missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the folder at `path` itself (no link, no junction) is the calling thread's user's.
bool own_folder(const std::wstring& path)
{
    EntryStatus status;
    return status_of(path, status) == 0 && status.type == EntryType::folder && !status.mount_point &&
           status.own;
}

// Removes the file, link or empty folder at `path` itself, a read-only one too.
DWORD remove_entry(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool removed =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    const DWORD error = removed ? 0 : GetLastError();
    return is_missing(error) ? 0 : error;
}

// A folder that a removal walks through, with its listing.
struct RemovalLevel
{
    std::wstring path;
    std::filesystem::path relative;
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool started = false;
    bool kept = false;
};

} // namespace

int make_folders(const std::filesystem::path& path)
{
    return static_cast<int>(make_folders_at(long_path(path)));
}

// An existing entry of that name is an error here, so on success the folder is new. Its id is read
// back at once, for the caller to recognise this folder by later.
Folder make_new_folder(const Folder& parent, const char* name, FolderId& id, int& error)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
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

// The folder's own access comes from the folder above it, as for every folder the run makes here.
Folder make_private_folder(const Folder& parent, const char* name, bool& made, int& error)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
    made = CreateDirectoryW(full.c_str(), nullptr);
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    error = check_target_folder(full);
    if (error == 0 && !own_folder(full))
        error = ERROR_ACCESS_DENIED;
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

// Works like make_private_folder without the test of the owner, so a folder that another user made
// is accepted as well. A link or junction is still refused.
Folder make_shared_folder(const Folder& parent, const char* name, bool& made, int& error)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
    made = CreateDirectoryW(full.c_str(), nullptr);
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    error = check_target_folder(full);
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

Folder open_own_folder(const Folder& parent, const char* name, int& error)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
    FolderInfo info;
    DWORD tag = 0;
    error = static_cast<int>(identify(full, false, info, tag));
    // A non-zero tag rules out links and junctions before the owner is asked about, as the owner
    // of a link says nothing of the folder behind it. Nothing is created here.
    if (error == 0 && (tag != 0 || !own_folder(full)))
        error = ERROR_ACCESS_DENIED;
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

Folder open_beneath(const Folder& folder, const std::filesystem::path& relative, FolderInfo& info, int& error)
{
    error = ERROR_INVALID_NAME;
    if (relative.empty() || relative.has_root_path())
        return {};
    std::wstring full = folder_of(folder).path;
    // Opening the whole path in one go would check only its last part, as Windows passes through
    // links and junctions in the middle. Each step is therefore looked at by itself, and `info`
    // ends up describing the last one.
    for (const std::filesystem::path& part : relative) {
        if (part.empty() || part == L"." || part == L"..")
            return {};
        full = join(full, part.native());
        // A link or a junction leads elsewhere: never gone through here.
        DWORD tag = 0;
        error = static_cast<int>(identify(full, false, info, tag));
        if (error == 0 && tag != 0)
            error = ERROR_CANT_RESOLVE_FILENAME;
        if (error != 0)
            return {};
    }
    return make_folder(std::move(full));
}

// Gives the user's SID as text, which is unique to the account and stays the same when the account
// is renamed. The text is allocated by the system and goes back through LocalFree.
std::string user_folder_name()
{
    std::string name;
    if (const HANDLE token = user_token()) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        wchar_t* text = nullptr;
        if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            name = utf8(text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    // Without a user to tell, a name no user's folder has.
    return name.empty() ? std::string("desconocido") : name;
}

// RemoveDirectoryW refuses a folder that still holds something, so no contents can be lost by
// calling this too early.
int remove_empty_folder(const Folder& parent, const char* name)
{
    const std::wstring full = join(folder_of(parent).path, wide(name));
    return RemoveDirectoryW(full.c_str()) ? 0 : static_cast<int>(GetLastError());
}

int rename_entry(const Folder& folder, const char* from, const char* to)
{
    const std::wstring& path = folder_of(folder).path;
    const std::wstring source = join(path, wide(from));
    const std::wstring target = join(path, wide(to));
    // Without MOVEFILE_REPLACE_EXISTING, an existing target fails the move.
    return MoveFileExW(source.c_str(), target.c_str(), 0) ? 0 : static_cast<int>(GetLastError());
}

int entry_status(const Folder& folder, const char* name, EntryStatus& status)
{
    return static_cast<int>(status_of(join(folder_of(folder).path, wide(name)), status));
}

// Looks at the folder's path without following it: for a Folder opened through a junction this
// gives the junction's status, with mount_point set, and not that of the folder behind it.
int folder_status(const Folder& folder, EntryStatus& status)
{
    return static_cast<int>(status_of(folder_of(folder).path, status));
}

// Walks the tree with a stack of its own, so the depth of folders doesn't use up the thread's
// stack. A folder is removed after everything in it. Entries that fail don't end the walk: the
// rest is still removed, and the first error is the one reported. A top that is already missing is
// a success.
TreeRemoval remove_tree(const Folder& parent, const char* name, const FolderId& expected)
{
    TreeRemoval removal;
    const std::wstring top = join(folder_of(parent).path, wide(name));
    EntryStatus status;
    if (const DWORD error = status_of(top, status)) {
        if (!is_missing(error))
            removal.error = static_cast<int>(error);
        return removal;
    }
    if (status.mount_point) {
        removal.mount_points.push_back(".");
        return removal;
    }
    // The name alone isn't enough to delete a tree by: the id must be the one that the caller
    // knows, or another folder has taken the name and is left alone.
    if (status.type != EntryType::folder || status.id != expected) {
        removal.error = ERROR_FILE_INVALID;
        return removal;
    }
    // Keeps the first error with its place, as later ones often just follow from it, and marks the
    // level so that its folder is not tried.
    const auto fail = [&](DWORD error, const std::filesystem::path& where, RemovalLevel& level) {
        if (removal.error == 0) {
            removal.error = static_cast<int>(error);
            removal.failed_at = where;
        }
        level.kept = true;
    };
    std::vector<RemovalLevel> levels;
    levels.push_back({top, {}});
    while (!levels.empty()) {
        // This reference points into the vector, so it must not be used after the push_back
        // further down, which may move the levels, nor after the pop_back.
        RemovalLevel& level = levels.back();
        bool found = false;
        if (!level.started) {
            level.started = true;
            level.find = FindFirstFileExW(join(level.path, L"*").c_str(), FindExInfoBasic, &level.data,
                                          FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
            found = level.find != INVALID_HANDLE_VALUE;
            // A folder that vanished before it was listed isn't an error: the pass goes on to
            // remove_entry, which counts a missing folder as removed.
            if (!found && !is_missing(GetLastError()))
                fail(GetLastError(), level.relative, level);
        } else {
            found = FindNextFileW(level.find, &level.data);
            if (!found && GetLastError() != ERROR_NO_MORE_FILES)
                fail(GetLastError(), level.relative, level);
        }
        if (!found) {
            // The search handle keeps the folder open, and an open folder doesn't go away, so it
            // is closed before the removal.
            if (level.find != INVALID_HANDLE_VALUE)
                FindClose(level.find);
            const bool kept = level.kept;
            if (!kept) {
                const DWORD attributes = GetFileAttributesW(level.path.c_str());
                // The attributes are read afresh, so that a read-only folder can be cleared first.
                // If they can't be read, the directory bit stands in, which still picks
                // RemoveDirectoryW.
                if (const DWORD error = remove_entry(level.path, attributes == INVALID_FILE_ATTRIBUTES
                                                                     ? FILE_ATTRIBUTE_DIRECTORY
                                                                     : attributes))
                    fail(error, level.relative, level);
            }
            // Read after the removal, as a failure there sets it too. The mark passes up one level
            // at a time: if "a\b\file" can't be deleted, b stays, then a, then the top, while
            // their other contents still go.
            const bool stays = level.kept;
            levels.pop_back();
            if (stays && !levels.empty())
                levels.back().kept = true;
            continue;
        }
        const std::wstring_view entry = level.data.cFileName;
        if (entry == L"." || entry == L"..")
            continue;
        const std::wstring path = join(level.path, entry);
        const std::filesystem::path relative = level.relative / std::filesystem::path(std::wstring(entry));
        const DWORD attributes = level.data.dwFileAttributes;
        const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? level.data.dwReserved0 : 0;
        // What is mounted or joined here is left untouched and listed for the caller. The folder
        // that holds it must then stay, so the level is marked.
        if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
            removal.mount_points.push_back(relative);
            level.kept = true;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && tag == 0) {
            levels.push_back({path, relative});
        } else if (const DWORD error = remove_entry(path, attributes)) {
            // A link to a folder, a file: removed as themselves, never what they lead to.
            fail(error, relative, level);
        }
    }
    return removal;
}

namespace {

// FILE_FLAG_OPEN_REPARSE_POINT opens the link and not its target, so the owner asked about is the
// link's. If it can't be opened, it counts as not the user's own.
bool link_is_own(const std::wstring& path)
{
    const HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool own = owned_by_user(handle);
    CloseHandle(handle);
    return own;
}

} // namespace

int remove_own_file(const Folder& folder, const char* name)
{
    const std::wstring path = join(folder_of(folder).path, wide(name));
    // DELETE is asked at the open because the removal goes through this handle; READ_CONTROL is
    // for the owner. The file disappears once the last handle on it is closed, normally the
    // CloseHandle below.
    const HANDLE handle = CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, share_all,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!GetFileInformationByHandle(handle, &info)) {
        error = GetLastError();
    } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
               !owned_by_user(handle)) {
        error = ERROR_ACCESS_DENIED;
    } else {
        // Removed through the handle that was checked, not by its name again.
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
            error = GetLastError();
    }
    CloseHandle(handle);
    return static_cast<int>(error);
}

// The lock lives as long as the handle: closing it gives up the range, and the system does the
// same when the process ends, so a crash leaves no lock behind, just the file.
struct FolderLock::State
{
    HANDLE file = INVALID_HANDLE_VALUE;

    void release()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
};

FolderLock::FolderLock() : state_(std::make_unique<State>()) {}

// Makes a fresh state and swaps it in, so the object moved from still has one and can be used
// again with try_lock.
FolderLock::FolderLock(FolderLock&& other) noexcept : state_(std::make_unique<State>())
{
    std::swap(state_, other.state_);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        // The lock held until now is given up before the other's is taken over; after the swap,
        // `other` is left with the released state.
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

// Returns at once instead of waiting: a lock held elsewhere gives an error that is_busy
// recognises. `exclusive` shuts out every other holder, while shared locks can stand side by side.
int FolderLock::try_lock(const Folder& folder, bool exclusive)
{
    // A lock held already by this object goes first, as its own range would stand in the way of a
    // new exclusive one. If the new attempt fails, the object therefore holds nothing.
    state_->release();
    // A folder cannot be locked here: a hidden file in it stands for it, a plain file, never a link.
    const std::wstring path = join(folder_of(folder).path, L".vornbackup_lock");
    // Opened with full sharing, so that others can open the file too; what excludes them is the
    // lock on its range, not the open. OPEN_ALWAYS makes the file when it isn't there, and no code
    // here removes it.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!GetFileInformationByHandle(file, &info))
        error = GetLastError();
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        error = ERROR_DIRECTORY;
    OVERLAPPED whole{};
    // Locks one byte at offset 0, which the zeroed OVERLAPPED gives. Windows allows a lock beyond
    // the end of a file, so the lock file can stay empty.
    if (error == 0 && !LockFileEx(file, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY,
                                  0, 1, 0, &whole))
        error = GetLastError();
    if (error != 0) {
        CloseHandle(file);
        return static_cast<int>(error);
    }
    state_->file = file;
    return 0;
}

bool FolderLock::held() const
{
    return state_ && state_->file != INVALID_HANDLE_VALUE;
}

bool is_busy(int error)
{
    return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION;
}

// Tells a file system that offers no locks from a folder that someone else has locked, which
// is_busy reports.
bool locks_unsupported(int error)
{
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

struct ReadableFile::State
{
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t size = 0;
};

ReadableFile::ReadableFile() : state_(std::make_unique<State>()) {}

ReadableFile::~ReadableFile()
{
    if (state_->file != INVALID_HANDLE_VALUE)
        CloseHandle(state_->file);
}

// An earlier file is closed first, so the object can be used again. On success the handle stays
// open for read_at, and the size read with the checks is the one that size() gives.
int ReadableFile::open_own(const Folder& folder, const char* name)
{
    if (state_->file != INVALID_HANDLE_VALUE)
        CloseHandle(state_->file);
    state_->file = INVALID_HANDLE_VALUE;
    const std::wstring path = join(folder_of(folder).path, wide(name));
    // FILE_SHARE_WRITE is left out on purpose: nobody can open the file for writing while it is
    // held, so the size and contents stay as they were checked. In turn, the open fails while
    // someone else is writing.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!GetFileInformationByHandle(file, &info))
        error = GetLastError();
    else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
             !owned_by_user(file))
        error = ERROR_ACCESS_DENIED;
    if (error != 0) {
        CloseHandle(file);
        return static_cast<int>(error);
    }
    state_->file = file;
    state_->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
}

std::uint64_t ReadableFile::size() const
{
    return state_->size;
}

// Fills all of `size` or returns false; the end of the file before that counts as a failure. The
// OVERLAPPED carries the position, so the result doesn't depend on earlier reads: offset
// 0x100000010 goes in as 0x10 with a high half of 1.
bool ReadableFile::read_at(std::uint64_t offset, void* data, std::size_t size)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        // ReadFile takes its length as a DWORD, so a larger request goes in pieces of at most 1
        // GiB, in a type where the cast loses nothing.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(state_->file, bytes, wanted, &got, &at) || got == 0)
            return false;
        bytes += got;
        size -= got;
        offset += got;
    }
    return true;
}

// Makes just the last folder of the path, so the one above must exist. An existing folder is used
// as it is, but a link or junction in its place is refused.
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

// The name comes from the source, so it is checked before anything is made. Names with a separator
// or a colon would otherwise name a different place than a folder right inside the parent.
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

// Replaces the file in place: its old contents are dropped at the open. DurableFile is the one
// that keeps the old file until the new one is complete.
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
    // An error of the close counts only when the writing went well, so that the first failure is
    // the one returned.
    if (!CloseHandle(handle) && done)
        error = GetLastError();
    return static_cast<int>(error);
}

int remove_file(const Folder& folder, const char* name)
{
    const std::wstring path = join(folder_of(folder).path, wide(name));
    return DeleteFileW(path.c_str()) ? 0 : static_cast<int>(GetLastError());
}

int folder_space(const Folder& folder, SpaceInfo& space)
{
    std::wstring path = folder_of(folder).path;
    // GetDiskFreeSpaceExW wants a trailing backslash for a share. `available` is what the calling
    // user may still take, which a quota can make less than the free space of the volume.
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr))
        return static_cast<int>(GetLastError());
    space.total = total.QuadPart;
    space.available = available.QuadPart;
    // The cluster a file takes; NTFS's usual one, which GetDiskFreeSpaceW tells only for a drive's root.
    space.block = 4096;
    return 0;
}

// A file shorter than `size` is no error: `bytes` ends up with what was read. On failure it is
// left empty, so nothing from an earlier call is taken for contents.
int read_file_start(const Folder& folder, const char* name, std::size_t size, std::string& bytes)
{
    bytes.clear();
    const std::wstring path = join(folder_of(folder).path, wide(name));
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!GetFileInformationByHandle(file, &info))
        error = GetLastError();
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        error = ERROR_ACCESS_DENIED;
    if (error == 0) {
        bytes.resize(size);
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(size), &got, nullptr))
            error = GetLastError();
        bytes.resize(error == 0 ? got : 0);
    }
    CloseHandle(file);
    return static_cast<int>(error);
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

// Takes the version of the source, clears the target's name, copies, and takes the version again;
// only when both agree is the copy known to be of one state. The times are set last, because
// writing the copy would move them.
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
        // ERROR_FILE_NOT_FOUND can also mean that a link's target is missing. GetFileAttributesW
        // looks at the entry itself: if it is still there, the file wasn't deleted, and the error
        // is reported instead of passed over.
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES)
            return passed_over(); // gone since its folder was listed
        return failed(error);
    }

    // The gate is told the size in bytes and the lock it gives is held until this function
    // returns, repeated copies and flush included. Without a gate, the empty lock does nothing.
    const std::unique_lock<std::mutex> hold =
        gate_ ? gate_->hold(static_cast<std::uint64_t>(before.size.QuadPart))
              : std::unique_lock<std::mutex>();

    // A file of that name is replaced; a link there is removed, never written through.
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // A real folder in the way is not removed, since it may hold files. A link to a folder
        // also has the directory bit, but with the reparse bit as well, and is taken away below
        // with RemoveDirectoryW.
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
            // ERROR_FILE_EXISTS means that something took the name after it was cleared. That
            // isn't this copy's file, so it is left alone; after other errors, whatever part was
            // written is removed.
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
        // After the last attempt the copy is kept, though the source changed during it, and the
        // result says so. `before` then still holds the version from before that attempt, and its
        // times are the ones the copy gets.
        if (attempt == tries) {
            kept_changing = true;
            break;
        }
        // The version just read becomes the starting point for the next attempt, so what counts is
        // a change during that attempt and not one since the first.
        before = after;
        remove_target(target);
    }
    const HANDLE copied = CreateFileW(target.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, share_all,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool finished = copied != INVALID_HANDLE_VALUE &&
                    SetFileTime(copied, nullptr, &before.access, &before.modification) &&
                    FlushFileBuffers(copied);
    DWORD error = GetLastError();
    // Some file systems report a failed write only at the close, so this result counts too, but it
    // doesn't replace an earlier error.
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

// Sets times and attributes on a folder that exists already. It has to come after the folder's
// contents, since each entry made in a folder moves its modification time.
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
    // The attributes that SetFileAttributesW can set and that are worth keeping; bits such as the
    // directory or reparse one describe the source and are masked out. If none of them is set, the
    // target is left as it is.
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (done && (info.mode & kept) != 0 && !SetFileAttributesW(target.c_str(), info.mode & kept)) {
        done = false;
        error = GetLastError();
    }
    return done ? CopyResult{} : failed_at_target(error);
}

// Gives a file to the new folder as a hard link to its earlier copy. `declined` speaks of this
// file alone, `refused` of the volume, and `failed` is the one outcome that sets `error`.
ReuseStatus FileCopier::reuse(const Folder& previous, const FileState& earlier, const Folder& from,
                              const FileState& source, const char* name, const Folder& to,
                              std::stop_token stop, FileState& made, int& error)
{
    // Windows offers its block clone only to ReFS volumes and only range by range; a hard link serves.
    if (state_->no_link)
        return ReuseStatus::refused;
    const std::wstring wide_name = wide(name);
    const std::wstring copy = join(folder_of(previous).path, wide_name);
    const std::wstring target = join(folder_of(to).path, wide_name);
    // The earlier copy as it stands: a file of the user's own, the one the index names, as it was left.
    FileState now;
    {
        const HANDLE handle = CreateFileW(copy.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return ReuseStatus::declined;
        const bool known = state_of(handle, now) && owned_by_user(handle);
        CloseHandle(handle);
        // The id, size and write time must match the index's record. The attributes are compared
        // with the source instead: a hard link shares them with the earlier copy, so a difference
        // could not be mended without altering that copy as well.
        if (!known || now.device != earlier.device || now.inode != earlier.inode ||
            now.size != earlier.size || now.modified_ns != earlier.modified_ns || now.mode != source.mode)
            return ReuseStatus::declined;
    }
    // The change time also moves for harmless reasons, such as a hard link being added. A
    // difference is therefore not a refusal yet: the contents are read and compared with the
    // source. When the time matches, nothing needs reading.
    if (now.changed_ns != earlier.changed_ns &&
        !same_contents(copy, join(folder_of(from).path, wide_name), now.size, stop))
        return ReuseStatus::declined;
    bool linked = CreateHardLinkW(target.c_str(), copy.c_str(), nullptr);
    // A leftover of that name is removed and the link tried once more; a second failure is sorted
    // by its code below.
    if (!linked && GetLastError() == ERROR_ALREADY_EXISTS) {
        remove_target(target);
        linked = CreateHardLinkW(target.c_str(), copy.c_str(), nullptr);
    }
    if (linked) {
        // Kept only as the file that was looked at; its change time is then the link's.
        if (!file_state(to, name, false, made) || made.device != now.device || made.inode != now.inode) {
            remove_target(target);
            return ReuseStatus::declined;
        }
        return ReuseStatus::linked;
    }
    const DWORD code = GetLastError();
    // These concern just this file: NTFS allows a limited number of links to each one, or the
    // earlier copy is gone. The next file may still be linked, so no_link stays false.
    if (code == ERROR_TOO_MANY_LINKS || code == ERROR_FILE_NOT_FOUND)
        return ReuseStatus::declined;
    if (code == ERROR_NOT_SAME_DEVICE || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_ACCESS_DENIED) {
        // From here on each call returns at the top without touching the disk.
        state_->no_link = true;
        return ReuseStatus::refused;
    }
    error = static_cast<int>(code);
    return ReuseStatus::failed;
}

std::optional<CopyResult> FileCopier::copy_changed_blocks(const Folder&, const Folder&, const char*,
                                                          const Folder&, std::stop_token)
{
    // No block clone here (see reuse): a changed file is copied in full.
    return std::nullopt;
}

// With `follow` false a link yields false, because state_of refuses reparse points. A folder can
// be opened with these flags, but state_of refuses it too.
bool file_state(const Folder& folder, const char* name, bool follow, FileState& state)
{
    const std::wstring path = join(folder_of(folder).path, wide(name));
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = state_of(handle, state);
    CloseHandle(handle);
    return known;
}

// The order is create, then write as often as needed, then commit. `temporary` is non-empty while
// there is a file to clear up, and `committed` tells that it has become the real one.
struct DurableFile::State
{
    std::wstring path;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    bool committed = false;

    // Keeps the first error: later failures tend to follow from it and would hide the cause. Its
    // constant false lets callers return it directly.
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
    // Closed before the deletion, because the file was opened without sharing and Windows would
    // refuse to delete it. Without a commit the temporary file goes and the file under the real
    // name stays as it was.
    if (state_->handle != INVALID_HANDLE_VALUE)
        CloseHandle(state_->handle);
    if (!state_->temporary.empty() && !state_->committed)
        DeleteFileW(state_->temporary.c_str());
}

bool DurableFile::create(const Folder& folder, const char* name)
{
    State& s = *state_;
    s.path = join(folder_of(folder).path, wide(name));
    s.temporary = s.path + L".tmp";
    // A new file, so that nothing planted at the temporary name is written through.
    DeleteFileW(s.temporary.c_str());
    s.handle = CreateFileW(s.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (s.handle == INVALID_HANDLE_VALUE) {
        // Clearing the name tells the destructor that there is nothing of this object's to delete.
        s.temporary.clear();
        return s.fail();
    }
    return true;
}

// After a failure this returns false without writing, so a caller may make several calls and look
// at the outcome once. Large data goes in pieces of at most 1 GiB, to fit the DWORD that WriteFile
// takes.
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

// Flush, close and rename must come in this order: the real name then changes over only to
// contents that are on the disk. A reader finds the old file or the new one. Afterwards the handle
// is invalid, so further writes return false.
bool DurableFile::commit()
{
    State& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || s.error != 0)
        return false;
    if (!FlushFileBuffers(s.handle))
        s.fail();
    // The handle is closed even when the flush failed; `fail` then still holds the flush's error.
    if (!CloseHandle(s.handle))
        s.fail();
    s.handle = INVALID_HANDLE_VALUE;
    if (s.error != 0)
        return false;
    // The temporary file stands in the same folder, so this is a rename within one volume and not
    // a copy. MOVEFILE_WRITE_THROUGH has the call wait until the move is on the disk.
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
    // The volume's path is at most the path itself with a backslash added, hence room for that and
    // the terminator.
    std::vector<wchar_t> volume(full.size() + 2);
    if (!GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return {};
    const std::wstring root = volume.data();
    const std::wstring_view letter =
        root.rfind(L"\\\\?\\", 0) == 0 ? std::wstring_view(root).substr(4) : std::wstring_view(root);
    // For "\\?\C:\" the view skips the prefix and sees "C:\", which gives "\\.\C:". Anything
    // longer is a volume mounted in a folder, or a share.
    if (letter.size() == 3 && letter[1] == L':' && letter[2] == L'\\')
        return L"\\\\.\\" + std::wstring(letter.substr(0, 2));
    wchar_t name[64];
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64))
        return {};
    std::wstring device = name;
    // With the trailing backslash CreateFileW would open the root folder of the volume, and
    // without it the volume itself, which is what disk_kind puts its question to.
    if (!device.empty() && device.back() == L'\\')
        device.pop_back();
    return device;
}

// What the volume that holds the folder `path` keeps, as its drive type and file system name tell.
DestinationTraits volume_traits(const std::wstring& path)
{
    DestinationTraits traits;
    std::vector<wchar_t> root(path.size() + 2);
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return traits;
    // Windows keeps no POSIX owners nor extended attributes in a copy, on any volume; NTFS keeps times in
    // steps of 100 ns.
    traits.time_resolution_ns = 100;
    if (GetDriveTypeW(root.data()) == DRIVE_REMOTE) {
        traits.kind = DestinationKind::smb;
        traits.network = true;
    }
    wchar_t file_system[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, file_system,
                              MAX_PATH + 1)) {
        const std::wstring_view name = file_system;
        if (name == L"FAT32" || name == L"FAT" || name == L"exFAT") {
            traits.hard_links = false;
            // exFAT keeps write times in steps of 10 ms, and FAT in steps of 2 seconds. Times
            // compared across such a volume may differ by that much although nothing changed.
            traits.time_resolution_ns = name == L"exFAT" ? 10'000'000 : 2'000'000'000;
        } else if (name == L"ReFS") {
            traits.clones = true;
        }
    }
    return traits;
}

} // namespace

bool FileCopier::refused_extended_attributes() const
{
    // The copy here takes no extended attributes of its own; each file is flushed as it is copied anyway,
    // whatever flush_each_ asks.
    return false;
}

DestinationTraits destination_traits(const Folder& folder)
{
    return volume_traits(folder_of(folder).path);
}

DestinationTraits destination_traits(const std::filesystem::path& path)
{
    // Climbs to the nearest folder that exists, so the question can be asked before the
    // destination is made: if "D:\a\b" isn't there, "D:\a" answers for it, being on the same
    // volume. A root is its own parent, which ends the climb with default traits.
    for (std::filesystem::path folder = path;; folder = folder.parent_path()) {
        const std::wstring full = long_path(folder);
        if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES)
            return volume_traits(full);
        if (folder.empty() || folder == folder.parent_path())
            return {};
    }
}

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
    // A disk that incurs a seek penalty has heads to move, so it counts as rotational. Many
    // drivers, USB ones for instance, don't answer, and that gives unknown instead of a guess.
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
    // With ALLOCATE_BUFFER the system allocates the text and writes its address, which is why a
    // pointer to the pointer is passed; LocalFree gives it back. IGNORE_INSERTS is needed because
    // some messages have places for arguments, and none are given.
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = size > 0 ? std::wstring(buffer, size) : L"Error " + std::to_wstring(error);
    if (buffer)
        LocalFree(buffer);
    // System messages end in a line break, which would break up the line that the text is put
    // into.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

// For showing only: an unpaired surrogate is lost on the way. A name that has to lead back to its
// file goes through name_bytes and name_path, which undo each other.
std::string path_text(const std::filesystem::path& path)
{
    return utf8(path.native());
}

std::filesystem::path name_path(std::string_view name)
{
    return std::filesystem::path(wide(name));
}

std::string name_bytes(const std::filesystem::path& name)
{
    return wtf8(name.native());
}

// A key for comparing names, not for showing or opening them. The mapping goes character by
// character, so a result of another length means failure, and the name is then its own key.
std::filesystem::path::string_type name_key(const std::filesystem::path& name)
{
    std::wstring text = name.native();
    // NTFS compares names by their upper case in every script ("Año" is "AÑO"), as the invariant locale
    // maps them; the C library's towlower knows only ASCII.
    if (!text.empty()) {
        const int size = static_cast<int>(text.size());
        std::wstring upper(text.size(), L'\0');
        if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, upper.data(), size,
                          nullptr, nullptr, 0) == size)
            text = std::move(upper);
    }
    return text;
}

std::filesystem::path absolute_path(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

void replace_file_name(std::filesystem::path& path, std::string_view name)
{
    // remove_filename leaves the separator, and += appends without adding one: "C:\a\b.txt"
    // becomes "C:\a\" and then "C:\a\c.txt".
    path.remove_filename();
    path += wide(name);
}

// What a restore reads: entries as they are, a link as a link, and what stands where they go back.

namespace {

// Between 1601, where Windows counts its time from, and 1970.
constexpr std::int64_t epoch_ticks = 116444736000000000;

// The entry at `path` looked at itself; 0 or the error. `folder_link` tells a link made for a folder.
DWORD info_at(const std::wstring& path, EntryInfo& info, bool& folder_link)
{
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
                       GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
                       GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    const DWORD error = known ? 0 : GetLastError();
    CloseHandle(handle);
    if (!known)
        return error;
    const DWORD reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    const bool folder = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    // Windows makes links to files and links to folders as two different things, and tells them
    // apart by the directory attribute. restore needs to know in order to make the right one, and
    // match_entry compares it.
    folder_link = false;
    if (reparse == IO_REPARSE_TAG_SYMLINK) {
        info.type = EntryType::link;
        folder_link = folder;
    } else if (reparse != 0) {
        // A junction, a mounted volume or a socket leads elsewhere or holds nothing to restore.
        info.type = EntryType::other;
    } else {
        info.type = folder ? EntryType::folder : EntryType::file;
    }
    info.size = folder ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    // A write time of 116444736010000000 ticks is 10000000 past the epoch, and times 100 gives
    // 1000000000 ns, one second into 1970. The subtraction comes first, as that keeps the product
    // within 64 bits for today's dates.
    info.modified_ns = (basic.LastWriteTime.QuadPart - epoch_ticks) * 100;
    info.mode =
        basic.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return 0;
}

// Reads up to `size` bytes of `file` from where it stands; false on failure.
bool read_chunk(HANDLE file, char* data, DWORD size, DWORD& got)
{
    got = 0;
    while (got < size) {
        DWORD part = 0;
        if (!ReadFile(file, data + got, size - got, &part, nullptr))
            return false;
        if (part == 0)
            break;
        got += part;
    }
    return true;
}

HANDLE open_for_reading(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

} // namespace

bool is_denied(int error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

// One of the two codes that is_taken recognises.
int taken_error()
{
    return ERROR_FILE_EXISTS;
}

int entry_info(const Folder& folder, const char* name, EntryInfo& info)
{
    bool folder_link = false;
    return static_cast<int>(info_at(join(folder_of(folder).path, wide(name)), info, folder_link));
}

// Works like Listing::State, but keeps no path: the type is read from the listing alone, without
// opening links to see whose they are or where they lead.
struct PlainListing::State
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false;
    int error = 0;
    std::string name;
    EntryType type = EntryType::other;
};

PlainListing::PlainListing(const Folder& folder) : state_(std::make_unique<State>())
{
    const std::wstring pattern = join(folder_of(folder).path, L"*");
    state_->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
    state_->pending = state_->find != INVALID_HANDLE_VALUE;
    if (!state_->pending)
        state_->error = static_cast<int>(GetLastError());
}

PlainListing::~PlainListing()
{
    if (state_->find != INVALID_HANDLE_VALUE)
        FindClose(state_->find);
}

// Goes through entries as Listing::next does, with other answers: a working link to a file stays a
// link, one to a folder is a link too, and a junction or a socket is `other` instead of a folder
// or a special file.
bool PlainListing::next()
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
        if (tag == IO_REPARSE_TAG_SYMLINK)
            s.type = EntryType::link;
        else if (tag != 0)
            s.type = EntryType::other;
        else
            s.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::folder : EntryType::file;
        s.name = wtf8(name);
        return true;
    }
}

std::string_view PlainListing::name() const
{
    return state_->name;
}

EntryType PlainListing::type() const
{
    return state_->type;
}

int PlainListing::error() const
{
    return state_->error;
}

// Goes from cheap to costly: type first, then link text or size and time, and contents last.
// `different` with an error of 0 is a plain difference or a stop; otherwise at_target tells which
// side the error came from.
EntryMatch match_entry(const Folder& from, const char* name, const Folder& to, const char* target_name,
                       std::stop_token stop, int& error, bool& at_target)
{
    error = 0;
    at_target = false;
    const std::wstring ours_path = join(folder_of(from).path, wide(name));
    const std::wstring theirs_path = join(folder_of(to).path, wide(target_name));
    EntryInfo theirs;
    bool their_folder_link = false;
    if (const DWORD failure = info_at(theirs_path, theirs, their_folder_link)) {
        // A missing target is an answer and not an error. It is asked about before the source, so
        // `missing` comes back without the source having been looked at.
        if (is_missing(failure))
            return EntryMatch::missing;
        error = static_cast<int>(failure);
        at_target = true;
        return EntryMatch::different;
    }
    EntryInfo ours;
    bool our_folder_link = false;
    if (const DWORD failure = info_at(ours_path, ours, our_folder_link)) {
        error = static_cast<int>(failure);
        return EntryMatch::different;
    }
    if (ours.type != theirs.type)
        return EntryMatch::different;
    if (ours.type == EntryType::folder)
        return EntryMatch::both_folders;
    if (ours.type == EntryType::link) {
        std::wstring our_text;
        std::wstring their_text;
        if (const DWORD failure = read_link(ours_path, our_text)) {
            error = static_cast<int>(failure);
            return EntryMatch::different;
        }
        if (const DWORD failure = read_link(theirs_path, their_text)) {
            error = static_cast<int>(failure);
            at_target = true;
            return EntryMatch::different;
        }
        return our_text == their_text && our_folder_link == their_folder_link ? EntryMatch::same
                                                                              : EntryMatch::different;
    }
    // A different write time is enough for `different`, even if the contents would turn out equal.
    // Entries of type `other` on both sides end here too, as they have no contents to compare.
    if (ours.type != EntryType::file || ours.size != theirs.size || ours.modified_ns != theirs.modified_ns)
        return EntryMatch::different;
    const HANDLE our_file = open_for_reading(ours_path);
    if (our_file == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return EntryMatch::different;
    }
    const HANDLE their_file = open_for_reading(theirs_path);
    if (their_file == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        at_target = true;
        CloseHandle(our_file);
        return EntryMatch::different;
    }
    constexpr std::uint64_t chunk = 256 * 1024;
    // A file smaller than a block gets buffers of its own size. For an empty one they are empty,
    // the loop doesn't run, and two files that opened are the same.
    const DWORD buffer_size = static_cast<DWORD>(std::min<std::uint64_t>(ours.size, chunk));
    std::vector<char> a(buffer_size);
    std::vector<char> b(buffer_size);
    EntryMatch match = EntryMatch::same;
    for (std::uint64_t offset = 0; offset < ours.size && match == EntryMatch::same; offset += buffer_size) {
        DWORD got_a = 0;
        DWORD got_b = 0;
        if (stop.stop_requested()) {
            match = EntryMatch::different;
        } else if (!read_chunk(our_file, a.data(), buffer_size, got_a)) {
            error = static_cast<int>(GetLastError());
            match = EntryMatch::different;
        } else if (!read_chunk(their_file, b.data(), buffer_size, got_b)) {
            error = static_cast<int>(GetLastError());
            at_target = true;
            match = EntryMatch::different;
        } else if (got_a != got_b || std::memcmp(a.data(), b.data(), got_a) != 0) {
            match = EntryMatch::different;
        } else if (got_a < buffer_size) {
            break;
        }
    }
    CloseHandle(our_file);
    CloseHandle(their_file);
    return match;
}

// Brings one entry back under target_name and replaces nothing that stands there: a link, or the
// final move, fails on a taken name. Just the target's name is checked for forbidden characters,
// being the one that gets written.
CopyResult FileCopier::restore(const Folder& from, const char* name, const Folder& to,
                               const char* target_name, std::stop_token stop)
{
    const std::wstring target_wide = wide(target_name);
    if (!allowed_name(target_wide))
        return failed_at_target(ERROR_INVALID_NAME);
    const std::wstring source = join(folder_of(from).path, wide(name));
    const std::wstring target = join(folder_of(to).path, target_wide);
    EntryInfo info;
    bool folder_link = false;
    if (const DWORD error = info_at(source, info, folder_link))
        return is_missing(error) ? passed_over() : failed(error);
    if (info.type == EntryType::folder)
        return failed(ERROR_DIRECTORY);
    if (info.type == EntryType::other)
        return passed_over();
    if (info.type == EntryType::link) {
        std::wstring text;
        if (const DWORD error = read_link(source, text))
            return failed(error);
        constexpr DWORD unprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
        // Without the directory flag Windows would make a link for a file, which doesn't open as a
        // folder even when its target is one.
        const DWORD flags = unprivileged | (folder_link ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
        if (CreateSymbolicLinkW(target.c_str(), text.c_str(), flags))
            return {};
        const DWORD made = GetLastError();
        if (made == ERROR_PRIVILEGE_NOT_HELD || made == ERROR_INVALID_PARAMETER ||
            made == ERROR_NOT_SUPPORTED || made == ERROR_INVALID_FUNCTION)
            return passed_over();
        return failed_at_target(made);
    }
    Version before;
    if (const DWORD error = version_of(source, before))
        return failed(error);
    // Contents, attributes, alternate data streams and extended attributes in one call, under a temporary
    // name of its own; moved to its name only when whole, and never over what stands there.
    static std::atomic<unsigned long long> counter{0};
    // The process id keeps two processes apart and the counter two threads or calls within one:
    // process 4120 ends its first two names in "4120_1" and "4120_2".
    const std::wstring temporary =
        join(folder_of(to).path, L".vornbackup_restaurando_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                     std::to_wstring(++counter));
    // COPY_FILE_COPY_SYMLINK matters if the source turned into a link after info_at looked at it:
    // the link itself is then copied, and not the file it leads to.
    if (!CopyFileExW(source.c_str(), temporary.c_str(), copy_progress, &stop, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_COPY_SYMLINK)) {
        const DWORD error = GetLastError();
        // A file already standing under the temporary name wasn't made by this call, so it is not
        // removed.
        if (error != ERROR_FILE_EXISTS)
            remove_target(temporary);
        if (error == ERROR_REQUEST_ABORTED && stop.stop_requested())
            return {CopyStatus::stopped};
        const bool at_target = is_full(error) || error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED;
        return at_target ? failed_at_target(error) : failed(error);
    }
    const HANDLE copied = CreateFileW(temporary.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, share_all,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool finished = copied != INVALID_HANDLE_VALUE &&
                    SetFileTime(copied, nullptr, &before.access, &before.modification) &&
                    FlushFileBuffers(copied);
    DWORD error = GetLastError();
    if (copied != INVALID_HANDLE_VALUE && !CloseHandle(copied) && finished) {
        finished = false;
        error = GetLastError();
    }
    // Without MOVEFILE_REPLACE_EXISTING, a name that stands fails the move.
    if (finished && !MoveFileExW(temporary.c_str(), target.c_str(), 0)) {
        finished = false;
        error = GetLastError();
    }
    if (!finished) {
        remove_target(temporary);
        return failed_at_target(error);
    }
    return {};
}

// The count of the epoch, 11644473600000000000 ns, is beyond a signed 64-bit number but fits an
// unsigned one. A state of 11644473601000000000 is held as -6802270472709551616; subtracted as
// unsigned numbers, the two give 1000000000, one second into 1970.
std::int64_t unix_time_ns(std::int64_t state_ns)
{
    // A file state counts from 1601 in a number that wraps round for today's dates; the difference fits.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(state_ns) -
                                     static_cast<std::uint64_t>(epoch_ticks) * 100u);
}

} // namespace native
