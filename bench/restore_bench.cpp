// SPDX-License-Identifier: GPL-3.0-or-later
// Times getting files back: restoring tree (a), 20,000 small files, from a snapshot into an empty folder
// against `cp -a` of the same folder of the snapshot, and a search of names across 100 snapshots of
// 20,000 files each.
//
//   restore_bench [--rounds N] [--dir FOLDER] [--keep]
//
// A restore and `cp -a` each run as a child and are followed by `sync -f` on their target, inside the
// timing; they alternate within each round, and what a run made is removed and the disks synced between
// runs, outside the timing. The search runs in this process over the indexes as they stand on the disk
// (read from the page cache after the first round), the catalogue read anew each time.

#include "bench/bench_support.h"
#include "bench/thread_settings.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/restore.h"
#include "engine/snapshot.h"
#include "engine/snapshot_search.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::die;
using bench::run_child;

// The child that restores `inside` of `snapshot` in `destination` into `target` with `threads` threads.
int restore_main(const char* destination, const char* snapshot, const char* inside, const char* target,
                 const char* threads)
{
    RestoreOptions options;
    options.destination = destination;
    options.snapshot = snapshot;
    options.items = {{fs::path(inside), fs::path(target), fs::path(inside).filename(), 0}};
    options.threads = static_cast<unsigned>(std::atoi(threads));
    std::string failure;
    const RestoreOutcome outcome = run_restore(options, [&](const BackupEvent& event) {
        if (event.kind == BackupEventKind::failed && event.failure)
            failure = event.failure->path.string() + ": " + std::strerror(event.failure->error);
        return true;
    });
    if (!outcome.finished) {
        std::fprintf(stderr, "restore failed: %s\n", failure.c_str());
        return 1;
    }
    std::printf("restored %llu\n", static_cast<unsigned long long>(outcome.restored));
    return 0;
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

void remove_synced(const fs::path& path)
{
    fs::remove_all(path);
    sync();
}

// One snapshot of `source` into `destination`, named after a local time `number` hours into 2026.
std::string snapshot_at(const fs::path& source, const fs::path& destination, int number)
{
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 1 + number / 24;
    when.tm_hour = number % 24;
    when.tm_isdst = -1;
    set_fixed_clock(when);
    BackupOptions options{{source}, destination};
    std::string made;
    run_backup(options, [&](const BackupEvent& event) {
        if (event.kind == BackupEventKind::finished && event.path)
            made = event.path->filename().string();
        return true;
    });
    set_fixed_clock(std::nullopt);
    if (made.empty())
        die("the engine did not finish a snapshot");
    return made;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--restore") == 0)
        return restore_main(argv[2], argv[3], argv[4], argv[5], argv[6]);

    const bench::Options options = bench::parse_options(argc, argv, "restore_bench", 3);
    const fs::path& work = options.work;
    const fs::path source = work / "a";
    const fs::path destination = work / "destino";
    std::printf("building tree (a) under %s\n", work.c_str());
    const bench::TreeSize tree = bench::small_files_tree(source, 20000, {4, 4, 5, 4}, 1024, 8192);
    std::printf("  %llu files of 1 to 8 KiB in %zu folders\n", static_cast<unsigned long long>(tree.files),
                tree.folders);
    // Every file lies well before the runs, so that each is in the index.
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::hours(1));
    const std::string first = snapshot_at(source, destination, 0);
    sync();

    // The restore: the snapshot's folder of the tree into an empty folder, as cp -a copies it.
    const fs::path copied = destination / first / "a";
    const fs::path target = work / "restaurado";
    const unsigned pool = bench::pool_threads();
    std::vector<double> cp_times;
    std::vector<double> one_times;
    std::vector<double> pool_times;
    for (int round = 0; round < options.rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            fs::create_directories(target);
            double seconds = 0;
            const int which = (round + turn) % 3;
            if (which == 0) {
                seconds = run_child({"cp", "-a", copied.string(), target.string()}).wall_seconds;
            } else {
                const unsigned threads = which == 1 ? 1 : pool;
                seconds = run_child({bench::own_path(), "--restore", destination.string(), first, "a",
                                     target.string(), std::to_string(threads)})
                              .wall_seconds;
            }
            seconds += run_child({"sync", "-f", target.string()}).wall_seconds;
            (which == 0 ? cp_times : which == 1 ? one_times : pool_times).push_back(seconds);
            remove_synced(target);
        }
    }
    const Spread cp = spread(cp_times);
    const Spread one = spread(one_times);
    const Spread many = spread(pool_times);
    std::printf("\nrestore of tree (a) from a snapshot into an empty folder: %d rounds, alternating; median"
                " (lowest to highest), each + sync -f\n",
                options.rounds);
    std::printf("  %-34s %7.3f s  (%.3f to %.3f)  1.00 x cp -a\n", "cp -a of the snapshot's folder",
                cp.median, cp.low, cp.high);
    std::printf("  %-34s %7.3f s  (%.3f to %.3f)  %4.2f x cp -a\n", "restore, 1 thread", one.median, one.low,
                one.high, one.median / cp.median);
    const std::string pool_label = "restore, " + bench::threads_text(pool) + ", pool";
    std::printf("  %-34s %7.3f s  (%.3f to %.3f)  %4.2f x cp -a\n", pool_label.c_str(), many.median, many.low,
                many.high, many.median / cp.median);

    // The search: 100 snapshots of the tree, 1% of the files changed between two of them.
    std::printf("\nmaking 99 more snapshots of tree (a)\n");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::mt19937_64 random(7);
    for (int number = 1; number < 100; ++number) {
        for (std::size_t i = static_cast<std::size_t>(number); i < files.size(); i += 100)
            bench::write_file(files[i], random, 1024 + (i % 7168));
        snapshot_at(source, destination, number);
    }
    // A name that a few files have in every snapshot, and one that none has: the whole of every index read.
    const std::string rare = files[4321].filename().string();
    const char* const texts[] = {rare.c_str(), "no_existe_en_ninguna"};
    for (const char* text : texts) {
        std::vector<double> times;
        SearchResult result;
        for (int round = 0; round < std::max(options.rounds, 5); ++round) {
            const auto start = std::chrono::steady_clock::now();
            SnapshotCatalogue catalogue;
            if (catalogue.open(destination, false) != 0)
                die("cannot open the destination");
            catalogue.read();
            result = search_snapshots(catalogue, text, 1000);
            times.push_back(bench::seconds_since(start));
        }
        const Spread s = spread(times);
        std::printf("search \"%s\" across %zu snapshots (%zu unsearched): %zu found, %.3f s (%.3f to %.3f)\n",
                    text, result.searched, result.unsearched, result.hits.size(), s.median, s.low, s.high);
    }
    set_fixed_system_clock(std::nullopt);
    if (!options.keep)
        fs::remove_all(work);
    return 0;
}
