// SPDX-License-Identifier: GPL-3.0-or-later
// Times the snapshot engine against `cp -a` on trees built on one file system, with the engine at each
// thread count it is measured at: one file after the other, the count the run chooses itself, and the
// pool forced at the processor's cores (at most 8); the run's own choice gets a row of its own only where
// it differs from both, and is otherwise named on the row it shares. Then the same to another file
// system, tree (a) again with cold caches, and the engine's peak memory on tree (a) and on a tree ten
// times larger, with one thread and the pool.
//
//   snapshot_bench [--rounds N] [--dir FOLDER] [--keep] [--other-fs FOLDER]
//   snapshot_bench --nas [--rounds N] [--dir FOLDER] [--keep]
//
// The trees are built under FOLDER (default: the system's temporary folder). Each round runs `cp -a` and
// the engine at each thread count as child processes, in an order turned by one from round to round, with
// the copy removed and the disks synced between runs, outside the timing. The engine runs as this program
// started again with --engine, so that its peak memory counts neither the trees built here nor the
// benchmark itself. The child reports its own VmHWM (its ru_maxrss can also count memory of the benchmark
// that the child held before it started the engine) and the thread count it copied with.
//
// The other file system is the one of the folder given with --other-fs (a second disk, a USB drive, a
// share) or else, as root, a tmpfs that the benchmark mounts in its work folder and unmounts at its end,
// also when it fails.
//
// On the trees' own file system (the folder given with --dir), and again with cold caches, a row "as a user
// starts it" times the whole program as the scheduler starts it: `vornbackup --run-scheduled` on a saved
// plan in a home folder of the benchmark's own, the thread count its own choice (VORNBACKUP_THREADS
// unset), with the start, the plan's reading and the record of runs inside the timing.
//
// With --nas (root), trees (a) and (c) go to a share reached by SSH instead, as a backup disk on another
// machine: an sshd that the benchmark starts on a free port of 127.0.0.1 with throwaway keys, its view of
// a folder mounted with sshfs. The engine's first and repeat runs into the mount are timed against `cp -a`
// into the mount and `rsync -a` / `rsync -a --link-dest` over SSH, with what each adds on the server's disk.
//
// The cold rows empty the page cache before every run, the engine's and cp -a's alike (root only, where
// the system allows it: sync, then 3 written to /proc/sys/vm/drop_caches), so each run reads the tree
// from the disk; they run fewer rounds, at most 3.

#include "bench/bench_support.h"
#include "bench/mounts.h"
#include "bench/thread_settings.h"
#include "engine/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Tree
{
    std::string label;
    fs::path root;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

using bench::ChildRun;
using bench::die;
using bench::own_path;
using bench::run_child;
using bench::write_file;

// Many small files: `files` files of 1 to 8 KiB over a tree four levels deep with `fanout` sub-folders
// a level.
Tree small_files_tree(const std::string& label, const fs::path& root, std::uint64_t files,
                      const std::vector<int>& fanout)
{
    const bench::TreeSize size = bench::small_files_tree(root, files, fanout, 1024, 8192);
    std::printf("  %s: %llu files in %zu folders\n", label.c_str(),
                static_cast<unsigned long long>(size.files), size.folders);
    return {label, root, size.files, size.bytes};
}

Tree large_files_tree(const fs::path& root)
{
    fs::create_directories(root);
    Tree tree{"(b)", root};
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    for (int i = 0; i < 4; ++i) {
        const fs::path path = root / ("grande_" + std::to_string(i) + ".bin");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            die("cannot write " + path.string());
        for (int mib = 0; mib < 256; ++mib) {
            for (auto& word : block)
                word = random();
            if (write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8))
                die("cannot write " + path.string());
        }
        close(fd);
        ++tree.files;
        tree.bytes += 256ull << 20;
    }
    std::printf("  (b): 4 files of 256 MiB\n");
    return tree;
}

