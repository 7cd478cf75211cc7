/*
 * Does the file work of a backup through the Win32 API: listing folders, copying files or
 * hard-linking them from an earlier snapshot, reading their state, and writing a file that appears
 * under its name when complete. Folders are opened by functions that return an empty Folder on
 * failure, and the calls that take a Folder join its stored path with a name. Names go out of a
 * Listing as WTF-8 and are turned back into UTF-16 before a Windows call. Failures travel as
 * Windows error codes, which error_text() turns into words for messages.
 */
#include "backup/native_copy.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>

// Windows has no descriptors relative to a folder in its documented calls, so a Folder holds the folder's
// full path in the long form ("\\?\C:\..."), and each call names its file by that path and the name.
namespace native {

namespace {

#ifndef IO_REPARSE_TAG_AF_UNIX
// Defined here for SDK headers that lack it; the listing needs it to tell sockets from ordinary
// files.
constexpr DWORD IO_REPARSE_TAG_AF_UNIX = 0x80000023;
#endif

// What a Folder's integer handle points to on Windows. No system handle is kept open, so a folder
// renamed in the meantime is no longer found by later calls.
struct WindowsFolder
{
    std::wstring path;
};

// The folder must not be empty: its handle is used as a pointer without a check.
const WindowsFolder& folder_of(const Folder& folder)
{
    return *reinterpret_cast<const WindowsFolder*>(folder.handle());
}

// The new object belongs to the returned Folder, whose destructor or move assignment deletes it.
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
        // A high surrogate is joined just with a low one right after it. An unpaired one keeps its
        // own value and takes the three-byte branch below: D800 becomes ED A0 80, which strict
        // UTF-8 does not allow.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98
            // 80. The extra step of `i` passes over the low half.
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

// The inverse of wtf8(), and meant for what it wrote: the continuation bytes are masked, not
// checked.
std::wstring wide(std::string_view bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        const unsigned char lead = byte(i);
        // The lead byte alone tells how long the sequence is.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is taken one byte at a time, so that byte(i +
        // k) never reads past the end.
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
        // Splits what wtf8() joined: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D800 +
        // 0x3D = D83D and whose lower ten bits give DC00 + 0x200 = DE00. Smaller values, unpaired
        // surrogates among them, are one unit.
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
    // WideCharToMultiByte takes a length of 0 as an error, so an empty text is answered here.
    if (text.empty())
        return {};
    // The first call has no buffer and just measures; the second fills the string made to that
    // size.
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
    // Windows passes a path in the long form on as it stands, without resolving a relative path,
    // "..", or forward slashes. That has to be done here, before the prefix goes on.
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        full = path;
    std::wstring text = full.lexically_normal().make_preferred().native();
    // "C:\data\" loses its last backslash, but the limit of 3 keeps "C:\", since "C:" alone does
    // not name the root folder.
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    if (text.rfind(L"\\\\?\\", 0) == 0)
        return text;
    // A network path has its own long form: "\\server\share" becomes "\\?\UNC\server\share", with
    // substr(2) dropping the two leading backslashes.
    if (text.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

std::wstring join(const std::wstring& folder, std::wstring_view name)
{
    std::wstring path = folder;
    // The root of a drive, "\\?\C:\", keeps its backslash in long_path() and must not get a second
    // one.
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
    return path;
}

// Lets other programs go on reading, writing and deleting what is opened here.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder's identity, opened as itself (`follow` false) or as what a junction leads to.
bool identify(const std::wstring& path, bool follow, FolderId& id, DWORD& reparse_tag)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW does not open a folder. With
    // FILE_FLAG_OPEN_REPARSE_POINT it opens a link or junction itself and not its target.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandle(handle, &info) &&
                       GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    CloseHandle(handle);
    if (!known || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // The volume's serial number and the file index tell whether two paths lead to the same
    // folder, however they are spelled. The index comes in two halves: high 1 and low 2 make
    // 0x100000002.
    id = {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // A tag of 0 tells the callers that what was opened is neither a link nor a junction.
    reparse_tag = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    return true;
}

// A folder that the run writes into must be a real folder: not a link, not a junction.
int check_target_folder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return static_cast<int>(GetLastError());
    // A plain file, a link and a junction are all reported as ERROR_DIRECTORY, as GetLastError()
    // has nothing to say after a call that worked.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_DIRECTORY;
    return 0;
}

// Windows refuses to delete a read-only file, so that attribute is cleared first; a copy takes it
// over from its source. Failures are not reported, so callers must save the error they want to
// return before calling this.
void remove_target(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
}

// CopyFileExW calls this as the copy advances; `context` is the address of the stop token that
// FileCopier::copy() passed, which stays alive through that call.
DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                             HANDLE, LPVOID context)
{
    // PROGRESS_CANCEL also has CopyFileExW delete the partial target.
    return static_cast<const std::stop_token*>(context)->stop_requested() ? PROGRESS_CANCEL
                                                                          : PROGRESS_CONTINUE;
}

CopyResult failed(DWORD error)
{
    return {CopyStatus::failed, static_cast<int>(error)};
}

} // namespace

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_)
{
    // The source gives up its pointer, so that one Folder alone deletes the object.
    other.handle_ = invalid;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Without this check, assigning a Folder to itself would delete the path it goes on using.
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

// `pending` is true while `data` holds the entry that the opening call brought and next() has not
// yet looked at it.
struct Listing::State
{
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false;
    std::string name;
    EntryKind kind = EntryKind::skipped;
};

Listing::Listing(const Folder& folder) : state_(std::make_unique<State>())
{
    // The search call opens the listing and reads its first entry at once. When it fails,
    // `pending` stays false and next() answers false from the start, as for an empty folder.
    const std::wstring pattern = join(folder_of(folder).path, L"*");
    state_->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
    state_->pending = state_->find != INVALID_HANDLE_VALUE;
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
        // The first round uses the entry read by the constructor; later rounds fetch a new one.
        // FindNextFileW is not called while an entry is pending, or that first entry would be
        // lost.
        if (!s.pending && (s.find == INVALID_HANDLE_VALUE || !FindNextFileW(s.find, &s.data)))
            return false;
        s.pending = false;
        const std::wstring_view name = s.data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD attributes = s.data.dwFileAttributes;
        // dwReserved0 holds the reparse tag just for a reparse point; otherwise its value means
        // nothing. A link to a file has a tag too but still counts as a file, and copy() follows
        // it.
        const DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? s.data.dwReserved0 : 0;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            // A junction counts as an ordinary folder; a link to a folder is not followed.
            s.kind = tag == IO_REPARSE_TAG_SYMLINK ? EntryKind::skipped : EntryKind::folder;
        else
            s.kind = tag == IO_REPARSE_TAG_AF_UNIX ? EntryKind::special : EntryKind::file;
        s.name = wtf8(name);
        return true;
    }
}

// The view points into the state, so it holds until the following next() or the end of the
// Listing.
std::string_view Listing::name() const
{
    return state_->name;
}

EntryKind Listing::kind() const
{
    return state_->kind;
}

Folder open_source_root(const std::filesystem::path& path, FolderId& id)
{
    std::wstring full = long_path(path);
    DWORD tag = 0;
    // The source itself may be a link or a junction: `id` is then that of the folder it leads to,
    // while the path kept is the one given.
    if (!identify(full, true, id, tag))
        return {};
    return make_folder(std::move(full));
}

// Looks at the folder twice when needed: first as itself, to learn its tag and refuse a link,
// then, for a junction, through it, so that `id` is that of the folder it leads to. The listing's
// kind is not relied on, as the entry may have been replaced since.
Folder open_source_folder(const Folder& parent, const char* name, FolderId& id)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
    DWORD tag = 0;
    if (!identify(full, false, id, tag) || tag == IO_REPARSE_TAG_SYMLINK)
        return {};
    if (tag == IO_REPARSE_TAG_MOUNT_POINT && !identify(full, true, id, tag))
        return {};
    return make_folder(std::move(full));
}

