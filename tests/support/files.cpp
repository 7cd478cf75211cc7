// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

// Whole-file reading and writing for tests, with no state kept between calls. The writers make the
// parent folders first, then open and write; append_bytes keeps what the file held, the others
// replace it. Writers on a QString path check their steps with QtTest macros, while write_all
// gives its result back to the caller.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    // An empty file gives an empty array, so it can be told from a missing one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY2(QDir().mkpath(QFileInfo(path).path()), qPrintable(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

void append_bytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY2(QDir().mkpath(QFileInfo(path).path()), qPrintable(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::Append), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string read_itself(const std::filesystem::path& path)
{
    // O_NOFOLLOW refuses a link only as the last part of the path. The second try below repeats
    // it, so a link is refused both times.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    // Only the file's owner, or root, may leave its access time alone.
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    if (fd < 0)
        return bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

bool write_all(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream buffers, so a failed write may show only at the flush. A failed open also ends
    // here as false, since the stream stays in its failed state.
    return bool(file.flush());
}

bool write_all(const QByteArray& path, const QByteArray& bytes)
{
    return write_all(std::filesystem::path(path.toStdString()),
                     std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