// Small and larger files, empty files and folders, links to files and to folders, and a sparse file.
Tree mixed_tree(const fs::path& root)
{
    Tree tree{"(c)", root};
    std::mt19937_64 random(3);
    std::uniform_int_distribution<std::size_t> size(0, 64 * 1024);
    for (int folder = 0; folder < 20; ++folder) {
        const fs::path dir = root / ("mezcla_" + std::to_string(folder)) / "sub";
        fs::create_directories(dir);
        fs::create_directories(root / ("mezcla_" + std::to_string(folder)) / "vacía");
        for (int i = 0; i < 100; ++i) {
            const std::size_t bytes = i % 10 == 0 ? 0 : size(random);
            write_file(dir / ("f " + std::to_string(i) + ".txt"), random, bytes);
            ++tree.files;
            tree.bytes += bytes;
        }
        for (int i = 0; i < 10; ++i) {
            fs::create_symlink("sub/f " + std::to_string(i * 7 + 1) + ".txt",
                               root / ("mezcla_" + std::to_string(folder)) / ("enlace_" + std::to_string(i)));
            ++tree.files;
        }
        fs::create_directory_symlink("sub", root / ("mezcla_" + std::to_string(folder)) / "enlace_carpeta");
    }
    for (int i = 0; i < 2; ++i) {
        write_file(root / ("medio_" + std::to_string(i) + ".bin"), random, 32u << 20);
        ++tree.files;
        tree.bytes += 32u << 20;
    }
    // 1 GiB long, 16 MiB of it data in four pieces.
    const fs::path sparse = root / "disco.img";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot write " + sparse.string());
    std::vector<char> piece(4u << 20, 'x');
    for (int i = 0; i < 4; ++i)
        if (pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(i) * (256 << 20)) < 0)
            die("cannot write " + sparse.string());
    if (ftruncate(fd, 1ll << 30) != 0 || close(fd) != 0)
        die("cannot write " + sparse.string());
    ++tree.files;
    tree.bytes += 16u << 20;
    std::printf("  (c): %llu files, links to files and folders, a 1 GiB sparse file\n",
                static_cast<unsigned long long>(tree.files));
    return tree;
}

// How one engine child ran.
struct EngineRun
{
    double seconds = 0;
    long peak_kib = 0;
    /// The thread count it copied with, as it reported it.
    unsigned threads = 0;
};

EngineRun run_engine(const Tree& tree, const fs::path& destination, unsigned threads)
{
    const ChildRun child = run_child({own_path(), "--engine", tree.root.string(), destination.string(),
                                      "--threads", std::to_string(threads)});
    EngineRun run{child.wall_seconds, child.peak_kib, bench::said_threads(child.output)};
    if (const std::size_t at = child.output.find("peak_kib "); at != std::string::npos)
        run.peak_kib = std::atol(child.output.c_str() + at + 9);
    if (run.threads == 0)
        die("the engine did not say how many threads it copied with: " + child.output);
    return run;
}

// The engine calls a snapshot complete only once it is on the disk, so `cp -a` is timed with the same
// flush after it.
double run_cp(const Tree& tree, const fs::path& destination)
{
    fs::create_directories(destination);
    const double seconds = run_child({"cp", "-a", tree.root.string(), destination.string()}).wall_seconds;
    return seconds + run_child({"sync", "-f", destination.string()}).wall_seconds;
}

void clear(const fs::path& destination)
{
    fs::remove_all(destination);
    sync();
}

// A whole `vornbackup --run-scheduled` of a daily plan that copies `tree` into `destination`, saved in the
// home folder `home` (which HOME names for the whole benchmark); its wall time.
double run_program(const Tree& tree, const fs::path& destination, const fs::path& home)
{
    fs::create_directories(destination);
    std::ofstream(home / ".vornbackup_config.json", std::ios::trunc)
        << "{\"folders_to_backup\": [\"" << tree.root.string() << "\"], \"backup_destination\": \""
        << destination.string() << "\", \"schedule_type\": \"daily\", \"schedule_time\": \"03:00\", "
        << "\"weekday\": \"0\"}";
    const ChildRun child = run_child({VORN_PROGRAM, "--run-scheduled"});
    if (child.output.find("Copia de seguridad completada") == std::string::npos)
        die("the program did not finish its copy: " + child.output);
    return child.wall_seconds;
}

// One contender of a tree's rows: cp -a, the engine at one thread count, or the whole program.
struct Runner
{
    bool is_cp = false;
    bool is_program = false;
    bench::ThreadSetting setting;
    std::vector<double> times;
    long peak_kib = 0;
    // The thread counts the engine reported over the rounds.
    unsigned fewest = 0;
    unsigned most = 0;
};