Folder open_target_root(const std::filesystem::path& path, FolderId& id, int& error)
{
    std::wstring full = long_path(path);
    error = check_target_folder(full);
    // Not followed, as check_target_folder() has just refused links and junctions.
    DWORD tag = 0;
    if (error == 0 && !identify(full, false, id, tag))
        error = static_cast<int>(GetLastError());
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

Folder make_target_folder(const Folder& parent, const char* name, int& error)
{
    std::wstring full = join(folder_of(parent).path, wide(name));
    // A folder already there is accepted. Windows gives the same code when a file has that name,
    // so the check below is what turns such a file into an error.
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(GetLastError());
        return {};
    }
    error = check_target_folder(full);
    if (error != 0)
        return {};
    return make_folder(std::move(full));
}

struct FileCopier::State
{
    // Set once the snapshot's volume refused a hard link: every folder of a run is on that one volume.
    bool no_link = false;
};

FileCopier::FileCopier() : state_(std::make_unique<State>()) {}

FileCopier::~FileCopier() = default;

// Reads the source's times, clears the name in the target, copies, and then sets the times. A
// failure or a stop in the copying or after it removes the unfinished target, so that no partial
// file passes for a copy.
CopyResult FileCopier::copy(const Folder& from, const char* name, EntryKind kind, const Folder& to,
                            std::stop_token stop)
{
    // The only special files in a Windows folder are sockets, which are left out.
    if (kind == EntryKind::special)
        return {};
    const std::wstring wide_name = wide(name);
    const std::wstring source = join(folder_of(from).path, wide_name);
    const std::wstring target = join(folder_of(to).path, wide_name);

    // The times as they were before the contents are read; a link to a file is followed.
    const HANDLE handle = CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    FILETIME access;
    FILETIME modification;
    const bool timed = GetFileTime(handle, nullptr, &access, &modification);
    // Saved before CloseHandle, which may set an error of its own.
    const DWORD time_error = GetLastError();
    CloseHandle(handle);
    if (!timed)
        return failed(time_error);

    // A file of that name is replaced; a link there is removed, never written through.
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // A real folder of that name is not deleted to make room; the file fails instead.
        if ((existing & FILE_ATTRIBUTE_DIRECTORY) && !(existing & FILE_ATTRIBUTE_REPARSE_POINT))
            return failed(ERROR_ALREADY_EXISTS);
        if (existing & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(target.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
        // A link or junction to a folder carries the folder attribute and needs RemoveDirectoryW,
        // which removes the link and leaves the folder it leads to as it is.
        const bool removed = (existing & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(target.c_str())
                                                                   : DeleteFileW(target.c_str());
        if (!removed)
            return failed(GetLastError());
    }

    // Contents, attributes, alternate data streams and extended attributes in one call.
    if (!CopyFileExW(source.c_str(), target.c_str(), copy_progress, &stop, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS)) {
        const DWORD error = GetLastError();
        // With ERROR_FILE_EXISTS the file there is not from this copy and must stay. The error was
        // saved first, as remove_target() makes further calls.
        if (error != ERROR_FILE_EXISTS)
            remove_target(target);
        // An abort counts as a stop if the token asked for one; otherwise it is reported as a
        // failure.
        if (error == ERROR_REQUEST_ABORTED && stop.stop_requested())
            return {CopyStatus::stopped};
        return failed(error);
    }
    // Sets the access and modification times read before the copy, as reading the contents may
    // have moved the source's access time. The null argument leaves the creation time alone.
    const HANDLE copied = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, share_all, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool finished = copied != INVALID_HANDLE_VALUE && SetFileTime(copied, nullptr, &access, &modification);
    DWORD error = GetLastError();
    // The handle is closed in either case, but a failed close counts just when the steps before it
    // worked, so that the first error is the one reported.
    if (copied != INVALID_HANDLE_VALUE && !CloseHandle(copied) && finished) {
        finished = false;
        error = GetLastError();
    }
    if (!finished) {
        remove_target(target);
        return failed(error);
    }
    return {};
}

// Gives the earlier snapshot's copy a second name in the new one. Both names are then one file,
// with the same contents, times and attributes, so nothing has to be set afterwards. `declined`
// means that this file cannot be linked, which is no error; `failed` comes with a code in `error`.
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
    // CreateHardLinkW does not replace a file, so one already there is removed and the link tried
    // once more.
    if (!linked && GetLastError() == ERROR_ALREADY_EXISTS) {
        remove_target(target);
        linked = CreateHardLinkW(target.c_str(), copy.c_str(), nullptr);
    }
    if (linked)
        return ReuseStatus::linked;
    const DWORD code = GetLastError();
    // These two concern this one file: its copy has reached the limit of links, or is gone.
    // Linking goes on for the next files.
    if (code == ERROR_TOO_MANY_LINKS || code == ERROR_FILE_NOT_FOUND)
        return ReuseStatus::declined;
    if (code == ERROR_NOT_SAME_DEVICE || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_ACCESS_DENIED) {
        // These codes are taken as the volume's answer, so later calls decline at once without
        // trying.
        state_->no_link = true;
        return ReuseStatus::declined;
    }
    error = static_cast<int>(code);
    return ReuseStatus::failed;
}

// Reads the values by which a file can be recognised as unchanged. With `follow` a link is read as
// the file it leads to; without it a link is refused below, as is a folder in either case.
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
    // Other attributes are masked out, so a change of the archive attribute, for example, does not
    // show in the mode.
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

    // Keeps the first error, as later ones may just follow from it, and answers false so that a
    // caller can return it directly.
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
    // Closed before the deletion: the file was opened without sharing, so Windows would refuse to
    // delete it while the handle is open.
    if (state_->handle != INVALID_HANDLE_VALUE)
        CloseHandle(state_->handle);
    if (!state_->temporary.empty() && !state_->committed)
        DeleteFileW(state_->temporary.c_str());
}

