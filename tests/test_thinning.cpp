// SPDX-License-Identifier: GPL-3.0-or-later
// Old snapshots thinned out after a run, room made before a run copies, caches and trash left out: real
// runs of the engine on real folders and small file systems, the clock fixed to make each snapshot when
// the test says, and the real program killed in the middle of a removal.
#include "base/outcome_text.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/snapshot.h"
#include "engine/snapshot_folders.h"
#include "plan/plan.h"
#include "tests/support/small_file_system.h"
#include "tests/support/tool.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void write_all(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_all(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// "YYYY-MM-DD HH:MM:SS" as the clock's fields.
std::tm fields_of(const QString& text)
{
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::tm fields{};
    fields.tm_year = when.date().year() - 1900;
    fields.tm_mon = when.date().month() - 1;
    fields.tm_mday = when.date().day();
    fields.tm_hour = when.time().hour();
    fields.tm_min = when.time().minute();
    fields.tm_sec = when.time().second();
    return fields;
}

std::string name_at(const QString& text)
{
    return snapshot_name(fields_of(text));
}

struct Run
{
    BackupEventKind last = BackupEventKind::failed;
    std::string text;
    std::uint64_t counted = 0;
    std::uint64_t copying = 0;
    RunReport report;
};

// One run of `options` with the clock fixed at `when`.
Run run_at(const QString& when, const BackupOptions& options)
{
    set_fixed_clock(fields_of(when));
    Run run;
    run.report = run_backup(options, [&](const BackupEvent& event) {
        run.last = event.kind;
        if (event.kind == BackupEventKind::counted)
            run.counted = event.count;
        if (event.kind == BackupEventKind::copying)
            ++run.copying;
        if (event.kind == BackupEventKind::failed)
            run.text = failure_text(*event.failure).toStdString();
        return true;
    });
    return run;
}

BackupOptions options_for(const std::vector<fs::path>& sources, const fs::path& destination,
                          KeepRule keep = KeepRule::all)
{
    BackupOptions options;
    options.sources = sources;
    options.destination = destination;
    options.threads = 1;
    options.check_space = true;
    options.keep = keep;
    return options;
}

std::uint64_t fnv(const std::string& bytes)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Every entry under `root`, never through a link, with its kind, permission bits, and a file's size and
// contents' hash or a link's target: the top-level names in `skipped` left out.
std::map<std::string, std::string> listing(const fs::path& root, const std::set<std::string>& skipped = {})
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), root);
        if (skipped.count(relative.begin()->string())) {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        std::string value = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_symlink(status))
            value += " -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status))
            value += " " + std::to_string(fs::file_size(it->path())) + " " +
                     std::to_string(fnv(read_all(it->path())));
        entries[relative.string()] = value;
    }
    return entries;
}

std::set<std::string> snapshot_names(const fs::path& destination)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(destination))
        if (is_snapshot_name(entry.path().filename().string()))
            names.insert(entry.path().filename().string());
    return names;
}

// `entries` of `destination` without those of the snapshots named after `last`, which runs made since.
std::map<std::string, std::string> without_snapshots_after(std::map<std::string, std::string> entries,
                                                           const fs::path& destination,
                                                           const std::string& last)
{
    for (const std::string& name : snapshot_names(destination))
        if (name > last)
            std::erase_if(entries, [&](const auto& entry) {
                return entry.first == name || entry.first.starts_with(name + "/");
            });
    return entries;
}