// `cp -a`, the engine at each of `settings` and, with a `home`, the whole program, copying `tree` into
// folders under `target` in the same `rounds`, the order turned by one from round to round; `before_each`
// runs before every timed run, outside the timing.
std::vector<Runner> time_runners(const Tree& tree, const fs::path& target,
                                 const std::vector<bench::ThreadSetting>& settings, int rounds,
                                 const std::function<void()>& before_each, const fs::path& home = {})
{
    const fs::path engine_copy = target / "copia_motor";
    const fs::path cp_copy = target / "copia_cp";
    const fs::path program_copy = target / "copia_programa";
    std::vector<Runner> runners(1);
    runners[0].is_cp = true;
    for (const bench::ThreadSetting& setting : settings)
        runners.push_back({false, false, setting, {}, 0, 0, 0});
    if (!home.empty())
        runners.push_back({false, true, {}, {}, 0, 0, 0});
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < runners.size(); ++turn) {
            Runner& runner = runners[(static_cast<std::size_t>(round) + turn) % runners.size()];
            before_each();
            if (runner.is_cp) {
                runner.times.push_back(run_cp(tree, cp_copy));
                clear(cp_copy);
                continue;
            }
            if (runner.is_program) {
                runner.times.push_back(run_program(tree, program_copy, home));
                clear(program_copy);
                continue;
            }
            const EngineRun run = run_engine(tree, engine_copy, runner.setting.threads);
            runner.times.push_back(run.seconds);
            runner.peak_kib = std::max(runner.peak_kib, run.peak_kib);
            runner.fewest = runner.times.size() == 1 ? run.threads : std::min(runner.fewest, run.threads);
            runner.most = std::max(runner.most, run.threads);
            clear(engine_copy);
        }
    }
    return runners;
}

// The engine's name on its row, with the thread count it reported where that is not the one asked for.
std::string engine_label(const Runner& runner)
{
    if (runner.is_program)
        return "as a user starts it: --run-scheduled";
    std::string label = "engine, " + runner.setting.label;
    if (runner.fewest != runner.setting.count || runner.most != runner.setting.count)
        label += " (ran " + std::to_string(runner.fewest) +
                 (runner.most != runner.fewest ? "-" + std::to_string(runner.most) : "") + ")";
    return label;
}

void print_header()
{
    std::printf("%-5s %8s  %-46s %10s %8s %14s\n", "tree", "files", "runner", "median (s)", "/ cp -a",
                "spread");
}

// One row for cp -a and one for each thread count of the engine: its median, its ratio to cp -a's median
// and the lowest and highest of the rounds' own ratios; then what the run chose itself, where no row of
// its own says it.
void print_rows(const Tree& tree, const std::vector<Runner>& runners, const std::string& note)
{
    const Runner& cp = runners[0];
    const double cp_median = bench::median(cp.times);
    std::printf("%-5s %8llu  %-46s %10.3f\n", tree.label.c_str(), static_cast<unsigned long long>(tree.files),
                "cp -a", cp_median);
    for (std::size_t i = 1; i < runners.size(); ++i) {
        const Runner& runner = runners[i];
        std::vector<double> ratios;
        for (std::size_t round = 0; round < runner.times.size(); ++round)
            ratios.push_back(runner.times[round] / cp.times[round]);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        const double engine = bench::median(runner.times);
        std::printf("%-5s %8s  %-46s %10.3f %8.2f %6.2f to %4.2f\n", "", "", engine_label(runner).c_str(),
                    engine, engine / cp_median, *low, *high);
    }
    if (!note.empty())
        std::printf("%-16s%s\n", "", note.c_str());
    std::fflush(stdout);
}

