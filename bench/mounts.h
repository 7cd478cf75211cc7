// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// File systems that a benchmark mounts for itself (root only): loop images made with mkfs, and a share
// reached by SSH through sshfs from an sshd of its own on the loopback. Everything is unmounted and
// stopped when the benchmark ends, also through die(), an exception or a signal.

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

/// Makes a sparse image of `size` bytes at `image` with a file system of `kind` ("ext4", "xfs" with
/// reflinks, "btrfs", "btrfs-single": its metadata kept once) and mounts it over the empty folder `folder`;
/// false with the reason in `error`.
bool mount_image(const std::filesystem::path& image, const std::filesystem::path& folder,
                 const std::string& kind, std::uint64_t size, std::string& error);

/// Where the share is, once started.
struct Share
{
    /// The sshfs mount.
    std::filesystem::path mount;
    /// The folder it shows, as the server sees it (on this machine).
    std::filesystem::path remote;
    /// What rsync is given with -e to reach the server.
    std::string ssh_command;
    /// "127.0.0.1:" + remote.
    std::string remote_spec;
};

/// Starts an sshd on a free port of 127.0.0.1 with a throwaway host key and a throwaway key for root made
/// under `work`, and mounts its view of `work`/compartido over `work`/sshfs with sshfs; false with the
/// reason in `error` (no sshd, no sshfs, not root).
bool start_share(const std::filesystem::path& work, Share& share, std::string& error);

/// Mounts the share again, so that sshfs forgets what it cached of folders changed on the server's side;
/// false with the reason in `error`.
bool remount_share(std::string& error);

/// Unmounts what mount_image() and start_share() mounted and stops the sshd; also done at the end.
void unmount_all();

} // namespace bench
