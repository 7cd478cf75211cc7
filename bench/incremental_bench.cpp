// SPDX-License-Identifier: GPL-3.0-or-later
// Times a repeat run of the snapshot engine over tree (a), 20,000 small files, against a full `cp -a` and
// against `rsync -a --link-dest=PREVIOUS` (what rsync-based snapshot tools run), and measures what a
// repeat run adds on the disk: nothing but folders and its index when nothing changed, the changed files'
// blocks when 1% of the files changed, and about the appended MiB when 1 MiB is appended to a file of
// 256 MiB (a mail archive, a virtual disk) on a file system with clones.
//
//   incremental_bench [--rounds N] [--dir FOLDER] [--keep] [--year-only]
//
// The last row, "a year of daily runs", runs the engine 365 times in this process with its clock fixed at
// 03:00 of each day of 2024 over a tree of its own in which 1% of the files change each day, keeping the
// thinned history: how many snapshots it keeps, the space they take against one full copy, and the time of
// the thinning step (reading the catalogue, removing what the rule no longer keeps) against the run's.
//
// The sources are built under FOLDER (default: the system's temporary folder). The snapshots go to the
// destination file systems: as root, an ext4, an XFS (with reflinks) and a Btrfs file system, each in a
// loop image of its own that the benchmark makes in its work folder and unmounts at its end; otherwise the
// work folder's own file system only. What a run adds is the file system's used space (statvfs) after
// against before, each measured after `sync -f`, so a block shared by a clone or a hard link counts once.
//
// Then, as root where sshd and sshfs are installed, a share: an sshd that the benchmark starts on a free
// port of 127.0.0.1 with throwaway keys, and its view of a folder mounted through sshfs, as a NAS reached
// by SSH. There the engine's first and repeat runs are timed against `cp -a` into the same mount and
// against `rsync -a` and `rsync -a --link-dest` over SSH to the same folder.
//
// Every timed run ends with its data on the disk: the engine flushes its snapshot's file system itself,
// `cp -a` and rsync are followed by `sync -f` on their target, inside the timing. The contenders alternate
// within each round; what a run made is removed and the disks synced between runs, outside the timing.

#include "bench/bench_support.h"
#include "bench/mounts.h"
#include "bench/thread_settings.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/keep_rule.h"
#include "engine/snapshot.h"
#include "engine/thinning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::die;
using bench::run_child;

constexpr std::uint64_t mib = 1024 * 1024;

int engine_main(const char* source, const char* destination)
{
    return bench::copy_to_end({{fs::path(source)}, fs::path(destination)}) ? 0 : 1;
}

// Snapshot folders are named by the second: each engine run starts in a second of its own.
void next_second()
{
    const auto now = std::chrono::system_clock::now();
    const auto second = std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1));
    std::this_thread::sleep_until(second + std::chrono::milliseconds(20));
}

// The snapshot folders under `destination`, oldest first.
std::vector<fs::path> snapshots(const fs::path& destination)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(destination))
        if (entry.path().filename().string().rfind("backup_", 0) == 0)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

double run_engine(const fs::path& source, const fs::path& destination)
{
    next_second();
    return run_child({bench::own_path(), "--engine", source.string(), destination.string()}).wall_seconds;
}

double run_cp(const fs::path& source, const fs::path& target)
{
    fs::create_directories(target);
    const double copy = run_child({"cp", "-a", source.string(), target.string()}).wall_seconds;
    return copy + run_child({"sync", "-f", target.string()}).wall_seconds;
}

// rsync of `source` into `target` ("HOST:FOLDER" over SSH with `ssh`), with --link-dest=`previous` where
// given; `flushed` is the local folder that `sync -f` flushes after it.
double run_rsync(const fs::path& source, const std::string& previous, const std::string& target,
                 const fs::path& flushed, const std::string& ssh = {})
{
    std::vector<std::string> arguments{"rsync", "-a"};
    if (!ssh.empty())
        arguments.insert(arguments.end(), {"-e", ssh});
    if (!previous.empty())
        arguments.push_back("--link-dest=" + previous);
    arguments.insert(arguments.end(), {source.string() + "/", target});
    const double copy = run_child(arguments).wall_seconds;
    return copy + run_child({"sync", "-f", flushed.string()}).wall_seconds;
}