// A folder on another file system than the trees': the one given with --other-fs, or else a tmpfs mounted
// here when running as root; empty, saying why, when there is neither.
fs::path other_file_system(const bench::Options& options, const std::vector<Tree>& trees)
{
    if (!options.other_fs.empty()) {
        if (!bench::on_different_file_systems(options.other_fs, options.work))
            die(options.other_fs.string() + " is not on another file system than " + options.work.string());
        std::string folder = (options.other_fs / "snapshot_bench_XXXXXX").string();
        if (!mkdtemp(folder.data()))
            die("cannot create a folder under " + options.other_fs.string());
        std::printf("\nto another file system: %s, given with --other-fs\n", folder.c_str());
        return folder;
    }
    if (geteuid() != 0) {
        std::printf("\nto another file system: left out (only root can mount a tmpfs; "
                    "--other-fs FOLDER names one)\n");
        return {};
    }
    std::uint64_t size = 0;
    for (const Tree& tree : trees)
        size = std::max(size, tree.bytes + tree.files * 8192 + (64u << 20));
    const fs::path mount_point = options.work / "otro_fs";
    fs::create_directory(mount_point);
    std::string error;
    if (!bench::mount_scratch(mount_point, size, error))
        die("cannot mount a tmpfs at " + mount_point.string() + ": " + error);
    std::printf("\nto another file system: a tmpfs of %llu MiB mounted at %s\n",
                static_cast<unsigned long long>(size >> 20), mount_point.c_str());
    return mount_point;
}

void no_preparation() {}

// Each tree copied into `target` by cp -a and the engine at each thread count, as the rows above, and by
// the whole program where `home` is given.
void tree_rows(const std::vector<Tree>& trees, const fs::path& target, int rounds,
               std::vector<std::vector<Runner>>* kept = nullptr, const fs::path& home = {})
{
    print_header();
    for (const Tree& tree : trees) {
        const bench::ThreadSettings settings = bench::thread_settings({tree.root}, target / "copia_motor");
        const std::vector<Runner> runners =
            time_runners(tree, target, settings.settings, rounds, no_preparation, home);
        print_rows(tree, runners, settings.note);
        if (kept)
            kept->push_back(runners);
    }
}

// What one contender of the share made: its wall times and the space it added on the server's disk.
struct ShareRunner
{
    std::string label;
    std::vector<double> times;
    std::vector<std::uint64_t> added;
};

// One row for each contender: its median, its ratio to cp -a's median, and the median space it added.
void print_share_rows(const Tree& tree, const std::vector<ShareRunner>& runners, unsigned threads)
{
    const double cp = bench::median(runners[1].times);
    std::printf("%-5s %8llu  engine with %s\n", tree.label.c_str(),
                static_cast<unsigned long long>(tree.files), bench::threads_text(threads).c_str());
    for (const ShareRunner& runner : runners) {
        std::vector<double> added(runner.added.begin(), runner.added.end());
        const double seconds = bench::median(runner.times);
        std::printf("%-5s %8s  %-46s %10.3f %8.2f %12.1f MiB\n", "", "", runner.label.c_str(), seconds,
                    seconds / cp, bench::median(added) / (1024.0 * 1024.0));
    }
    std::fflush(stdout);
}

