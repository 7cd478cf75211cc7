// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/state_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

/// Only the whole lines of a text whose start was cut off.
void drop_first_partial_line(QByteArray& text)
{
    // A text with no line break is one partial line and goes entirely. "ab\ncd\n" becomes "cd\n";
    // a cut that happens to fall exactly at a line start still costs that first line, since
    // nothing here can tell it was whole.
    const qsizetype first_break = text.indexOf('\n');
    text.remove(0, first_break < 0 ? text.size() : first_break + 1);
}

#ifndef _WIN32
// strerror answers in the locale's encoding, hence the conversion from local 8-bit text.
QString system_reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString not_regular_reason(mode_t mode)
{
    QString kind = QStringLiteral("un archivo especial");
    if (S_ISDIR(mode))
        kind = QStringLiteral("una carpeta");
    else if (S_ISFIFO(mode))
        kind = QStringLiteral("una tubería (FIFO)");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        kind = QStringLiteral("un dispositivo");
    else if (S_ISSOCK(mode))
        kind = QStringLiteral("un socket");
    return QStringLiteral("no es un archivo normal, sino ") + kind;
}
#endif

} // namespace

#ifndef _WIN32
namespace {

/// open_state_file, telling a missing file (no error for a reader) apart from one that cannot be used.
int open_checked(const QString& path, int flags, QString& error, bool* missing)
{
    // Without O_NONBLOCK, opening a FIFO waits for its other end for ever.
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    *missing = fd < 0 && errno == ENOENT;
    if (fd < 0) {
        // errno is read before any other call can overwrite it.
        error = system_reason(errno);
        return -1;
    }
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the very one handed back, even if the path is replaced meanwhile.
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        error = system_reason(errno);
    else if (!S_ISREG(status.st_mode))
        error = not_regular_reason(status.st_mode);
    else
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

int open_state_file(const QString& path, int flags, QString& error)
{
    // Here a missing file is a plain failure: the flag is dropped and the caller gets the system's
    // reason in `error`.
    bool missing = false;
    return open_checked(path, flags, error, &missing);
}

// Takes the size from the open descriptor, reads the tail from a fixed offset and trims the result
// to whole lines. With max_bytes 100 and a file of 250 bytes, offset is 150 and bytes 150 to 249
// are read.
QString read_state_file(const QString& path, qint64 max_bytes, QByteArray& text)
{
    text.clear();
    QString error;
    bool missing = false;
    const int fd = open_checked(path, O_RDONLY, error, &missing);
    if (fd < 0)
        return missing ? QString() : error;
    struct stat status = {};
    qint64 offset = 0;
    if (::fstat(fd, &status) == 0 && status.st_size > max_bytes)
        offset = status.st_size - max_bytes;
    // Never more than the bound, even from a file that grows while it is read.
    text.resize(qsizetype(std::min<qint64>(max_bytes, status.st_size)));
    // pread may deliver fewer bytes than asked for, so the loop goes on from `filled` until the
    // buffer is full, the file ends or an error comes.
    qsizetype filled = 0;
    while (filled < text.size()) {
        const ssize_t got =
            ::pread(fd, text.data() + filled, std::size_t(text.size() - filled), offset + filled);
        // A signal interrupted the read before any byte arrived; the same range is asked for
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = system_reason(errno);
            break;
        }
        // The file became shorter after its size was taken. What was read so far is kept and is no
        // error.
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    // Cuts off the end of the buffer that no read filled.
    text.truncate(filled);
    // After a read error the caller gets the reason and an empty text, never half of the file.
    if (!error.isEmpty()) {
        text.clear();
        return error;
    }
    if (offset > 0)
        drop_first_partial_line(text);
    return {};
}
#else
QString read_state_file(const QString& path, qint64 max_bytes, QByteArray& text)
{
    text.clear();
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (!info.isFile())
        return QStringLiteral("no es un archivo normal");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // A file shorter than the bound is read from its start; the maximum keeps the offset from
    // going negative.
    const qint64 offset = std::max<qint64>(0, file.size() - max_bytes);
    if (!file.seek(offset))
        return file.errorString();
    text = file.read(max_bytes);
    // A failed read also returns an empty array, just like an empty file, so the error state tells
    // them apart.
    if (file.error() != QFileDevice::NoError) {
        text.clear();
        return file.errorString();
    }
    if (offset > 0)
        drop_first_partial_line(text);
    return {};
}
#endif