void remove_synced(const fs::path& path)
{
    fs::remove_all(path);
    sync();
}

// Removes a snapshot with its index, so that the next run's sweep of orphan indexes frees nothing that the
// space it adds would hide; through the catalogue under the destination's lock, as the thinning removes one,
// so that the next run meets the earlier copies as it does after a thinning.
void remove_snapshot(const fs::path& snapshot)
{
    SnapshotCatalogue catalogue;
    int error = catalogue.open(snapshot.parent_path(), false);
    const DestinationLock lock =
        error == 0 ? catalogue.try_lock(LockMode::exclusive, error) : DestinationLock{};
    if (!lock.held())
        die("cannot lock the destination to remove " + snapshot.string());
    catalogue.read();
    if (!catalogue.remove(snapshot.filename().string(), lock).removed())
        die("cannot remove " + snapshot.string());
    sync();
}

// The bytes in use on the file system of `folder`, once what was written is on the disk.
std::uint64_t used_bytes(const fs::path& folder)
{
    run_child({"sync", "-f", folder.string()});
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0)
        die("cannot look at " + folder.string());
    return static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
}

std::uint64_t allocated(const fs::path& file)
{
    struct stat st;
    return lstat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

void append_mib(const fs::path& file, std::mt19937_64& random)
{
    std::vector<char> appended(mib);
    for (char& byte : appended)
        byte = static_cast<char>(random());
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, appended.data(), appended.size()) != static_cast<ssize_t>(mib) || close(fd) != 0)
        die("cannot append to " + file.string());
}

struct Spread
{
    double median;
    double low;
    double high;
};

Spread spread(const std::vector<double>& values)
{
    return {bench::median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

void print_row(const char* what, const Spread& s, double cp)
{
    std::printf("  %-44s %8.3f s  (%.3f to %.3f)  %5.2f x cp -a\n", what, s.median, s.low, s.high,
                s.median / cp);
    std::fflush(stdout);
}

std::string megabytes(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
    return text;
}

// One destination file system and what was measured on it.
struct Destination
{
    std::string label;
    fs::path folder;
    double first_run = 0;
    Spread repeat{};
    Spread cp{};
    Spread rsync{};
    double unchanged_added = 0;
    double changed_run = 0;
    double changed_added = 0;
    double append_run = 0;
    double append_cp = 0;
    double append_added = 0;
};

// The first snapshot of tree (a) and of the large file's folder; then rounds of an unchanged repeat run
// against cp -a and rsync --link-dest, and the space that such a run adds.
void measure_unchanged(Destination& d, const fs::path& source, const fs::path& large, int rounds)
{
    const fs::path destination = d.folder / "destino";
    const fs::path cp_copy = d.folder / "copia_cp";
    const fs::path rsync_base = d.folder / "rsync" / "base";
    const fs::path rsync_copy = d.folder / "rsync" / "nueva";
    fs::create_directories(destination);
    fs::create_directories(d.folder / "destino_grande");
    fs::create_directories(rsync_base.parent_path());
    d.first_run = run_engine(source, destination);
    run_engine(large, d.folder / "destino_grande");
    run_child({"rsync", "-a", source.string() + "/", rsync_base.string()});
    sync();

    std::vector<double> engine_times;
    std::vector<double> cp_times;
    std::vector<double> rsync_times;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0:
                engine_times.push_back(run_engine(source, destination));
                remove_snapshot(snapshots(destination).back());
                break;
            case 1:
                cp_times.push_back(run_cp(source, cp_copy));
                remove_synced(cp_copy);
                break;
            default:
                rsync_times.push_back(
                    run_rsync(source, rsync_base.string(), rsync_copy.string(), rsync_copy.parent_path()));
                remove_synced(rsync_copy);
                break;
            }
        }
    }
    d.repeat = spread(engine_times);
    d.cp = spread(cp_times);
    d.rsync = spread(rsync_times);
    std::printf("\n%s, %s: second run, nothing changed: %d rounds, alternating; median (lowest to highest)\n",
                d.label.c_str(), d.folder.c_str(), rounds);
    std::printf("  first snapshot, every file copied: %.3f s\n", d.first_run);
    print_row("cp -a, full copy, + sync -f", d.cp, d.cp.median);
    print_row("engine, repeat run (flushed)", d.repeat, d.cp.median);
    print_row("rsync -a --link-dest=PREVIOUS, + sync -f", d.rsync, d.cp.median);

    const std::uint64_t before = used_bytes(d.folder);
    run_engine(source, destination);
    d.unchanged_added = static_cast<double>(used_bytes(d.folder)) - static_cast<double>(before);
    const fs::path unchanged = snapshots(destination).back();
    std::printf(
        "  the repeat run adds %s (its folders and its index of %s)\n", megabytes(d.unchanged_added).c_str(),
        megabytes(static_cast<double>(fs::file_size(own_index_folder(destination) / unchanged.filename())))
            .c_str());
    remove_snapshot(unchanged);
}

