// SPDX-License-Identifier: GPL-3.0-or-later
// Times the copy at once behind the progress window (offscreen) against `cp -a` and against the engine
// alone, on tree (a) of snapshot_bench (20,000 files of 1 to 8 KiB in 421 folders four levels deep), each
// with one copy thread and with the pool forced at the processor's cores (at most 8), and with the count
// the run chooses itself where that differs from both; measures what publishing one event into the
// window's queue costs the copy thread, and how soon the window has caught up with a run far faster than
// it; and the peak memory of a run of 100,000 files through the window with the pool.
//
//   progress_bench [--rounds N] [--dir FOLDER] [--keep]
//
// Every run is a child process (this program started again), all of them in the same rounds, in an order
// turned by one from round to round, with the copy removed and the disks synced between runs, outside the
// timing. The window at a chosen thread count is the program's own window and queue with the engine given
// that count; the program's own path (perform_backup, which records the run too) copies at the count the
// run chooses. The window and engine children time the copy itself, from the start of the run to its last
// event or to "Cerrar", so the window's time leaves out Qt's start-up; `cp -a` is timed as a whole process.

#include "app/vorn_backup.h"
#include "bench/bench_support.h"
#include "bench/thread_settings.h"
#include "engine/snapshot.h"
#include "progress/progress_queue.h"
#include "progress/progress_window.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using bench::ChildRun;
using bench::die;
using bench::median;
using bench::own_path;
using bench::run_child;
using bench::seconds_since;

/// The time a child printed (the copy itself), or its whole process's when it printed none.
double copy_seconds(const ChildRun& run)
{
    return run.output.empty() ? run.wall_seconds : std::atof(run.last_line().c_str());
}

/// The shape of snapshot_bench's trees, under `root`.
void build_tree(const fs::path& root, std::uint64_t files, const std::vector<int>& fanout,
                std::size_t min_size, std::size_t max_size)
{
    const bench::TreeSize tree = bench::small_files_tree(root, files, fanout, min_size, max_size);
    std::printf("  %s: %llu files in %zu folders\n", root.c_str(),
                static_cast<unsigned long long>(tree.files), tree.folders);
}

void clear(const fs::path& destination)
{
    fs::remove_all(destination);
    fs::create_directories(destination);
    sync();
}

/// What a child copies: its source, its destination and, where it is given one, its thread count.
BackupOptions options_of(char** argv, unsigned threads)
{
    BackupOptions options{{fs::path(argv[2])}, fs::path(argv[3])};
    options.threads = threads;
    bench::say_threads(options);
    return options;
}

// Child: the engine alone, with a sink that only keeps the count.
int engine_main(char** argv, unsigned threads)
{
    const BackupOptions options = options_of(argv, threads);
    bool finished = false;
    const auto start = Clock::now();
    run_backup(options, [&](const BackupEvent& event) {
        finished = finished || event.kind == BackupEventKind::finished;
        return true;
    });
    std::printf("%.6f\n", seconds_since(start));
    return finished ? 0 : 1;
}

void use_offscreen_platform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Whether the window ended on a finished copy.
bool shows_success(const ProgressWindow& window)
{
    const auto* status = window.findChild<QLabel*>(QStringLiteral("status_label"));
    return status && status->text() == QStringLiteral("¡Copia de seguridad completada!");
}

