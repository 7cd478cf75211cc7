// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/mounts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {
namespace {

std::vector<std::string> mounted;
pid_t sshd_pid = 0;

// Runs a program to its end with its output thrown away; its exit status, or -1 when it cannot start.
int run_quietly(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void on_signal(int signal)
{
    unmount_all();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void clean_up_at_the_end()
{
    static const bool registered = [] {
        std::atexit(unmount_all);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, on_signal);
        return true;
    }();
    (void)registered;
}

// A port of 127.0.0.1 that nothing listens on just now.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0)
        close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// Waits, ten seconds at most, until something accepts connections on the port.
bool listening(int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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
    if (geteuid() != 0) {
        error = "only root starts an sshd of its own";
        return false;
    }
    if (access("/usr/sbin/sshd", X_OK) != 0 || run_quietly({"sshfs", "--version"}) != 0) {
        error = "sshd or sshfs is missing (openssh-server, sshfs)";
        return false;
    }
    const fs::path keys = work / "ssh";
    fs::create_directories(keys);
    for (const char* key : {"host_key", "client_key"}) {
        if (run_quietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / key).string()}) != 0) {
            error = "ssh-keygen failed";
            return false;
        }
    }
    fs::copy_file(keys / "client_key.pub", keys / "authorized_keys");
    chmod((keys / "authorized_keys").c_str(), 0600);
    const int port = free_port();
    if (port == 0) {
        error = "no free port on 127.0.0.1";
        return false;
    }
    std::ofstream(keys / "sshd_config")
        << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (keys / "host_key").string()
        << "\nAuthorizedKeysFile " << (keys / "authorized_keys").string()
        << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\n"
           "PidFile none\nLogLevel ERROR\nSubsystem sftp internal-sftp\n";
    // Where sshd drops its privileges; the system's own service makes it the same way.
    mkdir("/run/sshd", 0755);
    std::vector<std::string> arguments{"/usr/sbin/sshd", "-D", "-e", "-f", (keys / "sshd_config").string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // What it says of the benchmark's own probes of its port is of no interest; kept for a failure.
    const std::string log = (keys / "sshd.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const int started = posix_spawn(&sshd_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0 || !listening(port)) {
        error = "sshd did not start (see " + log + ")";
        return false;
    }

    const std::string key = (keys / "client_key").string();
    const std::string options =
        "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR";
    share.remote = work / "compartido";
    share.mount = work / "sshfs";
    fs::create_directories(share.remote);
    fs::create_directories(share.mount);
    share.remote_spec = "127.0.0.1:" + share.remote.string();
    share.ssh_command = "ssh -p " + std::to_string(port) + " -i " + key +
                        " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
                        "-o LogLevel=ERROR";
    if (run_quietly({"sshfs", "-p", std::to_string(port), "-o", "IdentityFile=" + key + "," + options,
                     share.remote_spec, share.mount.string()}) != 0) {
        error = "sshfs could not mount the share";
        return false;
    }
    mounted.push_back(share.mount.string());
    return true;
}

void unmount_all()
{
    while (!mounted.empty()) {
        if (umount2(mounted.back().c_str(), 0) != 0)
            umount2(mounted.back().c_str(), MNT_DETACH);
        mounted.pop_back();
    }
    if (sshd_pid > 0) {
        kill(sshd_pid, SIGTERM);
        waitpid(sshd_pid, nullptr, 0);
        sshd_pid = 0;
    }
}

} // namespace bench