bool DurableFile::create(const std::filesystem::path& path)
{
    State& s = *state_;
    s.path = long_path(path);
    // Beside the final file, so that commit() can rename it within one folder: "index" is written
    // as "index.tmp". CREATE_ALWAYS empties one that an earlier run left.
    s.temporary = s.path + L".tmp";
    s.handle = CreateFileW(s.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.handle == INVALID_HANDLE_VALUE) {
        // With no name kept, the destructor does not delete a file that this object failed to
        // open.
        s.temporary.clear();
        return s.fail();
    }
    return true;
}

bool DurableFile::write(const void* data, std::size_t size)
{
    State& s = *state_;
    // After one failed write nothing more is written, and commit() refuses too, so a file with a
    // gap never gets the final name.
    if (s.handle == INVALID_HANDLE_VALUE || s.error != 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // is written as 1, 1 and 0.5. The loop advances by what was really written, which may be
        // less than was asked.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(s.handle, bytes, wanted, &put, nullptr))
            return s.fail();
        bytes += put;
        size -= put;
    }
    return true;
}

// Flushes, closes and renames, in that order: the data must be on the disk before the final name
// leads to it, and the file, opened without sharing, must be closed before it can be renamed.
bool DurableFile::commit()
{
    State& s = *state_;
    if (s.handle == INVALID_HANDLE_VALUE || s.error != 0)
        return false;
    if (!FlushFileBuffers(s.handle))
        s.fail();
    // Closed even when the flush failed; the handle is then marked invalid so that the destructor
    // does not close it again.
    if (!CloseHandle(s.handle))
        s.fail();
    s.handle = INVALID_HANDLE_VALUE;
    if (s.error != 0)
        return false;
    // Takes the place of an existing file. If this fails, the file under the final name stays as
    // it was and the destructor deletes the temporary one.
    if (!MoveFileExW(s.temporary.c_str(), s.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return s.fail();
    s.committed = true;
    return true;
}

int DurableFile::error() const
{
    return static_cast<int>(state_->error);
}

// Windows flushes one file at a time only; CopyFileExW leaves the data to the volume's own write-back.
bool flush_file_system(const Folder&)
{
    return true;
}

std::string error_text(int error)
{
    wchar_t* buffer = nullptr;
    // Windows allocates the buffer, which LocalFree gives back below. Inserts are ignored because
    // no arguments are passed for them. For a code without a text the size is 0, and 12345 would
    // give "Error 12345".
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = size > 0 ? std::wstring(buffer, size) : L"Error " + std::to_wstring(error);
    if (buffer)
        LocalFree(buffer);
    // The system's messages end in a line break, which would split the line they are put into.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

// For messages, not for finding the file again: unpaired surrogates are lost here, while wtf8()
// keeps them.
std::string path_text(const std::filesystem::path& path)
{
    return utf8(path.native());
}

// Goes through wide(), so that a name from a Listing gives exactly the file name it was read from.
std::filesystem::path name_path(std::string_view name)
{
    return std::filesystem::path(wide(name));
}

void replace_file_name(std::filesystem::path& path, std::string_view name)
{
    // remove_filename() leaves the separator at the end, so the name is simply appended:
    // "C:\a\old" becomes "C:\a\" and then "C:\a\new".
    path.remove_filename();
    path += wide(name);
}

} // namespace native