// A run after 1% of tree (a) changed, and one after 1 MiB was appended to the large file, with what each
// adds; the large file's full copy by cp -a beside it.
void measure_changed(Destination& d, const fs::path& source, const fs::path& large, double changed_bytes)
{
    std::uint64_t before = used_bytes(d.folder);
    d.changed_run = run_engine(source, d.folder / "destino");
    d.changed_added = static_cast<double>(used_bytes(d.folder)) - static_cast<double>(before);
    before = used_bytes(d.folder);
    d.append_run = run_engine(large, d.folder / "destino_grande");
    d.append_added = static_cast<double>(used_bytes(d.folder)) - static_cast<double>(before);
    d.append_cp = run_cp(large, d.folder / "copia_cp_grande");
    remove_synced(d.folder / "copia_cp_grande");
    std::printf("\n%s: 1%% of tree (a) changed: %.3f s, adds %s (%.2f x the changed files' %s)\n",
                d.label.c_str(), d.changed_run, megabytes(d.changed_added).c_str(),
                d.changed_added / changed_bytes, megabytes(changed_bytes).c_str());
    std::printf("%s: 1 MiB appended to a 256 MiB file: %.3f s (cp -a of it %.3f s), adds %.2f MiB\n",
                d.label.c_str(), d.append_run, d.append_cp, d.append_added / static_cast<double>(mib));
    std::fflush(stdout);
}

// Another MiB appended, and the runs again with cold caches (dropped before each): the engine, which reads
// the source and the earlier copy; reading the source alone, all that a run would read if the index told
// which blocks are unchanged; and cp -a of the file.
void measure_cold_append(const Destination& d, const fs::path& large)
{
    const auto cold = [] {
        if (const std::string reason = bench::drop_caches(); !reason.empty())
            die("cannot write /proc/sys/vm/drop_caches: " + reason);
    };
    cold();
    const double engine = run_engine(large, d.folder / "destino_grande");
    cold();
    const double reading =
        run_child({"dd", "if=" + (large / "buzón.mbox").string(), "of=/dev/null", "bs=1M"}).wall_seconds;
    cold();
    const double cp = run_cp(large, d.folder / "copia_cp_grande");
    remove_synced(d.folder / "copia_cp_grande");
    std::printf("%s: another MiB appended, cold caches: the engine %.3f s, reading the source alone %.3f s, "
                "cp -a %.3f s\n",
                d.label.c_str(), engine, reading, cp);
    std::fflush(stdout);
}

