// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/plan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString too_large(const QString& path, qint64 size)
{
    return QStringLiteral("no se pudo leer %1: ocupa %2 bytes, más que el máximo de %3 MiB")
        .arg(shown(path))
        .arg(size)
        .arg(max_plan_file_size / (1024 * 1024));
}

#ifndef _WIN32
QString system_reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("una carpeta");
    if (S_ISFIFO(mode))
        return QStringLiteral("una tubería (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("un dispositivo");
    if (S_ISSOCK(mode))
        return QStringLiteral("un socket");
    return QStringLiteral("un archivo especial");
}

// Reads the file's bytes into `text`, or answers what went wrong. The file is opened without waiting
// (a FIFO with no writer would block the open for ever) and only a regular file is read.
QString read_regular_file(const QString& path, QByteArray& text)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("no se pudo leer %1: %2").arg(shown(path), system_reason(errno));
    struct stat status;
    QString error;
    if (::fstat(fd, &status) != 0) {
        error = QStringLiteral("no se pudo leer %1: %2").arg(shown(path), system_reason(errno));
    } else if (!S_ISREG(status.st_mode)) {
        error = QStringLiteral("no se pudo leer %1: no es un archivo normal, sino %2")
                    .arg(shown(path), kind_of(status.st_mode));
    } else if (status.st_size > max_plan_file_size) {
        error = too_large(path, status.st_size);
    } else {
        // One byte past the limit tells a file that grew meanwhile from one that fits.
        text.resize(qsizetype(status.st_size) + 1);
        qsizetype filled = 0;
        while (error.isEmpty()) {
            if (filled == text.size()) {
                if (text.size() > max_plan_file_size) {
                    error = too_large(path, filled);
                    break;
                }
                text.resize(std::min<qsizetype>(text.size() * 2, max_plan_file_size + 1));
            }
            const ssize_t got = ::read(fd, text.data() + filled, std::size_t(text.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                error = QStringLiteral("no se pudo leer %1: %2").arg(shown(path), system_reason(errno));
            else if (got == 0)
                break;
            else
                filled += got;
        }
        text.truncate(filled);
    }
    ::close(fd);
    return error;
}

// After the rename the new name is only an entry of the folder, which is written to the disk apart.
// Answers what went wrong, or nothing.
QString flush_folder_of(const QString& path)
{
    const QString folder = QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0)
            error = errno;
        ::close(fd);
    }
    // Some file systems cannot flush a folder at all; they keep nothing back to flush either.
    if (error != 0 && error != EINVAL && error != ENOTSUP)
        return QStringLiteral("no se pudo guardar %1: %2").arg(shown(path), system_reason(error));
    return {};
}
#else
QString read_regular_file(const QString& path, QByteArray& text)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("no se pudo leer %1: no es un archivo normal").arg(shown(path));
    if (info.size() > max_plan_file_size)
        return too_large(path, info.size());
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        text = file.read(max_plan_file_size + 1);
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("no se pudo leer %1: %2").arg(shown(path), file.errorString());
    if (text.size() > max_plan_file_size)
        return too_large(path, text.size());
    return {};
}

QString flush_folder_of(const QString&)
{
    // NTFS keeps the folder's entries in its journal; there is no folder handle to flush.
    return {};
}
#endif

} // namespace

DecodedPlan read_plan_file(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    QByteArray text;
    if (QString error = read_regular_file(path, text); !error.isEmpty()) {
        DecodedPlan failed;
        failed.error = error;
        return failed;
    }
    return decode_plan(text);
}

Result write_plan_file(const QString& path, const BackupPlan& plan)
{
    const QByteArray text = encode_plan(plan);
    QSaveFile file(path);
    const auto failed = [&](const QString& what) {
        const QString reason = what.arg(shown(path), file.errorString());
        file.cancelWriting();
        return Result::failure(reason);
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("no se pudo crear %1: %2"));
    // The explicit flush matters: commit() does not notice a failed flush of the buffer (QTBUG-75077)
    // and would put an empty file in place of the old one.
    if (file.write(text) != text.size() || !file.flush())
        return failed(QStringLiteral("no se pudo escribir %1: %2"));
    // commit() flushes the new file's data to the disk before it takes the old file's name.
    if (!file.commit())
        return failed(QStringLiteral("no se pudo guardar %1: %2"));
    if (const QString error = flush_folder_of(path); !error.isEmpty())
        return Result::failure(error);
    return {};
}
