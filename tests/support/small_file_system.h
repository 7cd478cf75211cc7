// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>

/// A small file system of its own mounted over a folder for the length of a test (root only): a tmpfs, or
/// an image file made by mkfs ("ext4", "xfs", "vfat", "btrfs") and mounted through a loop device. A copy
/// into it crosses file systems, and it can run out of space. It is unmounted when it goes.
class SmallFileSystem
{
public:
    /// Mounts a file system of `type` and `size` ("512k", "64M": as mount and truncate read it) over
    /// `folder`, which it makes; an image lies beside the folder, at its path with ".img" added.
    SmallFileSystem(const std::filesystem::path& folder, const QString& size,
                    const QString& type = QStringLiteral("tmpfs"));
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    /// Whether it is mounted.
    bool mounted() const { return mounted_; }
    /// Why it could not be mounted.
    const QString& problem() const { return problem_; }
    /// Tells it that its folder, or one above it, was renamed to `folder`, and the mount went with it.
    void moved_to(const std::filesystem::path& folder) { folder_ = folder; }
    /// Mounts it again read-only, as a file system mounted so; false when that failed.
    bool make_read_only();
    /// Unmounts it now.
    void unmount();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    QString problem_;
};
