// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/mounts.h"

#include "tests/support/ssh_share.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace bench {
namespace {

// Folders in mount order, each added only once its mount has succeeded; unmount_all() empties the
// list from the back.
std::vector<std::string> mounted;
std::unique_ptr<SshShare> ssh_share;

void on_signal(int signal)
{
    unmount_all();
    // With the default action restored, the raised signal ends the process as that signal would,
    // so the parent sees the real cause instead of a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void clean_up_at_the_end()
{
    // The static's initializer runs once, so repeated mounts and shares register a single exit
    // handler.
    static const bool registered = [] {
        std::atexit(unmount_all);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, on_signal);
        return true;
    }();
    (void)registered;
}

} // namespace

bool mount_image(const fs::path& image, const fs::path& folder, const std::string& kind, std::uint64_t size,
                 std::string& error)
{
    clean_up_at_the_end();
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 || close(fd) != 0) {
        error = "cannot make " + image.string() + ": " + std::strerror(errno);
        return false;
    }
    // "btrfs-single" names no mkfs program: it becomes mkfs.btrfs -q -m single followed by the
    // image, while "xfs" gives mkfs.xfs -q -m reflink=1.
    const bool single = kind == "btrfs-single";
    std::vector<std::string> mkfs{"mkfs." + (single ? std::string("btrfs") : kind), "-q"};
    if (kind == "xfs")
        mkfs.insert(mkfs.end(), {"-m", "reflink=1"});
    if (single)
        mkfs.insert(mkfs.end(), {"-m", "single"});
    if (kind == "ext4")
        mkfs.push_back("-F");
    mkfs.push_back(image.string());
    if (run_quietly(mkfs) != 0) {
        error = mkfs[0] + " failed or is missing";
        return false;
    }
    fs::create_directories(folder);
    if (run_quietly({"mount", "-o", "loop", image.string(), folder.string()}) != 0) {
        error = "cannot mount " + image.string();
        return false;
    }
    mounted.push_back(folder.string());
    return true;
}

bool start_share(const fs::path& work, Share& share, std::string& error)
{
    clean_up_at_the_end();
    // Stored before start() runs, so unmount_all() also calls stop() on a share whose start failed
    // partway.
    ssh_share = std::make_unique<SshShare>();
    if (!ssh_share->start(work, error))
        return false;
    share.mount = ssh_share->mount();
    share.remote = ssh_share->remote();
    share.ssh_command = ssh_share->ssh_command();
    share.remote_spec = ssh_share->remote_spec();
    return true;
}

bool remount_share(std::string& error)
{
    if (!ssh_share) {
        error = "no share started";
        return false;
    }
    return ssh_share->remount(error);
}

void unmount_all()
{
    // Last mounted goes first, so a folder mounted inside another is released before its parent.
    while (!mounted.empty()) {
        // A plain unmount fails while something still uses the folder; MNT_DETACH then takes it
        // out of the tree at once and finishes when the last user leaves.
        if (umount2(mounted.back().c_str(), 0) != 0)
            umount2(mounted.back().c_str(), MNT_DETACH);
        // Dropped whatever the result, so the loop ends and a second call at exit does not retry
        // it.
        mounted.pop_back();
    }
    // The object stays after stop(), so a repeated call reaches stop() again.
    if (ssh_share)
        ssh_share->stop();
}

} // namespace bench