// The engine's first and repeat runs to the share, against cp -a into the mount and rsync over SSH.
void share_rows(const bench::Share& share, const fs::path& source, int rounds)
{
    const fs::path destination = share.mount / "destino";
    fs::create_directories(destination);
    fs::create_directories(share.remote / "rsync");
    const std::string rsync_base = share.remote_spec + "/rsync/base";
    const std::string rsync_copy = share.remote_spec + "/rsync/nueva";
    const fs::path cp_copy = share.mount / "copia_cp";
    // The share's own flush reaches no disk: its server's folder is flushed after each copy instead.
    std::vector<double> first_engine;
    std::vector<double> first_cp;
    std::vector<double> first_rsync;
    std::vector<double> repeat_engine;
    std::vector<double> repeat_cp;
    std::vector<double> repeat_rsync;
    // Removed on the server's side, faster than through the mount, which must then forget what it listed.
    const auto forget_listings = [] {
        std::string error;
        if (!bench::remount_share(error))
            die("the share: " + error);
    };
    for (int round = 0; round < rounds; ++round) {
        // The first runs, in turn, then the repeat runs on the first ones.
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0:
                first_engine.push_back(run_engine(source, destination) +
                                       run_child({"sync", "-f", share.remote.string()}).wall_seconds);
                break;
            case 1:
                fs::create_directories(cp_copy);
                first_cp.push_back(run_child({"cp", "-a", source.string(), cp_copy.string()}).wall_seconds +
                                   run_child({"sync", "-f", share.remote.string()}).wall_seconds);
                remove_synced(share.remote / "copia_cp");
                forget_listings();
                break;
            default:
                first_rsync.push_back(
                    run_rsync(source, {}, rsync_base, share.remote / "rsync", share.ssh_command));
                break;
            }
        }
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0:
                repeat_engine.push_back(run_engine(source, destination) +
                                        run_child({"sync", "-f", share.remote.string()}).wall_seconds);
                break;
            case 1:
                fs::create_directories(cp_copy);
                repeat_cp.push_back(run_child({"cp", "-a", source.string(), cp_copy.string()}).wall_seconds +
                                    run_child({"sync", "-f", share.remote.string()}).wall_seconds);
                remove_synced(share.remote / "copia_cp");
                forget_listings();
                break;
            default:
                repeat_rsync.push_back(
                    run_rsync(source, "../base", rsync_copy, share.remote / "rsync", share.ssh_command));
                break;
            }
        }
        if (round + 1 == rounds)
            break;
        remove_synced(share.remote / "destino");
        fs::create_directories(destination);
        remove_synced(share.remote / "rsync" / "base");
        remove_synced(share.remote / "rsync" / "nueva");
        forget_listings();
    }
    const Spread cp = spread(first_cp);
    std::printf(
        "\nthe share, sshfs from an sshd on 127.0.0.1: %d rounds; each time + sync -f on the server's "
        "folder\n",
        rounds);
    print_row("cp -a into the mount, a first copy", cp, cp.median);
    print_row("engine, first run", spread(first_engine), cp.median);
    print_row("rsync -a over SSH, a first copy", spread(first_rsync), cp.median);
    print_row("cp -a into the mount, again in full", spread(repeat_cp), cp.median);
    print_row("engine, repeat run, nothing changed", spread(repeat_engine), cp.median);
    print_row("rsync -a --link-dest over SSH", spread(repeat_rsync), cp.median);
    const std::vector<fs::path> made = snapshots(share.remote / "destino");
    struct stat first;
    struct stat last;
    const fs::path some = fs::path("a_compartida") / "carpeta_0" / "carpeta_0" / "carpeta_0";
    for (const auto& entry : fs::directory_iterator(made.front() / some)) {
        if (stat(entry.path().c_str(), &first) == 0 &&
            stat((made.back() / some / entry.path().filename()).c_str(), &last) == 0)
            std::printf("  on the server, a file of the repeat run is %s\n",
                        first.st_ino == last.st_ino ? "a hard link to the first run's"
                                                    : "a copy of its own (the share took no link)");
        break;
    }
}