// Each tree to a share reached by SSH: the engine's first and repeat runs into the sshfs mount against
// `cp -a` into the mount and `rsync -a` / `rsync -a --link-dest` over SSH, each with what it adds on the
// server's disk. The engine flushes each file on the server itself; cp -a and rsync get `sync -f` of the
// server's folder after them, inside the timing.
void share_rows(const std::vector<Tree>& trees, const bench::Share& share, int rounds)
{
    const fs::path engine_copy = share.mount / "destino";
    const fs::path engine_served = share.remote / "destino";
    const fs::path cp_served = share.remote / "copia_cp";
    const fs::path rsync_served = share.remote / "rsync";
    const auto flushed = [&](double seconds) {
        return seconds + run_child({"sync", "-f", share.remote.string()}).wall_seconds;
    };
    std::printf("%-5s %8s  %-46s %10s %8s %16s\n", "tree", "files", "runner", "median (s)", "/ cp -a",
                "adds (median)");
    for (const Tree& tree : trees) {
        std::vector<ShareRunner> runners{{"engine, first run", {}, {}},
                                         {"cp -a into the mount", {}, {}},
                                         {"rsync -a over SSH", {}, {}},
                                         {"engine, repeat run, nothing changed", {}, {}},
                                         {"rsync -a --link-dest over SSH, repeat", {}, {}}};
        unsigned threads = 0;
        for (int round = 0; round < rounds; ++round) {
            // Emptied on the server's side, faster than through the mount, which then forgets its cache.
            for (const fs::path& folder : {engine_served, cp_served, rsync_served})
                clear(folder);
            fs::create_directories(rsync_served);
            std::string error;
            if (!bench::remount_share(error))
                die("the share: " + error);
            // The first copies in turn, then the repeats on them.
            for (int turn = 0; turn < 3; ++turn) {
                switch ((round + turn) % 3) {
                case 0: {
                    const EngineRun run = run_engine(tree, engine_copy, 0);
                    threads = run.threads;
                    runners[0].times.push_back(run.seconds);
                    runners[0].added.push_back(bench::disk_usage({engine_served}));
                    break;
                }
                case 1:
                    fs::create_directories(share.mount / "copia_cp");
                    // It copies everything, and says it cannot give links their owners there.
                    runners[1].times.push_back(flushed(
                        run_child({"cp", "-a", tree.root.string(), (share.mount / "copia_cp").string()}, true)
                            .wall_seconds));
                    runners[1].added.push_back(bench::disk_usage({cp_served}));
                    break;
                default:
                    runners[2].times.push_back(
                        flushed(run_child({"rsync", "-a", "-e", share.ssh_command, tree.root.string() + "/",
                                           share.remote_spec + "/rsync/base"})
                                    .wall_seconds));
                    runners[2].added.push_back(bench::disk_usage({rsync_served / "base"}));
                    break;
                }
            }
            for (int turn = 0; turn < 2; ++turn) {
                if ((round + turn) % 2 == 0) {
                    const std::uint64_t before = bench::disk_usage({engine_served});
                    runners[3].times.push_back(run_engine(tree, engine_copy, 0).seconds);
                    runners[3].added.push_back(bench::disk_usage({engine_served}) - before);
                } else {
                    const std::uint64_t before = bench::disk_usage({rsync_served});
                    runners[4].times.push_back(
                        flushed(run_child({"rsync", "-a", "-e", share.ssh_command, "--link-dest=../base",
                                           tree.root.string() + "/", share.remote_spec + "/rsync/nueva"})
                                    .wall_seconds));
                    runners[4].added.push_back(bench::disk_usage({rsync_served}) - before);
                }
            }
        }
        print_share_rows(tree, runners, threads);
    }
    for (const fs::path& folder : {engine_served, cp_served, rsync_served})
        clear(folder);
}

// --nas: trees (a) and (c) to a share over SSH that the benchmark starts and mounts itself (root).
int nas_main(const bench::Options& options)
{
    const fs::path& work = options.work;
    std::printf("building the trees under %s\n", work.c_str());
    const std::vector<Tree> trees = {
        small_files_tree("(a)", work / "a", 20000, {4, 4, 5, 4}),
        mixed_tree(work / "c"),
    };
    sync();
    bench::Share share;
    std::string error;
    if (!bench::start_share(work / "nas", share, error))
        die("the share: " + error);
    // Files changed within the last second are copied in full by the next run, however unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::printf("\nthe share: sshfs from an sshd on 127.0.0.1, serving %s; %d rounds, median wall time;\n"
                "\"adds\" is what each run adds on the server's disk (du, hard links counted once)\n",
                share.remote.c_str(), options.rounds);
    share_rows(trees, share, options.rounds);
    bench::unmount_all();
    if (!options.keep)
        fs::remove_all(work);
    return 0;
}

