// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// An exclusive lock on a file, held from construction until destruction (flock on POSIX, LockFileEx on
/// Windows). The system drops it when the process ends in any way, so a killed holder never leaves it
/// taken.
class FileLock
{
public:
    /// Holds nothing.
    FileLock() = default;
    /// Creates `path` when missing and locks it, waiting for another holder when `wait`; locked() tells
    /// whether it worked. Anything but a regular file at `path` is never opened for long nor waited on.
    FileLock(const QString& path, bool wait);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    /// Whether this object holds the lock.
    bool locked() const { return handle_ != invalid; }
    /// Drops the lock now.
    void release();
    /// Why the lock could not be taken: empty when it is held, or when `wait` was false and another
    /// process holds it.
    const QString& error() const { return error_; }

private:
#ifdef _WIN32
    using Handle = void*;
    static constexpr Handle invalid = nullptr;
#else
    using Handle = int;
    static constexpr Handle invalid = -1;
#endif
    Handle handle_ = invalid;
    QString error_;
};

/// Whether some process holds the lock on `path` now (false when the file is missing or is not a regular
/// file).
bool is_file_locked(const QString& path);
