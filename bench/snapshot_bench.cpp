// Times the snapshot engine against `cp -a` on trees built on one file system, and measures the engine's
// peak memory on a tree and on one ten times larger.
//
//   snapshot_bench [--rounds N] [--dir FOLDER] [--keep] [--other-fs FOLDER]
//
// The trees are built under FOLDER (default: the system's temporary folder). Each round runs the engine
// and `cp -a` as child processes, in alternating order, with the copy removed and the disks synced between
// runs, outside the timing. The engine runs as this program started again with --engine, so that its peak
// memory counts neither the trees built here nor the benchmark itself. The child reports its own VmHWM:
// its ru_maxrss can also count memory of the benchmark that the child held before it started the engine.
//
// Then the trees are copied to another file system: the one of the folder given with --other-fs (a second
// disk, a USB drive, a share) or else, as root, a tmpfs that the benchmark mounts in its work folder and
// unmounts at its end, also when it fails.

#include "backup/snapshot.h"
#include "bench/bench_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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

ChildRun run_engine(const Tree& tree, const fs::path& destination)
{
    ChildRun run = run_child({own_path(), "--engine", tree.root.string(), destination.string()});
    if (run.output.rfind("peak_kib ", 0) == 0)
        run.peak_kib = std::atol(run.output.c_str() + 9);
    return run;
}

// The engine calls a snapshot complete only once it is on the disk, so `cp -a` is timed with the same
// flush after it.
ChildRun run_cp(const Tree& tree, const fs::path& destination)
{
    fs::create_directories(destination);
    ChildRun run = run_child({"cp", "-a", tree.root.string(), destination.string()});
    run.wall_seconds += run_child({"sync", "-f", destination.string()}).wall_seconds;
    return run;
}

void clear(const fs::path& destination)
{
    fs::remove_all(destination);
    sync();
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

// Each tree copied into `other` by the engine and by `cp -a` in alternating rounds, both timed until their
// data is on the disk, as within the trees' file system.
void other_file_system_rows(const std::vector<Tree>& trees, const fs::path& other, int rounds)
{
    const fs::path engine_copy = other / "copia_motor";
    const fs::path cp_copy = other / "copia_cp";
    std::printf("%d rounds each, alternating; median wall time with the flush, as above\n", rounds);
    std::printf("%-5s %10s %12s %12s %14s %16s\n", "tree", "files", "engine (s)", "cp -a (s)", "engine/cp -a",
                "spread");
    for (const Tree& tree : trees) {
        std::vector<double> engine_times;
        std::vector<double> cp_times;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((round + turn) % 2 == 0) {
                    engine_times.push_back(run_engine(tree, engine_copy).wall_seconds);
                    clear(engine_copy);
                } else {
                    cp_times.push_back(run_cp(tree, cp_copy).wall_seconds);
                    clear(cp_copy);
                }
            }
            ratios.push_back(engine_times.back() / cp_times.back());
        }
        const double engine = bench::median(engine_times);
        const double cp = bench::median(cp_times);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%-5s %10llu %12.3f %12.3f %14.2f %8.2f to %4.2f\n", tree.label.c_str(),
                    static_cast<unsigned long long>(tree.files), engine, cp, engine / cp, *low, *high);
        std::fflush(stdout);
    }
}

int engine_main(const char* source, const char* destination)
{
    std::uint64_t copied = 0;
    bool finished = false;
    run_backup(BackupOptions{{fs::path(source)}, fs::path(destination)}, [&](const BackupEvent& event) {
        if (event.kind == BackupEventKind::copied)
            copied = event.count;
        else if (event.kind == BackupEventKind::finished)
            finished = true;
        else if (event.kind == BackupEventKind::failed)
            std::fprintf(stderr, "%.*s\n", static_cast<int>(event.text.size()), event.text.data());
        return true;
    });
    // VmHWM: the peak resident memory of this program since it started, not counting its parent's.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::printf("peak_kib %ld\n", std::atol(line.c_str() + 6));
    return finished && copied > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--engine") == 0)
        return engine_main(argv[2], argv[3]);

    const bench::Options options = bench::parse_options(argc, argv, "snapshot_bench", 5, true);
    const int rounds = options.rounds;
    const fs::path& work = options.work;
    std::printf("building the trees under %s\n", work.c_str());
    const std::vector<Tree> trees = {
        small_files_tree("(a)", work / "a", 20000, {4, 4, 5, 4}),
        large_files_tree(work / "b"),
        mixed_tree(work / "c"),
    };
    const fs::path engine_copy = work / "copia_motor";
    const fs::path cp_copy = work / "copia_cp";
    sync();

    std::printf(
        "\n%d rounds each, alternating; median wall time. The engine's time includes its unfinished\n"
        "marker, the folders' metadata and its flush to the disk; cp -a is timed with `sync -f` on its\n"
        "target after it. The spread is the lowest and highest ratio of the rounds.\n",
        rounds);
    std::printf("%-5s %10s %12s %12s %14s %16s\n", "tree", "files", "engine (s)", "cp -a (s)", "engine/cp -a",
                "spread");
    long peak_a = 0;
    for (const Tree& tree : trees) {
        std::vector<double> engine_times;
        std::vector<double> cp_times;
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((round + turn) % 2 == 0) {
                    const ChildRun run = run_engine(tree, engine_copy);
                    engine_times.push_back(run.wall_seconds);
                    if (&tree == &trees[0])
                        peak_a = std::max(peak_a, run.peak_kib);
                    clear(engine_copy);
                } else {
                    cp_times.push_back(run_cp(tree, cp_copy).wall_seconds);
                    clear(cp_copy);
                }
            }
        }
        const double engine = bench::median(engine_times);
        const double cp = bench::median(cp_times);
        double lowest = engine_times[0] / cp_times[0];
        double highest = lowest;
        for (std::size_t i = 1; i < engine_times.size(); ++i) {
            lowest = std::min(lowest, engine_times[i] / cp_times[i]);
            highest = std::max(highest, engine_times[i] / cp_times[i]);
        }
        std::printf("%-5s %10llu %12.3f %12.3f %14.2f %8.2f to %4.2f\n", tree.label.c_str(),
                    static_cast<unsigned long long>(tree.files), engine, cp, engine / cp, lowest, highest);
        std::fflush(stdout);
    }

    const fs::path other = other_file_system(options, trees);
    if (!other.empty())
        other_file_system_rows(trees, other, rounds);
    if (options.other_fs.empty())
        bench::unmount_scratch();
    else
        fs::remove_all(other);

    std::printf("\npeak memory of the engine (VmHWM of its process)\n");
    fs::remove_all(work / "b");
    const Tree larger = small_files_tree("(a) x 10", work / "a10", 200000, {4, 10, 10, 10});
    sync();
    const ChildRun run = run_engine(larger, engine_copy);
    clear(engine_copy);
    std::printf("  tree (a), %llu files: %ld KiB\n", static_cast<unsigned long long>(trees[0].files), peak_a);
    std::printf("  tree (a) x 10, %llu files: %ld KiB (%.2f s)\n",
                static_cast<unsigned long long>(larger.files), run.peak_kib, run.wall_seconds);

    if (!options.keep)
        fs::remove_all(work);
    return 0;
}