// 365 daily runs with the thinned history, each run timed apart from its thinning step.
void year_of_daily_runs(const fs::path& work)
{
    const fs::path source = work / "un_ano";
    const fs::path destination = work / "destino_un_ano";
    const bench::TreeSize tree = bench::small_files_tree(source, 10000, {4, 4, 4, 4}, 1024, 8192);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const std::uint64_t full = bench::disk_usage({source});
    std::printf("\na year of daily runs: %llu files of 1 to 8 KiB in %zu folders, %zu changed a day\n",
                static_cast<unsigned long long>(tree.files), tree.folders, files.size() / 100);
    std::mt19937_64 random(365);
    BackupOptions options;
    options.sources = {source};
    options.destination = destination;
    options.check_space = true;
    std::vector<double> run_times;
    std::vector<double> thinning_times;
    std::vector<double> decision_times;
    std::size_t removed = 0;
    const auto first_day = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    for (int day = 0; day < 365; ++day) {
        if (day > 0)
            for (std::size_t i = 0; i < files.size() / 100; ++i) {
                const fs::path& file = files[(static_cast<std::size_t>(day) * 97 + i * 101) % files.size()];
                bench::write_file(file, random, fs::file_size(file));
            }
        // The files changed today are settled by the time of the run, as they are a day later.
        set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::seconds(10));
        set_fixed_clock(as_fields(first_day + std::chrono::days(day) + std::chrono::hours(3)));
        const auto run_start = std::chrono::steady_clock::now();
        bool finished = false;
        run_backup(options, [&](const BackupEvent& event) {
            finished = finished || event.kind == BackupEventKind::finished;
            return true;
        });
        run_times.push_back(bench::seconds_since(run_start));
        if (!finished)
            die("a run of the year did not finish");
        const auto thinning_start = std::chrono::steady_clock::now();
        SnapshotCatalogue catalogue;
        int error = catalogue.open(destination, false);
        const DestinationLock lock = catalogue.try_lock(LockMode::exclusive, error);
        // The decision alone: the catalogue read and the rule weighed, as the thinning itself does first.
        catalogue.read();
        const std::size_t past = snapshots_past_keeping(catalogue.snapshots(), local_now()).size();
        decision_times.push_back(bench::seconds_since(thinning_start));
        RunReport report;
        thin_destination(catalogue, lock, local_now(), report);
        thinning_times.push_back(bench::seconds_since(thinning_start));
        if (report.removed.size() != past)
            die("the thinning removed other snapshots than the rule named");
        removed += report.removed.size();
    }
    set_fixed_clock(std::nullopt);
    set_fixed_system_clock(std::nullopt);
    const std::vector<fs::path> kept = snapshots(destination);
    const std::uint64_t used = bench::disk_usage(kept);
    double run_total = 0;
    double thinning_total = 0;
    for (std::size_t i = 0; i < run_times.size(); ++i) {
        run_total += run_times[i];
        thinning_total += thinning_times[i];
    }
    std::printf("  snapshots kept after 365 runs: %zu (%zu removed by the rule)\n", kept.size(), removed);
    std::printf(
        "  space of the kept snapshots (du, hard links counted once): %llu bytes, %.2f x one full copy "
        "(%llu bytes)\n",
        static_cast<unsigned long long>(used), static_cast<double>(used) / static_cast<double>(full),
        static_cast<unsigned long long>(full));
    std::printf("  run (flushed): median %.3f s, mean %.3f s; thinning step: median %.4f s, mean %.4f s, "
                "highest %.4f s\n",
                bench::median(run_times), run_total / 365, bench::median(thinning_times),
                thinning_total / 365, *std::max_element(thinning_times.begin(), thinning_times.end()));
    double decision_total = 0;
    for (const double seconds : decision_times)
        decision_total += seconds;
    std::printf("  thinning against the run: %.1f%% of the time, all runs together (goal: under 5%%); of it, "
                "reading the catalogue and weighing the rule: %.2f%% (mean %.4f s), the rest removing\n",
                100.0 * thinning_total / run_total, 100.0 * decision_total / run_total, decision_total / 365);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--engine") == 0)
        return engine_main(argv[2], argv[3]);

    // The year's row alone: the other options stay those of the whole benchmark.
    std::vector<char*> arguments(argv, argv + argc);
    const auto year_only = std::find_if(arguments.begin(), arguments.end(), [](const char* argument) {
        return std::strcmp(argument, "--year-only") == 0;
    });
    const bool only_the_year = year_only != arguments.end();
    if (only_the_year)
        arguments.erase(year_only);
    const bench::Options options =
        bench::parse_options(static_cast<int>(arguments.size()), arguments.data(), "incremental_bench", 5);
    const fs::path& work = options.work;
    if (only_the_year) {
        year_of_daily_runs(work);
        if (!options.keep)
            fs::remove_all(work);
        return 0;
    }
    const fs::path source = work / "a";
    const fs::path large = work / "grande";
    std::printf("building tree (a) and a file of 256 MiB under %s\n", work.c_str());
    const bench::TreeSize tree = bench::small_files_tree(source, 20000, {4, 4, 5, 4}, 1024, 8192);
    std::printf("  %llu files of 1 to 8 KiB in %zu folders\n", static_cast<unsigned long long>(tree.files),
                tree.folders);
    fs::create_directories(large);
    std::mt19937_64 random(17);
    bench::write_file(large / "buzón.mbox", random, 256 * mib);
    const bench::ThreadSettings threads = bench::thread_settings({source}, work);
    std::printf("  the engine copies as a run chooses itself: %s\n", threads.note.c_str());
    // A file changed within the last second is not trusted as unchanged by the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    std::vector<Destination> destinations;
    if (geteuid() == 0) {
        // Btrfs keeps two copies of its metadata on one disk by default; it is measured with one as well.
        const std::vector<std::array<std::string, 3>> kinds = {{"ext4", "ext4", "ext4"},
                                                               {"xfs", "xfs", "XFS"},
                                                               {"btrfs", "btrfs", "Btrfs"},
                                                               {"btrfs1", "btrfs-single", "Btrfs -m single"}};
        for (const auto& [name, kind, label] : kinds) {
            Destination d{label, work / ("fs_" + name)};
            std::string error;
            if (!bench::mount_image(work / ("imagen_" + name), d.folder, kind, 3ull << 30, error)) {
                std::printf("\n%s: left out (%s)\n", label.c_str(), error.c_str());
                continue;
            }
            destinations.push_back(d);
        }
    } else {
        std::printf("\nonly the work folder's own file system: loop images need root\n");
        destinations.push_back({"the work folder's file system", work / "aqui"});
        fs::create_directories(destinations.back().folder);
    }
    for (Destination& d : destinations)
        measure_unchanged(d, source, large, options.rounds);

    // 1% of the files rewritten with new contents of the same size, and 1 MiB appended to the large file.
    double changed_bytes = 0;
    std::uint64_t seen = 0;
    std::vector<fs::path> changed;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file() && seen++ % 100 == 0)
            changed.push_back(entry.path());
    for (const fs::path& file : changed) {
        bench::write_file(file, random, fs::file_size(file));
        changed_bytes += static_cast<double>(allocated(file));
    }
    append_mib(large / "buzón.mbox", random);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (Destination& d : destinations)
        measure_changed(d, source, large, changed_bytes);

    append_mib(large / "buzón.mbox", random);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::printf("\n");
    for (const Destination& d : destinations)
        if (bench::drop_caches().empty())
            measure_cold_append(d, large);

    std::printf("\nsummary: %d rounds; the repeat run with nothing changed against cp -a into the same file "
                "system\n",
                options.rounds);
    std::printf("  %-16s %10s %10s %8s %10s %12s %14s %16s\n", "", "cp -a", "repeat", "/ cp -a", "rsync",
                "adds", "1% changed", "+1 MiB of 256");
    for (const Destination& d : destinations)
        std::printf("  %-16s %8.3f s %8.3f s %8.2f %8.3f s %12s %14s %12.2f MiB\n", d.label.c_str(),
                    d.cp.median, d.repeat.median, d.repeat.median / d.cp.median, d.rsync.median,
                    megabytes(d.unchanged_added).c_str(), megabytes(d.changed_added).c_str(),
                    d.append_added / static_cast<double>(mib));
    std::fflush(stdout);
    bench::unmount_all();

    bench::Share share;
    std::string error;
    if (!bench::start_share(work, share, error)) {
        std::printf("\nthe share: left out (%s)\n", error.c_str());
    } else {
        // Every file costs the share several round trips: a tenth of tree (a) keeps the rounds short.
        const fs::path shared = work / "a_compartida";
        const bench::TreeSize size = bench::small_files_tree(shared, 2000, {4, 4, 2}, 1024, 8192);
        std::printf("\nthe share: %llu files of 1 to 8 KiB in %zu folders\n",
                    static_cast<unsigned long long>(size.files), size.folders);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        share_rows(share, shared, std::min(options.rounds, 3));
        bench::unmount_all();
    }

    year_of_daily_runs(work);

    if (!options.keep)
        fs::remove_all(work);
    return 0;
}
