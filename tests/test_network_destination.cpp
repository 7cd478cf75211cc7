// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/outcome_text.h"
#include "engine/clock.h"
#include "engine/snapshot.h"
#include "plan/plan.h"
#include "tests/support/clock_fields.h"
#include "tests/support/files.h"
#include "tests/support/small_file_system.h"
#include "tests/support/ssh_share.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* marker = "COPIA_INCOMPLETA.txt";

struct Outcome
{
    BackupEventKind last = BackupEventKind::failed;
    std::string text;
    std::uint64_t copied = 0;
    UnkeptMetadata unkept;
};

// One run with the clock fixed at 2024-05-06 07:08:`second`, so that each run has a folder of its own.
Outcome run_at(int second, const fs::path& source, const fs::path& destination)
{
    set_fixed_clock(local_time(2024, 5, 6, 7, 8, second));
    Outcome outcome;
    run_backup({{source}, destination}, [&](const BackupEvent& event) {
        outcome.last = event.kind;
        if (event.kind == BackupEventKind::finished) {
            outcome.copied = event.count;
            outcome.unkept = event.unkept;
        }
        if (event.kind == BackupEventKind::failed)
            outcome.text = failure_text(*event.failure).toStdString();
        return true;
    });
    return outcome;
}

std::string snapshot_name(int second)
{
    char name[64];
    std::snprintf(name, sizeof name, "backup_20240506_0708%02d", second);
    return name;
}

// What the snapshot's copies differ in from the source, at what SFTP keeps: contents, permission bits and
// modification times in whole seconds, read on the server's side.
QStringList differences(const fs::path& source, const fs::path& copy)
{
    QStringList found;
    std::set<fs::path> names;
    for (const fs::path& root : {source, copy})
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            names.insert(fs::relative(it->path(), root));
    for (const fs::path& name : names) {
        const QString shown = QString::fromStdString(name.string());
        struct stat a;
        struct stat b;
        if (lstat((source / name).c_str(), &a) != 0 || lstat((copy / name).c_str(), &b) != 0) {
            found << shown + ": only on one side";
            continue;
        }
        if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
            found << shown + ": of another kind";
        if ((a.st_mode & 07777) != (b.st_mode & 07777))
            found << shown + ": permission bits";
        if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
            found << shown + ": modification time";
        if (S_ISREG(a.st_mode) && read_all(source / name) != read_all(copy / name))
            found << shown + ": contents";
    }
    return found;
}

// The regular files under `root`, relative to it.
std::vector<fs::path> files_under(const fs::path& root)
{
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && !it->is_symlink())
            files.push_back(fs::relative(it->path(), root));
    return files;
}

ino_t inode_of(const fs::path& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What strace saw the SFTP server do, one session per file: the files it flushed and when (the line),
// and when it removed each file.
struct ServerTrace
{
    std::map<std::string, std::size_t> flushed;
    std::map<std::string, std::size_t> removed;
};

// The text between the first two double quotes of a line of strace, and the call's result after its last
// " = " (-1 where there is none).
std::string quoted_text(const std::string& line)
{
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

long result(const std::string& line)
{
    const std::size_t at = line.rfind(" = ");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + 3, nullptr, 10);
}

bool starts(const std::string& line, const char* call)
{
    return line.rfind(call, 0) == 0;
}

std::vector<ServerTrace> read_traces(const fs::path& folder)
{
    std::vector<ServerTrace> traces;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("sftp.", 0) != 0)
            continue;
        ServerTrace trace;
        std::map<long, std::string> open_files;
        std::ifstream in(entry.path());
        std::string line;
        for (std::size_t number = 0; std::getline(in, line); ++number) {
            const long answer = result(line);
            if ((starts(line, "openat(") || starts(line, "open(")) && answer >= 0) {
                open_files[answer] = quoted_text(line);
            } else if ((starts(line, "fsync(") || starts(line, "fdatasync(")) && answer == 0) {
                const long fd = std::strtol(line.c_str() + line.find('(') + 1, nullptr, 10);
                if (open_files.count(fd))
                    trace.flushed.emplace(open_files[fd], number);
            } else if ((starts(line, "unlink(") || starts(line, "unlinkat(")) && answer == 0) {
                trace.removed[quoted_text(line)] = number;
            }
        }
        traces.push_back(std::move(trace));
    }
    return traces;
}

// Each of `files` under the snapshot `snapshot` (as the server names it) was flushed by the server before
// the snapshot's marker went, in the same session; empty when so, else what was not.
QStringList unflushed(const std::vector<ServerTrace>& traces, const fs::path& snapshot,
                      const std::vector<fs::path>& files)
{
    const std::string marker_path = (snapshot / marker).string();
    for (const ServerTrace& trace : traces) {
        const auto gone = trace.removed.find(marker_path);
        if (gone == trace.removed.end())
            continue;
        QStringList missing;
        for (const fs::path& file : files) {
            const auto flush = trace.flushed.find((snapshot / file).string());
            if (flush == trace.flushed.end() || flush->second > gone->second)
                missing << QString::fromStdString(file.string());
        }
        return missing;
    }
    return {QStringLiteral("the marker's removal is not in any trace")};
}