// Child: the program's own path, perform_backup behind the window, until "Cerrar" appears.
int program_main(int argc, char** argv)
{
    use_offscreen_platform();
    QApplication app(argc, argv);
    QWidget root;
    VornBackup backup(&root);
    root.show();
    const auto start = Clock::now();
    backup.perform_backup({.folders_to_backup = {QFile::decodeName(argv[2])},
                           .backup_destination = QFile::decodeName(argv[3])});
    auto* window = root.findChild<ProgressWindow*>(QStringLiteral("progressWindow"));
    if (!window)
        return 1;
    double took = 0;
    bool succeeded = false;
    QObject::connect(window, &ProgressWindow::ended, &app, [&] {
        took = seconds_since(start);
        succeeded = shows_success(*window);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    app.exec();
    std::printf("%.6f\n", took);
    return succeeded ? 0 : 1;
}

// Child: the copy behind the program's progress window at a chosen thread count: the engine on a worker
// thread publishing every event into the window's queue as the program's run does, until "Cerrar"
// appears; the record of runs, which the program's path adds, is left out.
int window_main(int argc, char** argv, unsigned threads)
{
    const BackupOptions options = options_of(argv, threads);
    use_offscreen_platform();
    QApplication app(argc, argv);
    QWidget root;
    VornBackup backup(&root);
    root.show();
    const auto start = Clock::now();
    auto* window = new ProgressWindow(&root, backup.palette.light_bg);
    auto queue = std::make_shared<ProgressQueue>();
    window->follow(queue);
    double took = 0;
    bool succeeded = false;
    QObject::connect(window, &ProgressWindow::ended, &app, [&] {
        took = seconds_since(start);
        succeeded = shows_success(*window);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    window->show();
    std::jthread worker([&](std::stop_token stop) {
        run_backup(
            options, [&queue](const BackupEvent& event) { return queue->publish(event); }, stop);
    });
    app.exec();
    worker.join();
    std::printf("%.6f\n", took);
    return succeeded ? 0 : 1;
}

BackupEvent event_of(BackupEventKind kind, std::uint64_t count = 0)
{
    BackupEvent event;
    event.kind = kind;
    event.count = count;
    return event;
}

struct Spread
{
    double median = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
};

Spread spread_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values[values.size() * 99 / 100],
            values.back()};
}

// The copy thread's own work between two files, as a small file's copy would take it.
void busy_for(std::chrono::microseconds time)
{
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
    }
}

// Child: a run's events for `files` files (counted, copying and copied for each, finished) published
// from a worker thread into the queue of a real progress window, the worker busy for `gap` between two
// files; prints the median, 90th and 99th percentile and the longest publish in nanoseconds, then how
// long after the end was published the window showed "Cerrar", in milliseconds.
int publish_main(int argc, char** argv, int files, std::chrono::microseconds gap)
{
    use_offscreen_platform();
    QApplication app(argc, argv);
    QWidget root;
    VornBackup backup(&root);
    root.show();
    auto queue = std::make_shared<ProgressQueue>();
    auto* window = new ProgressWindow(&root, backup.palette.light_bg);
    window->follow(queue);
    window->show();
    std::vector<double> nanos;
    nanos.reserve(static_cast<std::size_t>(files) * 2);
    Clock::time_point published;
    double caught_up_ms = 0;
    bool succeeded = false;
    QObject::connect(window, &ProgressWindow::ended, &app, [&] {
        caught_up_ms = std::chrono::duration<double, std::milli>(Clock::now() - published).count();
        succeeded = shows_success(*window);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    std::jthread worker([&] {
        const fs::path folder = "/destino/backup_20260101_120000";
        fs::path file = "/origen/carpeta/archivo_0.dat";
        std::string name;
        const auto timed = [&](const BackupEvent& event) {
            const auto start = Clock::now();
            queue->publish(event);
            nanos.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        };
        timed(event_of(BackupEventKind::counted, static_cast<std::uint64_t>(files)));
        for (int i = 0; i < files; ++i) {
            busy_for(gap);
            name = "archivo_" + std::to_string(i) + ".dat";
            file.replace_filename(name);
            BackupEvent copying = event_of(BackupEventKind::copying);
            copying.name = name;
            copying.path = &file;
            timed(copying);
            timed(event_of(BackupEventKind::copied, static_cast<std::uint64_t>(i + 1)));
        }
        BackupEvent finished = event_of(BackupEventKind::finished, static_cast<std::uint64_t>(files));
        finished.path = &folder;
        // Read by the GUI thread only once the end it brings is shown, which the queue's lock orders.
        published = Clock::now();
        queue->publish(finished);
    });
    app.exec();
    worker.join();
    const Spread spread = spread_of(nanos);
    std::printf("%.0f %.0f %.0f %.0f %.1f\n", spread.median, spread.p90, spread.p99, spread.max,
                caught_up_ms);
    return succeeded ? 0 : 1;
}

// One kind of run timed on tree (a): cp -a, the program's own path, or the window or the engine alone at
// one thread count.
struct Contender
{
    std::string label;
    /// The child's mode; empty for cp -a.
    std::string mode;
    bench::ThreadSetting setting;
    /// The copy's own seconds, one a round.
    std::vector<double> times;
    /// The whole process's.
    std::vector<double> walls;
    /// The thread counts the child reported over the rounds.
    unsigned fewest = 0;
    unsigned most = 0;
};

Contender contender_of(std::string label, std::string mode, bench::ThreadSetting setting = {})
{
    Contender contender;
    contender.label = std::move(label);
    contender.mode = std::move(mode);
    contender.setting = std::move(setting);
    return contender;
}

void time_contender(Contender& contender, const fs::path& tree, const fs::path& copy)
{
    if (contender.mode.empty()) {
        const ChildRun run = run_child({"cp", "-a", tree.string(), copy.string()});
        contender.times.push_back(run.wall_seconds);
        contender.walls.push_back(run.wall_seconds);
        return;
    }
    std::vector<std::string> command = {own_path(), contender.mode, tree.string(), copy.string()};
    if (contender.mode != "--program")
        command.push_back(std::to_string(contender.setting.threads));
    const ChildRun run = run_child(command);
    contender.times.push_back(copy_seconds(run));
    contender.walls.push_back(run.wall_seconds);
    if (contender.mode == "--program")
        return;
    const unsigned threads = bench::said_threads(run.output);
    contender.fewest = contender.times.size() == 1 ? threads : std::min(contender.fewest, threads);
    contender.most = std::max(contender.most, threads);
}

// Each contender's median, its ratio to cp -a's and the spread of the rounds' own ratios; then the
// program's path as a whole process, and what the run chose itself where no row of its own says it.
void print_contenders(const std::vector<Contender>& contenders, const std::string& note)
{
    const double cp = median(contenders[0].times);
    std::printf("  %-52s %8s %8s %14s\n", "", "seconds", "/ cp -a", "spread");
    for (const Contender& contender : contenders) {
        std::string label = contender.label;
        if (!contender.mode.empty() && contender.mode != "--program" &&
            (contender.fewest != contender.setting.count || contender.most != contender.setting.count))
            label += " (ran " + std::to_string(contender.fewest) + "-" + std::to_string(contender.most) + ")";
        const double seconds = median(contender.times);
        if (&contender == &contenders[0]) {
            std::printf("  %-52s %8.3f\n", label.c_str(), seconds);
            continue;
        }
        double low = contender.times[0] / contenders[0].times[0];
        double high = low;
        for (std::size_t round = 1; round < contender.times.size(); ++round) {
            low = std::min(low, contender.times[round] / contenders[0].times[round]);
            high = std::max(high, contender.times[round] / contenders[0].times[round]);
        }
        std::printf("  %-52s %8.3f %8.2f %6.2f to %4.2f\n", label.c_str(), seconds, seconds / cp, low, high);
    }
    std::printf("  %-52s %8.3f\n", "program's window path, with Qt's start-up", median(contenders[1].walls));
    if (!note.empty())
        std::printf("  %s\n", note.c_str());
    std::fflush(stdout);
}

// For each thread count: the window against cp -a and the engine alone, and what the window adds to each
// of `files` files over the engine alone.
void print_per_setting(const std::vector<Contender>& contenders,
                       const std::vector<bench::ThreadSetting>& settings, double files)
{
    const double cp = median(contenders[0].times);
    const auto times_of = [&](const char* mode, const bench::ThreadSetting& setting) {
        for (const Contender& contender : contenders)
            if (contender.mode == mode && contender.setting.threads == setting.threads)
                return contender.times;
        return std::vector<double>();
    };
    std::printf("\n  %-30s %12s %13s %16s %12s %10s\n", "per thread count", "window/cp -a", "window/engine",
                "(rounds)", "engine/cp -a", "window");
    for (const bench::ThreadSetting& setting : settings) {
        const std::vector<double> window = times_of("--window", setting);
        const std::vector<double> engine = times_of("--engine", setting);
        double low = window[0] / engine[0];
        double high = low;
        for (std::size_t round = 1; round < window.size(); ++round) {
            low = std::min(low, window[round] / engine[round]);
            high = std::max(high, window[round] / engine[round]);
        }
        std::printf("  %-30s %12.2f %13.2f %7.2f to %5.2f %12.2f %7.1f us\n", setting.label.c_str(),
                    median(window) / cp, median(window) / median(engine), low, high, median(engine) / cp,
                    (median(window) - median(engine)) / files * 1e6);
    }
    std::printf(
        "  (window: what it adds a file over the engine alone, medians; rounds: window / engine within\n"
        "  one round)\n");
    std::fflush(stdout);
}

struct Published
{
    Spread nanos;
    double caught_up_ms = 0;
};

Published run_publish(int files, std::chrono::microseconds gap)
{
    const ChildRun run =
        run_child({own_path(), "--publish", std::to_string(files), std::to_string(gap.count())});
    Published published;
    if (std::sscanf(run.last_line().c_str(), "%lf %lf %lf %lf %lf", &published.nanos.median,
                    &published.nanos.p90, &published.nanos.p99, &published.nanos.max,
                    &published.caught_up_ms) != 5)
        die("nothing published: " + run.output);
    return published;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--engine") == 0)
        return engine_main(argv, static_cast<unsigned>(std::atoi(argv[4])));
    if (argc == 5 && std::strcmp(argv[1], "--window") == 0)
        return window_main(argc, argv, static_cast<unsigned>(std::atoi(argv[4])));
    if (argc == 4 && std::strcmp(argv[1], "--program") == 0)
        return program_main(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--publish") == 0)
        return publish_main(argc, argv, std::atoi(argv[2]), std::chrono::microseconds(std::atoi(argv[3])));

    const bench::Options options = bench::parse_options(argc, argv, "progress_bench", 3);
    const int rounds = options.rounds;
    const bool keep = options.keep;
    const fs::path& work = options.work;
    // The program reads its saved plan from the home folder; the benchmark's own is empty.
    fs::create_directories(work / "home");
    setenv("HOME", (work / "home").c_str(), 1);
    // Qt wants a private runtime folder; without a desktop session it would complain in every child.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        fs::create_directories(work / "runtime");
        fs::permissions(work / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    }

    std::printf(
        "publishing one event into the window's queue, in nanoseconds of the copy thread, while a real\n"
        "window takes them on its timer; then how long after the run's end was published the window\n"
        "showed \"Cerrar\"\n");
    std::printf("  %-52s %8s %8s %8s %8s %10s\n", "", "median", "p90", "p99", "longest", "end shown");
    using us = std::chrono::microseconds;
    const struct
    {
        int files;
        us gap;
        const char* label;
    } kinds[] = {
        {20000, us(20), "20,000 files, 20 us of work between two, as small files"},
        {100000, us(0), "100,000 files, no work between them: far ahead of it"},
    };
    for (const auto& [files, gap, label] : kinds) {
        const Published published = run_publish(files, gap);
        std::printf("  %-52s %8.0f %8.0f %8.0f %8.0f %7.1f ms\n", label, published.nanos.median,
                    published.nanos.p90, published.nanos.p99, published.nanos.max, published.caught_up_ms);
        std::fflush(stdout);
    }

    std::printf("\nbuilding the trees under %s\n", work.c_str());
    const fs::path tree_a = work / "a";
    build_tree(tree_a, 20000, {4, 4, 5, 4}, 1024, 8192);
    const fs::path copy = work / "copia";
    sync();

    const bench::ThreadSettings settings = bench::thread_settings({tree_a}, copy);
    std::vector<Contender> contenders = {contender_of("cp -a (whole process)", "")};
    contenders.push_back(contender_of("program's window path (perform_backup), default", "--program"));
    for (const auto& [mode, name] :
         {std::pair{"--window", "window, "}, std::pair{"--engine", "engine alone, "}})
        for (const bench::ThreadSetting& setting : settings.settings)
            contenders.push_back(contender_of(name + setting.label, mode, setting));
    std::printf("\ntree (a), %d rounds, every run in the same rounds, the order turned by one each round;\n"
                "median seconds of the copy; / cp -a is the ratio of the medians, the spread the lowest and\n"
                "highest ratio within one round. The pool is forced at %s.\n",
                rounds, bench::threads_text(bench::pool_threads()).c_str());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()];
            clear(copy);
            time_contender(contender, tree_a, copy);
        }
    }
    clear(copy);
    print_contenders(contenders, settings.note);
    print_per_setting(contenders, settings.settings, 20000);

    std::printf("\npeak memory (ru_maxrss of the process), with the pool forced at %s\n",
                bench::threads_text(bench::pool_threads()).c_str());
    fs::remove_all(tree_a);
    const fs::path tree_large = work / "grande";
    build_tree(tree_large, 100000, {4, 10, 10, 10}, 64, 1024);
    sync();
    const std::string pool = std::to_string(bench::pool_threads());
    const ChildRun large_window =
        run_child({own_path(), "--window", tree_large.string(), copy.string(), pool});
    clear(copy);
    const ChildRun large_engine =
        run_child({own_path(), "--engine", tree_large.string(), copy.string(), pool});
    clear(copy);
    std::printf("  window, 100,000 files:       %6.1f MiB (copy %.2f s, %s)\n",
                large_window.peak_kib / 1024.0, copy_seconds(large_window),
                bench::threads_text(bench::said_threads(large_window.output)).c_str());
    std::printf("  engine alone, 100,000 files: %6.1f MiB (copy %.2f s, %s)\n",
                large_engine.peak_kib / 1024.0, copy_seconds(large_engine),
                bench::threads_text(bench::said_threads(large_engine.output)).c_str());

    if (!keep)
        fs::remove_all(work);
    return 0;
}
