// SPDX-License-Identifier: GPL-3.0-or-later
// Times the hourly catch-up start when nothing is due, as it runs on a laptop every hour: the program
// with --run-scheduled --if-missed, on a saved daily plan and a record of a few hundred runs, against
// `cp -a` of one small file and against /bin/true (the cost of starting any program), in the same run.
//
//   catch_up_bench [--rounds N] [--dir FOLDER] [--keep]
//
// Each round starts each of the three 20 times, in alternating order, and keeps the median of each.

#include "bench/bench_support.h"
#include "runs/run_record.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int starts_per_round = 20;
constexpr int recorded_runs = 400;

double median_start(const std::vector<std::string>& command)
{
    std::vector<double> times;
    for (int i = 0; i < starts_per_round; ++i)
        times.push_back(bench::run_child(command).wall_seconds * 1000);
    return bench::median(times);
}

void print_row(const char* label, const std::vector<double>& medians, double reference)
{
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    const double middle = bench::median(medians);
    std::printf("  %-36s %7.1f ms  (rounds %.1f to %.1f)  %5.2f x cp -a\n", label, middle, *low, *high,
                middle / reference);
}

} // namespace

int main(int argc, char** argv)
{
    const bench::Options options = bench::parse_options(argc, argv, "catch_up_bench", 3);
    const fs::path home = options.work / "home";
    fs::create_directories(home / "Fotos");
    fs::create_directories(home / "copias");
    std::ofstream(home / "Fotos" / "a.jpg") << "jpeg";
    // Due three hours ago, and copied since: nothing is due.
    const std::string time = QDateTime::currentDateTime().addSecs(-3 * 3600).toString("HH:mm").toStdString();
    std::ofstream(home / ".vornbackup_config.json")
        << "{\"folders_to_backup\": [\"" << (home / "Fotos").string() << "\"], \"backup_destination\": \""
        << (home / "copias").string() << "\", \"schedule_type\": \"daily\", \"schedule_time\": \"" << time
        << "\", \"weekday\": \"0\"}";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    for (int run = 0; run < recorded_runs; ++run) {
        RunTicket ticket = record_start(RecordLock(), RunTrigger::scheduled);
        record_end(ticket, RunResult::finished, 20000, QStringLiteral("/media/copias/backup_20261221_030000"),
                   QString());
    }
    std::printf("catch-up start with nothing due, a record of %d runs (%lld bytes), %d rounds of %d starts\n",
                recorded_runs, static_cast<long long>(QFile(record_path()).size()), options.rounds,
                starts_per_round);

    const std::vector<std::string> catch_up = {VORN_PROGRAM, "--run-scheduled", "--if-missed"};
    const std::vector<std::string> copy = {"cp", "-a", (home / "Fotos" / "a.jpg").string(),
                                           (options.work / "a.jpg").string()};
    const std::vector<std::string> nothing = {"/bin/true"};
    std::vector<double> catch_up_ms, copy_ms, nothing_ms;
    for (int round = 0; round < options.rounds; ++round) {
        if (round % 2 == 0) {
            catch_up_ms.push_back(median_start(catch_up));
            copy_ms.push_back(median_start(copy));
        } else {
            copy_ms.push_back(median_start(copy));
            catch_up_ms.push_back(median_start(catch_up));
        }
        nothing_ms.push_back(median_start(nothing));
    }
    if (fs::exists(home / "copias") && !fs::is_empty(home / "copias"))
        bench::die("the catch-up start copied although nothing was due");
    const double reference = bench::median(copy_ms);
    print_row("vornbackup --run-scheduled --if-missed", catch_up_ms, reference);
    print_row("cp -a (one small file)", copy_ms, reference);
    print_row("/bin/true", nothing_ms, reference);
    if (!options.keep)
        fs::remove_all(options.work);
    return 0;
}