void write_file(const fs::path& path, const std::string& bytes, long nanoseconds)
{
    QVERIFY(write_all(path, bytes));
    const timespec times[2] = {{1'700'000'000, nanoseconds}, {1'700'000'000, nanoseconds}};
    QVERIFY(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
}

} // namespace

class TestNetworkDestination : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void the_kind_comes_from_the_system_data();
    void the_kind_comes_from_the_system();
    void status_and_outcome_tell_what_the_share_keeps();
    void a_share_over_ssh_keeps_exact_shared_snapshots_on_its_disk();

private:
    QTemporaryDir work_;
    SshShare share_;
    fs::path traces_;
};

void TestNetworkDestination::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("Only root starts an sshd of its own");
    for (const char* tool :
         {"/usr/sbin/sshd", "/usr/bin/sshfs", "/usr/bin/strace", "/usr/lib/openssh/sftp-server"})
        if (access(tool, X_OK) != 0)
            QSKIP("sshd, sshfs or strace is missing (scripts/setup test installs them)");
    QVERIFY(work_.isValid());
    const fs::path work = work_.path().toStdString();
    traces_ = work / "trazas";
    fs::create_directories(traces_);
    // One trace file per session of the server, each call in the order it was made.
    const std::string server = "/usr/bin/strace -ff -o " + (traces_ / "sftp").string() +
                               " -e trace=open,openat,fsync,fdatasync,unlink,unlinkat "
                               "/usr/lib/openssh/sftp-server";
    std::string error;
    QVERIFY2(share_.start(work, error, server), error.c_str());
}

void TestNetworkDestination::cleanup()
{
    set_fixed_clock(std::nullopt);
    set_fixed_system_clock(std::nullopt);
}

void TestNetworkDestination::cleanupTestCase()
{
    share_.stop();
}

