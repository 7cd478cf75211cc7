// Times a repeat run of the snapshot engine over tree (a), 20,000 small files, against a full `cp -a` and
// against `rsync -a --link-dest=PREVIOUS` (what rsync-based snapshot tools run), and measures with `du`
// what a repeat run adds on the disk: nothing but folders when nothing changed, the changed files' blocks
// when 1% of the files changed.
//
//   incremental_bench [--rounds N] [--dir FOLDER] [--keep] [--year-only]
//
// The last row, "a year of daily runs", runs the engine 365 times in this process with its clock fixed at
// 03:00 of each day of 2024 over a tree of its own in which 1% of the files change each day, keeping the
// thinned history: how many snapshots it keeps, the space they take against one full copy, and the time of
// the thinning step (reading the catalogue, removing what the rule no longer keeps) against the run's.
//
// Every timed run ends with its data on the disk: the engine flushes its snapshot's file system itself,
// `cp -a` and rsync are followed by `sync -f` on their target, inside the timing. The three alternate
// within each round; what a run made is removed and the disks synced between runs, outside the timing.

#include "bench/bench_support.h"
#include "bench/thread_settings.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/keep_rule.h"
#include "engine/snapshot.h"
#include "engine/thinning.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

double run_rsync(const fs::path& source, const fs::path& previous, const fs::path& target)
{
    const double copy =
        run_child({"rsync", "-a", "--link-dest=" + previous.string(), source.string() + "/", target.string()})
            .wall_seconds;
    return copy + run_child({"sync", "-f", target.parent_path().string()}).wall_seconds;
}

void remove_synced(const fs::path& path)
{
    fs::remove_all(path);
    sync();
}

// What `du` counts for these folders together, in bytes: a block shared by hard links counts once.
std::uint64_t du(const std::vector<fs::path>& folders)
{
    std::vector<std::string> arguments{"du", "-s", "-c", "-B1"};
    for (const fs::path& folder : folders)
        arguments.push_back(folder.string());
    return std::strtoull(run_child(arguments).last_line().c_str(), nullptr, 10);
}

// The blocks of the folders themselves under `root`, which every snapshot has of its own.
std::uint64_t folder_bytes(const fs::path& root)
{
    std::uint64_t bytes = 0;
    struct stat st;
    if (lstat(root.c_str(), &st) == 0)
        bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory() && !entry.is_symlink() && lstat(entry.path().c_str(), &st) == 0)
            bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    return bytes;
}

std::uint64_t allocated(const fs::path& file)
{
    struct stat st;
    return lstat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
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
    std::printf("  %-40s %8.3f s  (%.3f to %.3f)  %5.2f x cp -a\n", what, s.median, s.low, s.high,
                s.median / cp);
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
    const std::uint64_t full = du({source});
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
    const std::uint64_t used = du(kept);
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
    const fs::path destination = work / "destino";
    const fs::path cp_copy = work / "copia_cp";
    const fs::path rsync_base = work / "rsync" / "base";
    const fs::path rsync_copy = work / "rsync" / "nueva";
    std::printf("building tree (a) under %s\n", work.c_str());
    const bench::TreeSize tree = bench::small_files_tree(source, 20000, {4, 4, 5, 4}, 1024, 8192);
    std::printf("  %llu files of 1 to 8 KiB in %zu folders\n", static_cast<unsigned long long>(tree.files),
                tree.folders);
    // A file changed within the last second is not trusted as unchanged by the next run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::create_directories(destination);
    fs::create_directories(rsync_base.parent_path());
    const double first_run = run_engine(source, destination);
    run_child({"rsync", "-a", source.string() + "/", rsync_base.string()});
    sync();
    const fs::path first = snapshots(destination).at(0);
    std::printf("  first snapshot, every file copied: %.3f s\n", first_run);

    std::vector<double> engine_times;
    std::vector<double> cp_times;
    std::vector<double> rsync_times;
    for (int round = 0; round < options.rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
            case 0:
                engine_times.push_back(run_engine(source, destination));
                remove_synced(snapshots(destination).back());
                break;
            case 1:
                cp_times.push_back(run_cp(source, cp_copy));
                remove_synced(cp_copy);
                break;
            default:
                rsync_times.push_back(run_rsync(source, rsync_base, rsync_copy));
                remove_synced(rsync_copy);
                break;
            }
        }
    }
    const Spread cp = spread(cp_times);
    std::printf(
        "\nsecond run, nothing changed: %d rounds, alternating; median (lowest to highest) wall time\n",
        options.rounds);
    std::printf("  on a shared machine: other builds run at the same time, so the spread is shown\n");
    print_row("cp -a, full copy, + sync -f", cp, cp.median);
    print_row("engine, repeat run (flushed)", spread(engine_times), cp.median);
    print_row("rsync -a --link-dest=PREVIOUS, + sync -f", spread(rsync_times), cp.median);

    // Space of an unchanged repeat run: the second snapshot's own blocks beyond its folders.
    run_engine(source, destination);
    const fs::path unchanged = snapshots(destination).back();
    const std::uint64_t one = du({first});
    const std::uint64_t both = du({first, unchanged});
    const std::uint64_t folders = folder_bytes(unchanged);
    std::printf("\nspace, nothing changed (du, hard links counted once)\n");
    std::printf("  one snapshot %llu bytes; both %llu bytes; the second's folders %llu bytes\n",
                static_cast<unsigned long long>(one), static_cast<unsigned long long>(both),
                static_cast<unsigned long long>(folders));
    std::printf("  both minus the second's folders: %.2f%% more than one\n",
                100.0 *
                    (static_cast<double>(both) - static_cast<double>(folders) - static_cast<double>(one)) /
                    static_cast<double>(one));
    std::printf("  its index, beside the snapshots: %llu bytes\n",
                static_cast<unsigned long long>(
                    fs::file_size(destination / ".vornbackup_indices" / unchanged.filename())));
    remove_synced(unchanged);

    // 1% of the files rewritten with new contents of the same size.
    std::mt19937_64 random(11);
    std::uint64_t changed_bytes = 0;
    std::vector<fs::path> changed;
    std::uint64_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.is_regular_file() && seen++ % 100 == 0)
            changed.push_back(entry.path());
    }
    for (const fs::path& file : changed) {
        bench::write_file(file, random, fs::file_size(file));
        changed_bytes += allocated(file);
    }
    sync();
    const double changed_run = run_engine(source, destination);
    const fs::path after = snapshots(destination).back();
    const std::uint64_t with_changes = du({first, after});
    const std::uint64_t after_folders = folder_bytes(after);
    const double added =
        static_cast<double>(with_changes) - static_cast<double>(one) - static_cast<double>(after_folders);
    std::printf("\nsecond run, %zu files (%.1f%%) changed: %.3f s\n", changed.size(),
                100.0 * static_cast<double>(changed.size()) / static_cast<double>(tree.files), changed_run);
    std::printf("  blocks of the changed files in the source: %llu bytes\n",
                static_cast<unsigned long long>(changed_bytes));
    std::printf("  the new snapshot adds, beyond its folders: %.0f bytes (%.2f x the changed files)\n", added,
                added / static_cast<double>(changed_bytes));

    year_of_daily_runs(work);

    if (!options.keep)
        fs::remove_all(work);
    return 0;
}