// An unprivileged user made for one test and removed after it, however it ends.
class TestUser
{
public:
    TestUser()
    {
        remove();
        problem_ =
            run_tool("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
        if (const passwd* entry = problem_.isEmpty() ? getpwnam(name) : nullptr)
            uid = entry->pw_uid;
        else if (problem_.isEmpty())
            problem_ = "no such user after useradd";
    }
    ~TestUser() { remove(); }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
    const QString& problem() const { return problem_; }

    static constexpr const char* name = "vorn-keep-test";
    uid_t uid = 0;

private:
    static void remove()
    {
        if (getpwnam(name))
            run_tool("userdel", {name});
    }
    QString problem_;
};

// The ten March snapshots that every thinning test starts from, made by real runs of `source`; the rule on
// 6 May keeps the 3rd (the newest of its week), the 10th (of its week and of March), and removes the rest.
const QStringList march = {"2024-03-01 03:00:00", "2024-03-02 03:00:00", "2024-03-03 03:00:00",
                           "2024-03-04 03:00:00", "2024-03-05 03:00:00", "2024-03-06 03:00:00",
                           "2024-03-07 03:00:00", "2024-03-08 03:00:00", "2024-03-09 03:00:00",
                           "2024-03-10 03:00:00"};
const QString thinning_time = "2024-05-06 03:00:00";

std::set<std::string> march_removed()
{
    std::set<std::string> removed;
    for (const QString& when : march)
        removed.insert(name_at(when));
    removed.erase(name_at(march[2]));
    removed.erase(name_at(march[9]));
    return removed;
}

std::set<std::string> names_of(const RunReport& report, RemovalReason reason)
{
    std::set<std::string> names;
    for (const RemovedSnapshot& removed : report.removed)
        if (removed.reason == reason)
            names.insert(removed.name);
    return names;
}

// The program's run of the saved plan as the scheduler starts it, HOME at `home` and the record of runs in
// `state`.
void start_program(QProcess& process, const QString& home, const QString& state)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("HOME", home);
    environment.insert("XDG_STATE_HOME", state);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORN_PROGRAM), {QStringLiteral("--run-scheduled")});
}

} // namespace