void TestNetworkDestination::the_kind_comes_from_the_system_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("flush_reaches_storage");
    QTest::addColumn<bool>("hard_links");
    QTest::addColumn<qint64>("time_resolution_ns");
    QTest::newRow("sshfs") << "sshfs" << int(native::DestinationKind::fuse) << false << true
                           << qint64(1'000'000'000);
    QTest::newRow("tmpfs") << "tmpfs" << int(native::DestinationKind::local) << true << true << qint64(1);
    QTest::newRow("vfat") << "vfat" << int(native::DestinationKind::local) << true << false
                          << qint64(2'000'000'000);
}

// The kind and what it keeps come from the file system's type and mount, whatever the folder is named.
void TestNetworkDestination::the_kind_comes_from_the_system()
{
    QFETCH(QString, where);
    QFETCH(int, kind);
    QFETCH(bool, flush_reaches_storage);
    QFETCH(bool, hard_links);
    QFETCH(qint64, time_resolution_ns);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    fs::path destination = share_.mount() / "sin_hacer" / "destino";
    std::optional<SmallFileSystem> mounted;
    if (where != "sshfs") {
        destination = fs::path(folder.path().toStdString()) / "sshfs";
        mounted.emplace(destination, QStringLiteral("16M"), where);
        if (!mounted->mounted())
            QSKIP(qPrintable(mounted->problem()));
    }
    const native::DestinationTraits traits = native::destination_traits(destination);
    QCOMPARE(int(traits.kind), kind);
    QCOMPARE(traits.network, where == "sshfs");
    QCOMPARE(traits.flush_reaches_storage, flush_reaches_storage);
    QCOMPARE(traits.hard_links, hard_links);
    QCOMPARE(qint64(traits.time_resolution_ns), time_resolution_ns);
    // A network destination has eight files in flight, whatever the processor.
    set_default_copy_threads(0);
    const CopyThreads threads = copy_threads({{fs::path(folder.path().toStdString())}, destination});
    QCOMPARE(threads.network, where == "sshfs");
    if (where == "sshfs")
        QCOMPARE(threads.threads, 8u);
}

// The real program says what a plan's destination on the share does not keep: `--status`, also before the
// first run, with the eight files at once it copies there, and the outcome line of a run, once.
void TestNetworkDestination::status_and_outcome_tell_what_the_share_keeps()
{
    const QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(write_all(fs::path(home.filePath("origen").toStdString()) / "a.txt", "a"));
    BackupPlan plan;
    plan.folders_to_backup = {home.filePath("origen")};
    plan.backup_destination = QString::fromStdString((share_.mount() / "para_estado").string());
    QVERIFY(write_plan_file(home.filePath(".vornbackup_config.json"), plan).ok());
    QProcess status;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_STATE_HOME", home.filePath("estado"));
    environment.remove("VORNBACKUP_THREADS");
    status.setProcessEnvironment(environment);
    status.start(VORN_PROGRAM, {"--status"});
    QVERIFY(status.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(status.readAllStandardOutput()).split('\n');
    QVERIFY2(lines.contains("El destino no guarda: atributos extendidos, horas al nanosegundo, propietarios"),
             qPrintable(lines.join('\n')));
    QVERIFY2(!lines.filter("Hilos de copia: 8 (un destino en red: 8 archivos a la vez)").isEmpty(),
             qPrintable(lines.join('\n')));

    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(VORN_PROGRAM, {"--run-scheduled"});
    QVERIFY(run.waitForFinished(60000));
    const QString output = QString::fromUtf8(run.readAllStandardOutput());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(output.startsWith("Copia de seguridad completada: 1 archivos en "), qPrintable(output));
    QVERIFY2(output.endsWith(". El destino no guarda: atributos extendidos, horas al nanosegundo, "
                             "propietarios\n"),
             qPrintable(output));
    QCOMPARE(output.count("El destino no guarda"), 1);
}

// Two runs into a share mounted with sshfs, the second after a new mount (new inode numbers on this side):
// both snapshots hold the source as SFTP keeps it, the second shares each unchanged file with the first on
// the server's disk, and every file copied was flushed by the server before its snapshot's marker went.
void TestNetworkDestination::a_share_over_ssh_keeps_exact_shared_snapshots_on_its_disk()
{
    const fs::path root = work_.path().toStdString();
    const fs::path source = root / "origen";
    write_file(source / "a.txt", "contenido uno", 123'456'789);
    write_file(source / "sub" / "b.txt", "bee", 0);
    write_file(source / "sub" / "cambia.txt", "antes", 5);
    write_file(source / "grande.bin", std::string(3 * 1024 * 1024, 'g'), 42);
    write_file(source / "grande_cambia.bin", std::string(2 * 1024 * 1024, 'h'), 7);
    QVERIFY(chmod((source / "a.txt").c_str(), 0640) == 0);
    setxattr((source / "a.txt").c_str(), "user.vorn", "valor", 5, 0);
    // Files changed within the last second are not trusted as unchanged by the next run.
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::milliseconds(1100));

    const fs::path destination = share_.mount() / "copias";
    const Outcome first = run_at(1, source, destination);
    QCOMPARE(first.last, BackupEventKind::finished);
    QCOMPARE(first.copied, std::uint64_t(5));
    QCOMPARE(
        unkept_text(first.unkept),
        QStringLiteral("El destino no guarda: atributos extendidos, horas al nanosegundo, propietarios"));
    const fs::path served = share_.remote() / "copias";
    const fs::path first_snapshot = served / snapshot_name(1);
    const std::vector<fs::path> all_files = files_under(source);
    QCOMPARE(differences(source, first_snapshot / "origen"), QStringList());

    write_file(source / "sub" / "cambia.txt", "después", 5);
    write_file(source / "grande_cambia.bin", std::string(1024 * 1024, 'h') + std::string(1024 * 1024, 'i'),
               7);
    write_file(source / "nuevo.txt", "nuevo", 9);
    std::string error;
    QVERIFY2(share_.remount(error), error.c_str());
    const Outcome second = run_at(2, source, destination);
    QCOMPARE(second.last, BackupEventKind::finished);
    QCOMPARE(second.copied, std::uint64_t(6));
    const fs::path second_snapshot = served / snapshot_name(2);
    QCOMPARE(differences(source, second_snapshot / "origen"), QStringList());
    // The first snapshot still holds the files as they were.
    QCOMPARE(read_all(first_snapshot / "origen" / "sub" / "cambia.txt"), std::string("antes"));

    const std::set<fs::path> changed{"sub/cambia.txt", "grande_cambia.bin", "nuevo.txt"};
    std::vector<fs::path> copied_again;
    for (const fs::path& file : files_under(source)) {
        const bool shared =
            inode_of(first_snapshot / "origen" / file) == inode_of(second_snapshot / "origen" / file);
        QVERIFY2(shared == !changed.count(file), qPrintable(QString::fromStdString(file.string())));
        if (!shared)
            copied_again.push_back(fs::path("origen") / file);
    }

    // The server's sessions end, and their traces are whole, once the share is unmounted.
    share_.stop();
    const std::vector<ServerTrace> traces = read_traces(traces_);
    std::vector<fs::path> first_copies;
    for (const fs::path& file : all_files)
        first_copies.push_back(fs::path("origen") / file);
    QCOMPARE(unflushed(traces, first_snapshot, first_copies), QStringList());
    QCOMPARE(unflushed(traces, second_snapshot, copied_again), QStringList());
}

QTEST_GUILESS_MAIN(TestNetworkDestination)
#include "test_network_destination.moc"
