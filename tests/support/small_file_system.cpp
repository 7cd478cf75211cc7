// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/small_file_system.h"

#include "tests/support/tool.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace fs = std::filesystem;

SmallFileSystem::SmallFileSystem(const fs::path& folder, const QString& size, const QString& type)
    : folder_(folder)
{
    std::error_code error;
    fs::create_directories(folder_, error);
    if (type == QStringLiteral("tmpfs")) {
        const QByteArray options = "size=" + size.toLatin1();
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted_)
            problem_ = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    const QString image = QString::fromStdString(folder_.string() + ".img");
    // Laid out as on a disk: a small ext4 would get 128-byte inodes, which keep no nanoseconds, and 1 KiB
    // blocks, too small for a long extended attribute. No blocks are kept back for root, so its free space
    // is what every user may fill.
    const QStringList options = type == QStringLiteral("ext4")
                                    ? QStringList{"-q", "-F", "-I", "256", "-b", "4096", "-m", "0"}
                                : type == QStringLiteral("vfat") ? QStringList()
                                                                 : QStringList{"-q"};
    problem_ = run_tool(QStringLiteral("truncate"), {QStringLiteral("-s"), size, image});
    if (problem_.isEmpty())
        problem_ = run_tool(QStringLiteral("mkfs.") + type, options + QStringList{image});
    if (problem_.isEmpty())
        problem_ = run_tool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image,
                                                      QString::fromStdString(folder_.string())});
    mounted_ = problem_.isEmpty();
}

SmallFileSystem::~SmallFileSystem()
{
    unmount();
}

bool SmallFileSystem::make_read_only()
{
    return mounted_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void SmallFileSystem::unmount()
{
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}