class TestThinning : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { set_fixed_clock(std::nullopt); }

    void removal_is_safe_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("nothing planted") << "none";
        QTest::newRow("a link inside a snapshot that leads out") << "link";
        QTest::newRow("a file system mounted inside a snapshot") << "mount";
        QTest::newRow("another user's folder named like a snapshot") << "other user";
        QTest::newRow("folders not named like a snapshot") << "other names";
    }

    // After a finished run, the snapshots the rule no longer keeps go, oldest first, each said; nothing
    // outside them changes: not the rest of the destination, not the source, not what a link or a mount
    // inside a removed snapshot leads to, not another user's folder nor one named otherwise.
    void removal_is_safe()
    {
        QFETCH(QString, fixture);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path root = temporary.path().toStdString();
        const fs::path source = root / "origen";
        const fs::path destination = root / "destino";
        const fs::path outside = root / "fuera";
        write_all(source / "a.txt", "a");
        write_all(source / "sub" / "b.txt", std::string(10000, 'b'));
        write_all(outside / "importante.txt", "importante");
        for (const QString& when : march)
            QCOMPARE(run_at(when, options_for({source}, destination)).last, BackupEventKind::finished);

        std::set<std::string> removed = march_removed();
        const fs::path planted = destination / name_at(march[3]);
        std::optional<SmallFileSystem> mounted;
        std::optional<TestUser> user;
        if (fixture == "link") {
            fs::create_directory_symlink(outside, planted / "origen" / "enlace_carpeta");
            fs::create_symlink(outside / "importante.txt", planted / "origen" / "enlace_archivo");
        } else if (fixture == "mount") {
            mounted.emplace(planted / "origen" / "montado", QStringLiteral("1m"));
            if (!mounted->mounted())
                QSKIP(qPrintable("Cannot mount a tmpfs here: " + mounted->problem()));
            write_all(planted / "origen" / "montado" / "ajeno.txt", "ajeno");
            // Its removal cannot be whole: it is not said to be removed, and what is left changes.
            removed.erase(planted.filename().string());
        } else if (fixture == "other user") {
            if (geteuid() != 0)
                QSKIP("Making a user needs root");
            user.emplace();
            if (!user->problem().isEmpty())
                QSKIP(qPrintable("Cannot make a user here: " + user->problem()));
            const fs::path theirs = destination / name_at("2024-03-05 04:00:00");
            write_all(theirs / "origen" / "suyo.txt", "suyo");
            for (const fs::path& path : {theirs, theirs / "origen", theirs / "origen" / "suyo.txt"})
                QVERIFY(::chown(path.c_str(), user->uid, user->uid) == 0);
        } else if (fixture == "other names") {
            write_all(destination / "backup_20240305" / "notas.txt", "notas");
            write_all(destination / "copia_20240305_030000" / "notas.txt", "notas");
            write_all(destination / "backup_20240305_030000.viejo" / "notas.txt", "notas");
        }

        // What must not change: everything but the snapshots that go, the new one, and the indexes.
        std::set<std::string> changing = removed;
        changing.insert(name_at(thinning_time));
        changing.insert(index_folder_name);
        changing.insert(std::string(removal_prefix) + planted.filename().string());
        changing.insert(planted.filename().string());
        const auto kept_before = listing(destination, changing);
        const auto source_before = listing(source);
        const auto outside_before = listing(outside);

        const Run run = run_at(thinning_time, options_for({source}, destination, KeepRule::thinned));
        QCOMPARE(run.last, BackupEventKind::finished);
        if (mounted && fs::exists(destination / (std::string(removal_prefix) + planted.filename().string())))
            mounted->moved_to(destination / (std::string(removal_prefix) + planted.filename().string()) /
                              "origen" / "montado");
        QVERIFY(names_of(run.report, RemovalReason::rule) == removed);
        QCOMPARE(run.report.removed.size(), removed.size());
        // Oldest first.
        for (std::size_t i = 1; i < run.report.removed.size(); ++i)
            QVERIFY(run.report.removed[i - 1].name < run.report.removed[i].name);
        for (const std::string& name : removed) {
            QVERIFY(!fs::exists(fs::symlink_status(destination / name)));
            QVERIFY(!fs::exists(fs::symlink_status(destination / index_folder_name / name)));
        }
        QVERIFY(listing(destination, changing) == kept_before);
        QVERIFY(listing(source) == source_before);
        QVERIFY(listing(outside) == outside_before);
        QCOMPARE(read_all(outside / "importante.txt"), std::string("importante"));
        if (fixture == "mount") {
            // Left with the folders above it, under a name that is never a snapshot's.
            const fs::path hidden = destination / (std::string(removal_prefix) + planted.filename().string());
            QCOMPARE(read_all(hidden / "origen" / "montado" / "ajeno.txt"), std::string("ajeno"));
            QVERIFY(!snapshot_names(destination).count(planted.filename().string()));
            mounted->unmount();
            QCOMPARE(run_at("2024-05-06 04:00:00", options_for({source}, destination)).last,
                     BackupEventKind::finished);
            QVERIFY(!fs::exists(hidden));
        }
    }

    void room_before_copying_data()
    {
        QTest::addColumn<bool>("smart");
        QTest::newRow("Inteligente: the oldest go and the run completes") << true;
        QTest::newRow("Todas: the run fails before copying") << false;
    }

    // A destination that cannot hold the next copy: its room is checked before anything is copied.
    void room_before_copying()
    {
        QFETCH(bool, smart);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path root = temporary.path().toStdString();
        const fs::path source = root / "origen";
        const fs::path destination = root / "destino";
        // Room for two copies of 30 MiB besides the 64 MiB kept free, not for three.
        SmallFileSystem disk(destination, QStringLiteral("160M"), QStringLiteral("ext4"));
        if (!disk.mounted())
            QSKIP(qPrintable("Cannot mount an ext4 image here: " + disk.problem()));
        const KeepRule keep = smart ? KeepRule::thinned : KeepRule::all;
        std::mt19937_64 random(7);
        // Every run finds every file changed, so nothing can be shared with the copy before.
        const auto change_everything = [&] {
            for (int i = 0; i < 3; ++i) {
                std::string bytes(10 << 20, '\0');
                for (char& c : bytes)
                    c = static_cast<char>(random());
                write_all(source / ("parte" + std::to_string(i) + ".bin"), bytes);
            }
        };
        const QStringList days = {"2024-05-01 03:00:00", "2024-05-02 03:00:00", "2024-05-03 03:00:00"};
        for (int day = 0; day < 2; ++day) {
            change_everything();
            const Run run = run_at(days[day], options_for({source}, destination, keep));
            QCOMPARE(run.last, BackupEventKind::finished);
            QVERIFY(run.report.removed.empty());
        }
        change_everything();
        const auto before = listing(destination);
        const Run run = run_at(days[2], options_for({source}, destination, keep));
        const std::string third = name_at(days[2]);
        if (smart) {
            QCOMPARE(run.last, BackupEventKind::finished);
            QCOMPARE(run.report.removed.size(), std::size_t(1));
            QCOMPARE(run.report.removed[0].name, name_at(days[0]));
            QVERIFY(run.report.removed[0].reason == RemovalReason::space);
            QVERIFY(run.report.freed >= std::uint64_t(30) << 20);
            QVERIFY(snapshot_names(destination) == (std::set<std::string>{name_at(days[1]), third}));
            // The copy is exact, and the copy it did not need is untouched.
            QVERIFY(listing(destination / third / "origen") == listing(source));
            auto kept = before;
            std::erase_if(kept, [&](const auto& entry) {
                return !entry.first.starts_with(name_at(days[1]) + "/") && entry.first != name_at(days[1]);
            });
            auto after = listing(destination);
            std::erase_if(after, [&](const auto& entry) {
                return !entry.first.starts_with(name_at(days[1]) + "/") && entry.first != name_at(days[1]);
            });
            QVERIFY(kept == after);
        } else {
            QCOMPARE(run.last, BackupEventKind::failed);
            QVERIFY2(run.text.starts_with("No hay espacio en el destino: se necesitan ") &&
                         run.text.ends_with(" libres") && run.text.find(" y hay ") != std::string::npos,
                     run.text.c_str());
            // Nothing copied, no folder left, the earlier snapshots as they were.
            QCOMPARE(run.copying, std::uint64_t(0));
            QVERIFY(run.report.removed.empty());
            QVERIFY(!fs::exists(destination / third));
            QVERIFY(listing(destination) == before);
        }
    }

    // Folders marked as caches keep their mark and nothing else; the user's cache and trash met inside a
    // source are kept as empty folders; a source that is such a folder itself is copied whole.
    void caches_and_trash_are_left_out()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path root = temporary.path().toStdString();
        const fs::path home = root / "casa";
        const fs::path destination = root / "destino";
        const std::string tag = std::string(cache_tag_signature) + "\n# creado por un navegador\n";
        write_all(home / "carta.txt", "carta");
        write_all(home / "navegador" / "cache" / "CACHEDIR.TAG", tag);
        write_all(home / "navegador" / "cache" / "grande.bin", std::string(100000, 'g'));
        write_all(home / "navegador" / "cache" / "dentro" / "otro.bin", "otro");
        write_all(home / "falsa" / "CACHEDIR.TAG", "Signature: 00000000000000000000000000000000\n");
        write_all(home / "falsa" / "guardado.txt", "guardado");
        write_all(home / "corta" / "CACHEDIR.TAG", std::string(cache_tag_signature).substr(0, 20));
        write_all(home / "corta" / "guardado.txt", "guardado");
        fs::create_directories(home / "enlace");
        fs::create_symlink(home / "navegador" / "cache" / "CACHEDIR.TAG", home / "enlace" / "CACHEDIR.TAG");
        write_all(home / "enlace" / "guardado.txt", "guardado");
        write_all(home / ".cache" / "miniaturas" / "a.png", "png");
        write_all(home / ".local" / "share" / "Trash" / "files" / "borrado.txt", "borrado");
        write_all(home / ".local" / "share" / "otra" / "dato.txt", "dato");

        BackupOptions options = options_for({home}, destination);
        options.left_out.cache_tags = true;
        options.left_out.emptied = {home / ".cache", home / ".local" / "share" / "Trash"};
        const Run run = run_at("2024-05-06 03:00:00", options);
        QCOMPARE(run.last, BackupEventKind::finished);
        const fs::path copy = destination / name_at("2024-05-06 03:00:00") / "casa";
        std::set<std::string> copied;
        for (const auto& [path, value] : listing(copy))
            copied.insert(path);
        const std::set<std::string> expected = {"carta.txt",
                                                "navegador",
                                                "navegador/cache",
                                                "navegador/cache/CACHEDIR.TAG",
                                                "falsa",
                                                "falsa/CACHEDIR.TAG",
                                                "falsa/guardado.txt",
                                                "corta",
                                                "corta/CACHEDIR.TAG",
                                                "corta/guardado.txt",
                                                "enlace",
                                                "enlace/CACHEDIR.TAG",
                                                "enlace/guardado.txt",
                                                ".cache",
                                                ".local",
                                                ".local/share",
                                                ".local/share/Trash",
                                                ".local/share/otra",
                                                ".local/share/otra/dato.txt"};
        QVERIFY(copied == expected);
        QCOMPARE(read_all(copy / "navegador" / "cache" / "CACHEDIR.TAG"), tag);
        // What is left out is not counted either.
        QCOMPARE(run.counted, std::uint64_t(9));
        QCOMPARE(run.copying, std::uint64_t(9));

        // Chosen as sources themselves, the cache, the trash and a marked folder are copied whole.
        const Run whole = run_at("2024-05-06 04:00:00", [&] {
            BackupOptions chosen = options;
            chosen.sources = {home / ".cache", home / ".local" / "share" / "Trash",
                              home / "navegador" / "cache"};
            return chosen;
        }());
        QCOMPARE(whole.last, BackupEventKind::finished);
        const fs::path chosen = destination / name_at("2024-05-06 04:00:00");
        QCOMPARE(read_all(chosen / ".cache" / "miniaturas" / "a.png"), std::string("png"));
        QCOMPARE(read_all(chosen / "Trash" / "files" / "borrado.txt"), std::string("borrado"));
        QCOMPARE(read_all(chosen / "cache" / "dentro" / "otro.bin"), std::string("otro"));
        QCOMPARE(whole.counted, std::uint64_t(5));
    }

    // Two runs of the plan at once: each removal is made once, by whichever run has the destination to
    // itself at its end, and nothing else changes.
    void two_runs_at_once()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path root = temporary.path().toStdString();
        const fs::path source = root / "origen";
        const fs::path destination = root / "destino";
        for (int i = 0; i < 200; ++i)
            write_all(source / std::to_string(i % 10) / (std::to_string(i) + ".txt"),
                      std::string(100 + i, 'x'));
        for (const QString& when : march)
            QCOMPARE(run_at(when, options_for({source}, destination)).last, BackupEventKind::finished);
        std::set<std::string> changing = march_removed();
        changing.insert(index_folder_name);
        const auto kept_before = listing(destination, changing);
        const auto source_before = listing(source);

        set_fixed_clock(fields_of(thinning_time));
        std::mutex mutex;
        std::vector<RunReport> reports;
        std::vector<BackupEventKind> ends;
        {
            std::vector<std::jthread> runs;
            for (int i = 0; i < 2; ++i)
                runs.emplace_back([&] {
                    BackupEventKind last = BackupEventKind::failed;
                    RunReport report = run_backup(options_for({source}, destination, KeepRule::thinned),
                                                  [&](const BackupEvent& event) {
                                                      last = event.kind;
                                                      return true;
                                                  });
                    const std::lock_guard lock(mutex);
                    reports.push_back(std::move(report));
                    ends.push_back(last);
                });
        }
        QVERIFY(ends == (std::vector<BackupEventKind>{BackupEventKind::finished, BackupEventKind::finished}));
        std::multiset<std::string> removed;
        for (const RunReport& report : reports)
            for (const RemovedSnapshot& snapshot : report.removed)
                removed.insert(snapshot.name);
        QVERIFY(std::set<std::string>(removed.begin(), removed.end()) == march_removed());
        QCOMPARE(removed.size(), march_removed().size());
        // The two new snapshots, and everything that was to stay.
        QCOMPARE(snapshot_names(destination).size(), std::size_t(4));
        QVERIFY(without_snapshots_after(listing(destination, changing), destination, name_at(march.back())) ==
                kept_before);
        QVERIFY(listing(source) == source_before);
    }

    // The real program killed in the middle of a removal: what is left has a name that is never a
    // snapshot's, and the next run finishes it; nothing else changes.
    void a_removal_cut_short_by_a_kill()
    {
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        const fs::path root = temporary.path().toStdString();
        const fs::path home = root / "casa";
        const fs::path source = root / "origen";
        const fs::path many = root / "muchos";
        const fs::path destination = root / "destino";
        write_all(source / "a.txt", "a");
        for (int i = 0; i < 20000; ++i)
            write_all(many / std::to_string(i % 100) / std::to_string(i), "m");

        // Two snapshots of one week six weeks ago: the rule keeps the later one only.
        QDate monday = QDate::currentDate().addDays(-45);
        monday = monday.addDays(1 - monday.dayOfWeek());
        if (monday.addDays(1).month() != monday.month())
            monday = monday.addDays(-7);
        const QString first = monday.toString(Qt::ISODate) + " 03:00:00";
        const QString second = monday.addDays(1).toString(Qt::ISODate) + " 03:00:00";
        QCOMPARE(run_at(first, options_for({many}, destination)).last, BackupEventKind::finished);
        QCOMPARE(run_at(second, options_for({source}, destination)).last, BackupEventKind::finished);
        set_fixed_clock(std::nullopt);
        const std::string doomed = name_at(first);
        const std::string hidden = std::string(removal_prefix) + doomed;

        fs::create_directories(home);
        BackupPlan plan;
        plan.folders_to_backup = {QString::fromStdString(source.string())};
        plan.backup_destination = QString::fromStdString(destination.string());
        plan.schedule.kind = ScheduleKind::daily;
        plan.keep = Keeping::smart;
        QVERIFY(
            write_plan_file(QString::fromStdString((home / ".vornbackup_config.json").string()), plan).ok());
        std::set<std::string> changing = {doomed, hidden, index_folder_name};
        const auto kept_before = listing(destination, changing);
        const auto source_before = listing(source);

        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0);
        const auto close_watch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(inotify_add_watch(watch, destination.c_str(), IN_MOVED_TO) >= 0);
        QProcess program;
        start_program(program, QString::fromStdString(home.string()),
                      QString::fromStdString((root / "estado1").string()));
        QVERIFY(program.waitForStarted());
        const auto signal_program = [&](int signal) {
            if (program.state() != QProcess::NotRunning && program.processId() > 0)
                ::kill(static_cast<pid_t>(program.processId()), signal);
        };
        const auto kill_program = qScopeGuard([&] {
            signal_program(SIGKILL);
            program.waitForFinished(20000);
        });
        // The removal begins by renaming the snapshot out of the way: the program is stopped at once.
        QDeadlineTimer deadline(60000);
        bool renamed = false;
        while (!renamed && !deadline.hasExpired()) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0)
                continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && hidden == event->name)
                    renamed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        QVERIFY2(renamed, "the program never began removing the snapshot");
        signal_program(SIGSTOP);
        QVERIFY2(fs::exists(destination / hidden / "muchos"), "the removal ended before the program stopped");
        signal_program(SIGKILL);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        // Half removed, and no snapshot by its name.
        QVERIFY(fs::exists(destination / hidden));
        QVERIFY(!is_snapshot_name(hidden));
        QVERIFY(!fs::exists(destination / doomed));
        std::set<std::string> names = snapshot_names(destination);
        QCOMPARE(names.size(), std::size_t(2));
        QVERIFY(names.count(name_at(second)));
        QVERIFY(without_snapshots_after(listing(destination, changing), destination, name_at(second)) ==
                kept_before);

        QProcess next;
        start_program(next, QString::fromStdString(home.string()),
                      QString::fromStdString((root / "estado2").string()));
        QVERIFY(next.waitForFinished(60000));
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(!fs::exists(fs::symlink_status(destination / hidden)));
        // The new snapshots are the two runs' own; everything else stands as it was.
        QVERIFY(without_snapshots_after(listing(destination, changing), destination, name_at(second)) ==
                kept_before);
        QVERIFY(listing(source) == source_before);
    }
};

QTEST_GUILESS_MAIN(TestThinning)
#include "test_thinning.moc"