int engine_main(const char* source, const char* destination, unsigned threads)
{
    BackupOptions options{{fs::path(source)}, fs::path(destination)};
    options.threads = threads;
    bench::say_threads(options);
    const bool copied = bench::copy_to_end(options);
    // VmHWM: the peak resident memory of this program since it started, not counting its parent's.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::printf("peak_kib %ld\n", std::atol(line.c_str() + 6));
    return copied ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--engine") == 0) {
        if (argc == 4)
            return engine_main(argv[2], argv[3], 0);
        if (argc == 6 && std::strcmp(argv[4], "--threads") == 0)
            return engine_main(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[5])));
        die("usage: snapshot_bench --engine SOURCE DESTINATION [--threads N]");
    }

    // --nas stands alone: the share's rows only.
    std::vector<char*> arguments(argv, argv + argc);
    const auto nas = std::find_if(arguments.begin(), arguments.end(),
                                  [](const char* argument) { return std::strcmp(argument, "--nas") == 0; });
    if (nas != arguments.end()) {
        arguments.erase(nas);
        return nas_main(
            bench::parse_options(static_cast<int>(arguments.size()), arguments.data(), "snapshot_bench", 1));
    }
    const bench::Options options = bench::parse_options(argc, argv, "snapshot_bench", 5, true);
    const int rounds = options.rounds;
    const fs::path& work = options.work;
    std::printf("building the trees under %s\n", work.c_str());
    const std::vector<Tree> trees = {
        small_files_tree("(a)", work / "a", 20000, {4, 4, 5, 4}),
        large_files_tree(work / "b"),
        mixed_tree(work / "c"),
    };
    sync();

    const unsigned pool = bench::pool_threads();
    std::printf(
        "\n%d rounds, cp -a and the engine at each thread count in the same rounds, the order turned by one\n"
        "each round; median wall time. The engine's time includes its unfinished marker, the folders'\n"
        "metadata and its flush to the disk; cp -a is timed with `sync -f` on its target after it. / cp -a\n"
        "is the ratio of the medians; the spread is the lowest and highest ratio within one round. The pool\n"
        "is forced at %s (the cores, at most 8); the default is what the run chooses itself.\n",
        rounds, bench::threads_text(pool).c_str());
    // The program's own home: its saved plan and its record of runs; no thread count forced.
    const fs::path home = work / "casa";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    unsetenv("VORNBACKUP_THREADS");
    std::vector<std::vector<Runner>> warm;
    tree_rows(trees, work, rounds, &warm, home);

    const fs::path other = other_file_system(options, trees);
    if (!other.empty()) {
        std::printf("%d rounds, as above\n", rounds);
        tree_rows(trees, other, rounds);
    }
    if (options.other_fs.empty())
        bench::unmount_scratch();
    else
        fs::remove_all(other);

    // Last before the memory runs: it leaves the trees out of the page cache, which would slow
    // whichever run read one first after it.
    const int cold_rounds = std::min(rounds, 3);
    const std::string refused = bench::drop_caches();
    if (!refused.empty()) {
        std::printf("\ntree (a) with cold caches: left out (cannot write /proc/sys/vm/drop_caches: %s)\n",
                    refused.c_str());
    } else {
        std::printf(
            "\ntree (a) with cold caches: %d rounds (each run reads the tree from the disk), the page\n"
            "cache dropped before every run, cp -a's and the engine's, outside the timing\n",
            cold_rounds);
        print_header();
        const bench::ThreadSettings settings = bench::thread_settings({trees[0].root}, work / "copia_motor");
        const std::vector<Runner> cold = time_runners(
            trees[0], work, settings.settings, cold_rounds,
            [] {
                if (const std::string reason = bench::drop_caches(); !reason.empty())
                    die("cannot write /proc/sys/vm/drop_caches: " + reason);
            },
            home);
        print_rows(trees[0], cold, settings.note);
    }

    std::printf("\npeak memory of the engine (VmHWM of its process)\n");
    for (std::size_t i = 1; i < warm[0].size(); ++i) {
        if (warm[0][i].is_program)
            continue;
        const std::string what =
            "tree (a), " + std::to_string(trees[0].files) + " files, " + warm[0][i].setting.label + ":";
        std::printf("  %-56s %8ld KiB\n", what.c_str(), warm[0][i].peak_kib);
    }
    std::fflush(stdout);
    fs::remove_all(work / "b");
    const Tree larger = small_files_tree("(a) x 10", work / "a10", 200000, {4, 10, 10, 10});
    sync();
    const fs::path engine_copy = work / "copia_motor";
    for (const unsigned threads : {1u, pool}) {
        const EngineRun run = run_engine(larger, engine_copy, threads);
        clear(engine_copy);
        const std::string what = "tree (a) x 10, " + std::to_string(larger.files) + " files, " +
                                 bench::threads_text(run.threads) + (threads == pool ? ", pool:" : ":");
        std::printf("  %-56s %8ld KiB (%.2f s)\n", what.c_str(), run.peak_kib, run.seconds);
        std::fflush(stdout);
        if (pool == 1)
            break;
    }

    if (!options.keep)
        fs::remove_all(work);
    return 0;
}
