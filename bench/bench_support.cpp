// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {
namespace {

std::string benchmark_name = "bench";
std::string program_path;
// Where mount_scratch() mounted, as a fixed buffer: a signal handler reads it.
char scratch_path[4096];
// Of a type that a signal handler may read while the main program is changing it.
volatile std::sig_atomic_t scratch_mounted = 0;

void unmount_at_exit()
{
    unmount_scratch();
}

// Detaches the mount, then restores the default action and raises the same signal again, so the
// process still ends by that signal and its parent sees so.
void unmount_on_signal(int signal)
{
    if (scratch_mounted)
        umount2(scratch_path, MNT_DETACH);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

Options parse_options(int argc, char** argv, const char* name, int min_rounds, bool other_fs)
{
    // Set before anything can fail, because die() puts this name in front of its message.
    benchmark_name = name;
    Options options;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        // An option that lacks its value fails the i + 1 test and ends in the usage message. atoi
        // gives 0 for text that is no number, which std::max lifts to min_rounds.
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            options.rounds = std::max(min_rounds, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            base = argv[++i];
        else if (std::strcmp(argv[i], "--keep") == 0)
            options.keep = true;
        else if (other_fs && std::strcmp(argv[i], "--other-fs") == 0 && i + 1 < argc)
            options.other_fs = argv[++i];
        else
            die("usage: " + benchmark_name + " [--rounds N] [--dir FOLDER] [--keep]" +
                (other_fs ? " [--other-fs FOLDER]" : ""));
    }
    // Covers the default number of rounds too, when no --rounds was given.
    options.rounds = std::max(min_rounds, options.rounds);
    std::error_code error;
    program_path = fs::read_symlink("/proc/self/exe", error).string();
    if (error)
        program_path = fs::absolute(argv[0]).string();
    // mkdtemp writes the chosen letters over the X's in place, so the string must be writable and
    // is only taken as the work folder afterwards.
    std::string work_template = (base / (benchmark_name + "_XXXXXX")).string();
    if (!mkdtemp(work_template.data()))
        die("cannot create a folder under " + base.string());
    options.work = work_template;
    return options;
}

std::string drop_caches()
{
    // The kernel drops only clean pages, so changed ones are written to disk first.
    sync();
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const bool written = write(fd, "3", 1) == 1;
    // Saved at once, since close() may overwrite errno. An empty result means success.
    const int error = errno;
    if (close(fd) != 0 || !written)
        return std::strerror(written ? errno : error);
    return {};
}

const std::string& own_path()
{
    return program_path;
}

void die(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", benchmark_name.c_str(), text.c_str());
    // std::exit runs the atexit handlers, so a mounted scratch folder is unmounted on this way out
    // too.
    std::exit(1);
}

bool mount_scratch(const fs::path& path, std::uint64_t size, std::string& error)
{
    // A path exactly as long as the buffer is refused as well: strcpy also needs room for the
    // final zero.
    if (path.native().size() >= sizeof scratch_path) {
        error = "the path is too long";
        return false;
    }
    // A static initialiser runs once, so repeated mounts do not register the handlers again. The
    // terminate handler is needed because an uncaught exception ends the program without running
    // the atexit handlers.
    static const bool handlers = [] {
        std::atexit(unmount_at_exit);
        std::set_terminate([] {
            unmount_scratch();
            std::abort();
        });
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, unmount_on_signal);
        return true;
    }();
    (void)handlers;
    const std::string options = "size=" + std::to_string(size);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The path is complete before the flag is set, so a signal in between does not unmount a
    // half-written path. Only one path is remembered: unmount before mounting another.
    std::strcpy(scratch_path, path.c_str());
    scratch_mounted = 1;
    return true;
}

void unmount_scratch()
{
    if (!scratch_mounted)
        return;
    // Cleared first, so that a later call, such as the one at exit, does nothing.
    scratch_mounted = 0;
    // A plain unmount fails while something still uses the folder; MNT_DETACH then takes it out of
    // the tree at once and lets the rest follow when it is free.
    if (umount2(scratch_path, 0) != 0)
        umount2(scratch_path, MNT_DETACH);
}

bool on_different_file_systems(const fs::path& a, const fs::path& b)
{
    struct stat first;
    struct stat second;
    // If either path cannot be examined the answer is false, the same as for one shared file
    // system.
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev != second.st_dev;
}

// Sorts its own copy, so the caller's order is kept. `values` must not be empty. An even count
// takes the mean of the middle two: 1, 2, 4, 9 give 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_file(const fs::path& path, std::mt19937_64& random, std::size_t size)
{
    // Rounded up to whole words: 10 bytes need 2 words, of which the first 10 bytes are written.
    std::vector<std::uint64_t> words((size + 7) / 8);
    for (auto& word : words)
        word = random();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure too.
    if (fd < 0 || write(fd, words.data(), size) != static_cast<ssize_t>(size) || close(fd) != 0)
        die("cannot write " + path.string() + ": " + std::strerror(errno));
}

TreeSize small_files_tree(const fs::path& root, std::uint64_t files, const std::vector<int>& fanout,
                          std::size_t min_size, std::size_t max_size)
{
    // `folders` gathers the whole tree while `level` holds just the deepest row so far: a fanout
    // of {2, 3} gives 1 + 2 + 6 = 9 folders.
    std::vector<fs::path> folders{root};
    std::vector<fs::path> level{root};
    for (const int count : fanout) {
        std::vector<fs::path> next;
        for (const fs::path& parent : level)
            for (int i = 0; i < count; ++i)
                next.push_back(parent / ("carpeta_" + std::to_string(i)));
        folders.insert(folders.end(), next.begin(), next.end());
        level = std::move(next);
    }
    for (const fs::path& folder : folders)
        fs::create_directories(folder);
    TreeSize tree;
    tree.folders = folders.size();
    // The fixed seed makes repeated runs of the same build produce the same sizes and contents, so
    // their timings can be compared.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> size(min_size, max_size);
    for (std::uint64_t i = 0; i < files; ++i) {
        const std::size_t bytes = size(random);
        // Files are dealt out to the folders in turn, inner folders included, so two folders
        // differ by at most one file.
        write_file(folders[i % folders.size()] / ("archivo_" + std::to_string(i) + ".dat"), random, bytes);
        ++tree.files;
        tree.bytes += bytes;
    }
    return tree;
}

std::string ChildRun::last_line() const
{
    // Newlines at the end are skipped first: in "a\nb\n" the last other character is at 2, the
    // newline before it at 1, and the result is "b".
    const std::size_t end = output.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const std::size_t begin = output.rfind('\n', end);
    const std::size_t first = begin == std::string::npos ? 0 : begin + 1;
    return output.substr(first, end + 1 - first);
}

ChildRun run_child(std::vector<std::string> arguments, bool may_fail)
{
    std::vector<char*> argv;
    // These pointers lead into `arguments`, which must stay unchanged until the child has started.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held its own writing end, the read loop below would never see the end of
    // the output.
    close(out[1]);
    ChildRun run;
    char buffer[4096];
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waiting first would hang both.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    struct rusage usage = {};
    // wait4 reports the resources of this one child; Linux gives ru_maxrss in KiB.
    if (wait4(pid, &status, 0, &usage) != pid)
        die("wait failed");
    run.wall_seconds = seconds_since(start);
    run.peak_kib = usage.ru_maxrss;
    // `may_fail` excuses a nonzero exit code, but not a child ended by a signal.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !may_fail))
        die(arguments[0] + " " + arguments[1] + " failed: " + run.output);
    return run;
}

std::uint64_t disk_usage(const std::vector<fs::path>& folders)
{
    // One du call for all the folders counts a file hard-linked between them once. -c puts the
    // total on the last line, in bytes through -B1, and strtoull stops at the blank after the
    // number.
    std::vector<std::string> arguments{"du", "-s", "-c", "-B1"};
    for (const fs::path& folder : folders)
        arguments.push_back(folder.string());
    return std::strtoull(run_child(arguments).last_line().c_str(), nullptr, 10);
}

} // namespace bench
