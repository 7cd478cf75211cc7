// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ssh_share.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

// Runs a private sshd and mounts a folder through it with sshfs. start() makes the keys and
// settings, picks a port, forks the daemon, waits until it accepts connections and only then
// mounts. A positive daemon_ and a true mounted_ record what has to be undone, so stop() works
// after a partial start and may be called again. Helper programs go through run_quietly().
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A port of 127.0.0.1 that nothing listens on just now.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0, which asks the system to choose one; getsockname then tells which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    // Closed before returning, so that sshd can bind the same port.
    if (fd >= 0)
        close(fd);
    // The port is held in network byte order: bytes 0x1F 0x90 become 8080 on any machine. 0 stands
    // for failure.
    return bound ? ntohs(address.sin_port) : 0;
}

// Polls, ten seconds at most, until something accepts connections on the port.
bool listening(int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for each try, since one whose connect failed cannot be relied on for
        // another.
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

// The pointers lead into the strings of `arguments`, which must outlive the result and stay
// unchanged while it is used. The closing null is what exec and spawn calls take as the end of the
// list.
std::vector<char*> argv_of(std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

int run_quietly(std::vector<std::string> arguments)
{
    std::vector<char*> argv = argv_of(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These openings happen in the child, so the caller's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, with 0 for success.
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A program that exits with 3 gives 3; one ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SshShare::~SshShare()
{
    stop();
}

bool SshShare::start(const fs::path& work, std::string& error, const std::string& sftp_server)
{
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
        // ssh-keygen asks before it overwrites a key, so the pair of an earlier run is removed
        // first.
        fs::remove(keys / key);
        fs::remove(keys / (std::string(key) + ".pub"));
        if (run_quietly({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (keys / key).string()}) != 0) {
            error = "ssh-keygen failed";
            return false;
        }
    }
    // The client's public key is the one key the daemon accepts.
    fs::copy_file(keys / "client_key.pub", keys / "authorized_keys", fs::copy_options::overwrite_existing);
    chmod((keys / "authorized_keys").c_str(), 0600);
    port_ = free_port();
    if (port_ == 0) {
        error = "no free port on 127.0.0.1";
        return false;
    }
    // The stream is a temporary that closes at the end of this statement, so the settings are on
    // file before the daemon reads them.
    std::ofstream(keys / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (keys / "host_key").string()
        << "\nAuthorizedKeysFile " << (keys / "authorized_keys").string()
        << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\n"
           "PidFile none\nLogLevel ERROR\nSubsystem sftp "
        << sftp_server << "\n";
    // Where sshd drops its privileges; the system's own service makes it the same way.
    mkdir("/run/sshd", 0755);
    // What it says of the probes of its port is of no interest; kept for a failure.
    const std::string log = (keys / "sshd.log").string();
    // Built before the fork, so the child needs no memory allocation of its own for these paths.
    const std::string config = (keys / "sshd_config").string();
    daemon_ = fork();
    if (daemon_ == 0) {
        // The daemon goes with the process that started it, however that one ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(127);
        // -D keeps sshd in the foreground, so daemon_ stays the process to signal and wait for. -e
        // sends its messages to standard error, which is now the log.
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr);
        // Reached only when execl fails. _exit leaves the parent's copied stream buffers and exit
        // handlers alone.
        _exit(127);
    }
    // errno is saved at once, before another call can change it. A failed fork leaves -1 in
    // daemon_, which is put back to 0, the value for no daemon.
    const int started = daemon_ > 0 ? 0 : errno;
    if (started != 0)
        daemon_ = 0;
    if (started != 0 || !listening(port_)) {
        error = "sshd did not start (see " + log + ")";
        stop();
        return false;
    }
    // mount_share() reads key_, remote_ and mount_, so they are set before it is called.
    key_ = keys / "client_key";
    remote_ = work / "compartido";
    mount_ = work / "sshfs";
    fs::create_directories(remote_);
    fs::create_directories(mount_);
    ssh_command_ = "ssh -p " + std::to_string(port_) + " -i " + key_.string() +
                   " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
                   "-o LogLevel=ERROR";
    if (!mount_share(error)) {
        stop();
        return false;
    }
    return true;
}

bool SshShare::mount_share(std::string& error)
{
    const std::string options = "IdentityFile=" + key_.string() +
                                ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
                                "LogLevel=ERROR";
    if (run_quietly({"sshfs", "-p", std::to_string(port_), "-o", options, remote_spec(), mount_.string()}) !=
        0) {
        error = "sshfs could not mount the share";
        return false;
    }
    mounted_ = true;
    return true;
}

void SshShare::unmount_share()
{
    if (!mounted_)
        return;
    // A plain unmount fails while something still uses the mount; detaching then takes it out of
    // the tree and finishes when the last use ends.
    if (umount2(mount_.c_str(), 0) != 0)
        umount2(mount_.c_str(), MNT_DETACH);
    mounted_ = false;
}

bool SshShare::remount(std::string& error)
{
    // The daemon keeps running on the same port, so ssh_command() stays valid. If the new mount
    // fails, mounted_ stays false and the daemon still runs until stop().
    unmount_share();
    return mount_share(error);
}

void SshShare::stop()
{
    // The share goes first, while its server can still answer.
    unmount_share();
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        // Waiting also reaps the child, which would otherwise stay as a zombie.
        waitpid(daemon_, nullptr, 0);
        daemon_ = 0;
    }
}
