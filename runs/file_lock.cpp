// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/file_lock.h"

#include "runs/state_file.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

// Ties an exclusive whole-file lock to an open handle, so that owning the handle is owning the
// lock and closing it gives the lock up. The constructor leaves handle_ at invalid on each failure
// path, a move passes the handle on and leaves the source at invalid, and release() does nothing
// on an invalid handle. is_file_locked() finds another holder by trying a lock without waiting and
// reading locked() and error() together.
FileLock::FileLock(const QString& path, bool wait)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = qt_error_string(int(GetLastError()));
        return;
    }
    OVERLAPPED whole = {};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        // A try without waiting that meets another holder leaves error_ empty. The flock branch
        // keeps the same rule, and is_file_locked() depends on it.
        if (wait || GetLastError() != ERROR_LOCK_VIOLATION)
            error_ = qt_error_string(int(GetLastError()));
        CloseHandle(file);
        return;
    }
    handle_ = file;
#else
    const int fd = open_state_file(path, O_RDWR | O_CREAT, error_);
    if (fd < 0)
        return;
    int status;
    do
        status = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (status != 0 && errno == EINTR);
    if (status != 0) {
        if (errno != EWOULDBLOCK)
            error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return;
    }
    handle_ = fd;
#endif
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, invalid)), error_(std::move(other.error_))
{}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    // Without this test a self-move would drop the lock it is meant to keep.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, invalid);
        error_ = std::move(other.error_);
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (handle_ == invalid)
        return;
#ifdef _WIN32
    CloseHandle(handle_);
#else
    ::close(handle_);
#endif
    handle_ = invalid;
}

bool is_file_locked(const QString& path)
{
    // Only a regular file is a lock; the probe never creates one.
    if (!QFileInfo(path).isFile())
        return false;
    const FileLock probe(path, false);
    // A probe that failed with an error says nothing about a holder and counts as not locked. A
    // lock the probe did get goes when it leaves scope.
    return !probe.locked() && probe.error().isEmpty();
}
