// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/native_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <stop_token>
#include <string>
#include <vector>

// What the Linux and macOS copies share: folders as descriptors, names opened relative to them. The
// helpers that the listing and the copy call for each file are inline, so that they cost no call.
namespace native::posix {

inline constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

/// Opens `name` in `dir`, leaving its access time alone where the system allows it (to owner and root).
inline int open_quietly(int dir, const char* name, int flags)
{
#ifdef O_NOATIME
    int fd = openat(dir, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = openat(dir, name, flags);
    return fd;
#else
    return openat(dir, name, flags);
#endif
}

/// The device of the target folder asked last: a folder's files come one after another, so its device is
/// looked up once per folder, not once per file.
class TargetDevice
{
public:
    /// The device of the open folder `folder`; false when it cannot be told.
    bool of(int folder, dev_t& device)
    {
        if (folder != folder_) {
            struct stat st;
            if (fstat(folder, &st) != 0)
                return false;
            folder_ = folder;
            device_ = st.st_dev;
        }
        device = device_;
        return true;
    }

private:
    int folder_ = -1;
    dev_t device_ = 0;
};

/// What the index keeps of a file whose status is `st`.
inline FileState state_of(const struct stat& st)
{
#ifdef __APPLE__
    const struct timespec& modified = st.st_mtimespec;
    const struct timespec& changed = st.st_ctimespec;
#else
    const struct timespec& modified = st.st_mtim;
    const struct timespec& changed = st.st_ctim;
#endif
    FileState state;
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.inode = static_cast<std::uint64_t>(st.st_ino);
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.modified_ns = std::int64_t(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec;
    state.changed_ns = std::int64_t(changed.tv_sec) * 1'000'000'000 + changed.tv_nsec;
    state.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return state;
}

/// The outcome of a copy that failed with `error`.
inline CopyResult failed(int error)
{
    return {CopyStatus::failed, error};
}

/// The outcome of a copy that failed with the error of the last call.
inline CopyResult failed_with_errno()
{
    return failed(errno);
}

/// The outcome of a copy whose writing into the snapshot failed with `error`.
inline CopyResult failed_at_target(int error)
{
    return {CopyStatus::failed, error, true};
}

/// The outcome of a copy that failed with `error`: on the snapshot's side when the error can only come
/// from writing (a full or read-only file system), else on the source's.
inline CopyResult failed_reading_or_writing(int error)
{
    const bool writing = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
    return {CopyStatus::failed, error, writing};
}

/// The outcome of a copy whose source was gone when its turn came.
inline CopyResult passed_over()
{
    return {CopyStatus::passed_over};
}

/// Makes the link `name` of `from`, which leads nowhere, again in `to` with the same target text and
/// times; passed over where the snapshot's file system holds no links.
CopyResult copy_link(int from, const char* name, int to);

/// Makes the link `name` of `from`, whose status is `st`, again as the new entry `target_name` of `to`
/// with the same target text and times, never replacing what is there; passed over where the file system
/// holds no links.
CopyResult restore_link(int from, const char* name, const struct stat& st, int to, const char* target_name);

/// A name of this process's own for a file written before it is renamed into place, hidden, and new at
/// each call.
std::string temporary_name();

/// Whether `device` is one of the devices where the run found something refused.
inline bool refused(const std::vector<dev_t>& devices, dev_t device)
{
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

/// The user whose identity the calling thread makes and opens files with.
uid_t acting_user();

/// Whether `st`, an earlier snapshot's copy as it stands, is still the copy that `earlier` describes, its
/// change time apart: a regular file of `user`'s, the same file with the same size and modification time,
/// and the permission bits `mode`.
bool same_copy(const struct stat& st, const FileState& earlier, std::uint32_t mode, uid_t user,
               bool identity = true);

/// Whether the change time of `st` is the one that `earlier` holds.
bool same_change_time(const struct stat& st, const FileState& earlier);

/// Whether the earlier snapshot's copy `name` of `previous`, whose status is `copy`, holds the bytes and
/// extended attributes of the source `name` of `from`: both read whole, so only where the copy's change
/// time no longer tells. False also when reading failed or `stop` came.
bool same_as_source(int previous, int from, const char* name, const struct stat& copy,
                    const std::stop_token& stop);

/// Whether the earlier snapshot's copy `name` of `previous` may be taken for the source `name` of `from`:
/// same_copy with `earlier`, `mode` and `user`, and either its change time unmoved or, where it moved
/// alone, same_as_source. `copy` is the copy's status as it was looked at.
bool is_reusable_copy(int previous, int from, const char* name, const FileState& earlier, std::uint32_t mode,
                      uid_t user, bool identity, struct stat& copy, const std::stop_token& stop);

/// Opens the file `name` of `dir` as the copy reads it, with `flags`: a link is followed only when it is
/// the acting user's, and only while it stays the link that was looked at. -1 with errno ELOOP for
/// another user's link or a loop, which are kept as links; ENOENT when the entry changed meanwhile.
int open_source_file(int dir, const char* name, int flags);

/// What the entry `name` of `dir` is when it is a link: looked through only when it is the acting user's;
/// unreadable, with `error`, when it cannot be looked at.
EntryKind kind_of_link(int dir, const char* name, int& error);

/// What the entry `name` of `dir` is when the listing gave no type; unreadable, with `error`, when it
/// cannot be looked at.
EntryKind kind_of_untyped(int dir, const char* name, int& error);

/// What the entry `name` of `dir` is, from the type the listing gave; unreadable, with `error`, when it
/// has to be looked at and cannot be.
inline EntryKind kind_of_entry(int dir, const char* name, unsigned char type, int& error)
{
    switch (type) {
    case DT_DIR:
        return EntryKind::folder;
    case DT_REG:
        return EntryKind::file;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        return EntryKind::special;
    case DT_LNK:
        return kind_of_link(dir, name, error);
    default:
        return kind_of_untyped(dir, name, error);
    }
}

} // namespace native::posix
