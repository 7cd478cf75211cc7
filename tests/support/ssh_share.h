// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A share reached by SSH, as a backup disk on another machine is (root only): an sshd of its own on a free
// port of 127.0.0.1 with throwaway keys (no password, no PAM), and its view of a folder mounted with sshfs.
// Standard library only, so that the benchmarks use it as the tests do.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

/// Runs `arguments` (the program found on PATH) to its end with its output thrown away; its exit status,
/// or -1 when it cannot start or does not end normally.
int run_quietly(std::vector<std::string> arguments);

/// An sshd and the sshfs mount of the folder it serves, stopped when it goes.
class SshShare
{
public:
    SshShare() = default;
    SshShare(const SshShare&) = delete;
    SshShare& operator=(const SshShare&) = delete;
    /// Unmounts and stops the daemon.
    ~SshShare();

    /// Makes the keys and the daemon's settings under `work`/ssh, starts the daemon with `sftp_server` as
    /// its SFTP command line (its own "internal-sftp", or a program such as strace wrapping sftp-server),
    /// and mounts its view of `work`/compartido over `work`/sshfs; false with the reason in `error` (not
    /// root, sshd or sshfs missing, the daemon or the mount failing).
    bool start(const std::filesystem::path& work, std::string& error,
               const std::string& sftp_server = "internal-sftp");
    /// Unmounts the share and mounts it again, as a new session of its server; false with the reason.
    bool remount(std::string& error);
    /// Unmounts the share and stops the daemon; nothing when it is not started.
    void stop();

    /// The sshfs mount.
    const std::filesystem::path& mount() const { return mount_; }
    /// The folder it shows, as the server sees it (on this machine).
    const std::filesystem::path& remote() const { return remote_; }
    /// What rsync is given with -e to reach the server.
    const std::string& ssh_command() const { return ssh_command_; }
    /// "127.0.0.1:" + remote().
    std::string remote_spec() const { return "127.0.0.1:" + remote_.string(); }

private:
    bool mount_share(std::string& error);
    void unmount_share();

    std::filesystem::path mount_;
    std::filesystem::path remote_;
    std::filesystem::path key_;
    std::string ssh_command_;
    int port_ = 0;
    pid_t daemon_ = 0;
    bool mounted_ = false;
};
