// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/native_copy.h"
#include "engine/snapshot.h"
#include "plan/plan.h"
#include "runs/plan_run.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
using native::DiskKind;

// Checks how many threads a backup run copies with, when large files take turns, and how an
// environment variable overrides the choice. Most tests are pairs: a slot ending in _data fills a
// table, and its namesake runs once per row. They go from the bare choice, through options built
// from a plan, to the program's own status output. The last test does a real run on a disk marked
// as spinning and judges the order of reads from inotify events, so it needs root and skips where
// the set-up cannot be made.
Q_DECLARE_METATYPE(std::vector<DiskKind>)

namespace {

// Returns an empty string on success and a description otherwise, so callers can test isEmpty() or
// compare with QString(). A program that cannot be started also ends as "did not finish", because
// waitForFinished() then returns false. The output argument is written on success only.
QString run_tool(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return program + " did not finish";
    // Any non-zero exit counts as failure even when standard error is empty: diff exits with 1 on
    // a difference it prints to standard output, which gives the non-empty text "diff: ".
    if (process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return {};
}

// An ext4 file system on a loop device of its own that the kernel reports as spinning.
class SpinningDisk
{
public:
    // Each step needs the one before it. A failing tool, flag write or mount is kept in problem_
    // instead of thrown, so the object is complete and its destructor undoes the steps that were
    // reached.
    explicit SpinningDisk(const fs::path& root)
    {
        const fs::path image = root / "imagen";
        // Creates the empty file, since resize_file() needs one that exists.
        std::ofstream(image).flush();
        // 256 MiB, enough for the four files of 20 MiB and the 200 small ones that the test
        // writes.
        fs::resize_file(image, 256u << 20);
        problem_ = run_tool("losetup", {"--find", "--show", QString::fromStdString(image.string())}, &loop_);
        // The tool prints the device with a line end. Left in, it would spoil the path built below
        // and the later arguments.
        loop_ = loop_.trimmed();
        if (!problem_.isEmpty())
            return;
        // The last part of the device path names its folder in sysfs: /dev/loop7 gives
        // /sys/block/loop7/queue/rotational.
        const QString flag = "/sys/block/" + loop_.section('/', -1) + "/queue/rotational";
        std::ofstream flag_file(flag.toStdString());
        // Without the flush the byte could sit in the stream's buffer, and a write the kernel
        // refuses would go unnoticed by the check that follows.
        flag_file << '1' << std::flush;
        if (!flag_file) {
            problem_ = "cannot write " + flag;
            return;
        }
        problem_ = run_tool("mkfs.ext4", {"-q", "-F", loop_});
        if (!problem_.isEmpty())
            return;
        folder_ = root / "montaje";
        fs::create_directory(folder_);
        if (::mount(loop_.toLocal8Bit().constData(), folder_.c_str(), "ext4", 0, nullptr) != 0) {
            problem_ = "mount: " + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    // Unmounts before detaching, since the mount uses the loop device. MNT_DETACH takes the folder
    // out of the tree at once, even if something on it is still open.
    ~SpinningDisk()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        if (!loop_.isEmpty())
            run_tool("losetup", {"--detach", loop_});
    }
    const fs::path& folder() const { return folder_; }
    const QString& problem() const { return problem_; }

private:
    // Empty until a device is attached, which tells the destructor whether there is one to give
    // back.
    QString loop_;
    fs::path folder_;
    bool mounted_ = false;
    QString problem_;
};

// The generator is passed by reference so that each file continues the sequence and gets contents
// of its own; a copy that mixed up two files would then show in the diff.
void write_random(const fs::path& path, std::size_t size, std::mt19937_64& random)
{
    // Rounds up to whole 8-byte words: 3000 bytes take 375 words, 3001 would take 376, and the
    // write below cuts off the excess.
    std::vector<std::uint64_t> words((size + 7) / 8);
    for (auto& word : words)
        word = random();
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

} // namespace

class TestThreads : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, also after a failed one. A variable left set would spoil
    // the next row of the_environment_forces, which takes its reference choice before setting it.
    void cleanup()
    {
        qunsetenv("VORNBACKUP_THREADS");
        set_default_copy_threads(0);
    }

    void the_run_chooses_data();
    void the_run_chooses();
    void large_files_wait_for_each_other_data();
    void large_files_wait_for_each_other();
    void the_environment_forces_data();
    void the_environment_forces();
    void status_says_which_applies_data();
    void status_says_which_applies();
    void large_files_on_a_spinning_source_are_read_one_at_a_time();
};

// The rows pin down this rule: as many threads as cores, at least 1 and at most 8, but 8 whatever
// the cores for a network destination. Large files take turns when at least one source spins and
// there is more than one thread.
void TestThreads::the_run_chooses_data()
{
    // Column names and types must match the QFETCH lines of the test, hence the u suffix on the
    // numbers in the rows.
    QTest::addColumn<unsigned>("cores");
    QTest::addColumn<std::vector<DiskKind>>("sources");
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<bool>("one_at_a_time");
    QTest::addColumn<bool>("network");

    const std::vector<DiskKind> solid{DiskKind::solid};
    const std::vector<DiskKind> spinning{DiskKind::rotational};
    const std::vector<DiskKind> unknown{DiskKind::unknown};
    const std::vector<DiskKind> mixed{DiskKind::solid, DiskKind::rotational};
    QTest::newRow("a solid disk, 4 cores") << 4u << solid << 4u << false << false;
    QTest::newRow("a spinning disk: the pool all the same") << 8u << spinning << 8u << true << false;
    QTest::newRow("a disk that cannot be told (a share)") << 8u << unknown << 8u << false << false;
    QTest::newRow("one source of two spinning") << 8u << mixed << 8u << true << false;
    QTest::newRow("16 cores: at most 8") << 16u << solid << 8u << false << false;
    QTest::newRow("the cores unknown: one thread") << 0u << spinning << 1u << false << false;
    QTest::newRow("one core on a spinning disk") << 1u << spinning << 1u << false << false;
    QTest::newRow("no sources") << 4u << std::vector<DiskKind>{} << 4u << false << false;
    // Latency, not the processor, bounds a copy to a share: eight files in flight.
    QTest::newRow("a network destination, 2 cores") << 2u << solid << 8u << false << true;
    // Taking turns depends on the final number of threads, not on the cores: the same single core
    // and spinning disk give false with a local destination, where one thread runs.
    QTest::newRow("a network destination from a spinning disk, 1 core")
        << 1u << spinning << 8u << true << true;
}

void TestThreads::the_run_chooses()
{
    QFETCH(unsigned, cores);
    QFETCH(std::vector<DiskKind>, sources);
    QFETCH(unsigned, threads);
    QFETCH(bool, one_at_a_time);
    QFETCH(bool, network);

    const CopyThreads choice = choose_copy_threads(cores, sources, network);
    QCOMPARE(choice.threads, threads);
    QCOMPARE(choice.large_files_one_at_a_time, one_at_a_time);
    QCOMPARE(choice.network, network);
    QVERIFY(!choice.given);
}

void TestThreads::large_files_wait_for_each_other_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("waits");

    QTest::newRow("empty") << quint64(0) << false;
    QTest::newRow("1 MiB") << quint64(1 << 20) << false;
    // The limit itself still counts as small; one byte more makes a file large.
    QTest::newRow("exactly 8 MiB") << quint64(large_file_size) << false;
    QTest::newRow("8 MiB and a byte") << quint64(large_file_size + 1) << true;
    // This is 4294967296, which would become 0, a small file, if the size were cut to 32 bits.
    QTest::newRow("4 GiB") << quint64(4ull << 30) << true;
}

// The gate that the copiers of a run share where a source spins: a large file holds it, a small one never.
void TestThreads::large_files_wait_for_each_other()
{
    QFETCH(quint64, size);
    QFETCH(bool, waits);

    native::LargeFileGate gate(large_file_size);
    // The returned lock owns the mutex for a large file and owns nothing for a small one. Keeping
    // it in a variable holds the gate until the test ends.
    std::unique_lock<std::mutex> first = gate.hold(size);
    QCOMPARE(first.owns_lock(), waits);
    // Another copier with a file of that size meanwhile: a small one goes while the first is held (a
    // large one would wait here for good).
    if (!waits) {
        bool went = false;
        // A hold that blocked would hang the join. The join also makes it sound to read went
        // afterwards without an atomic.
        std::thread other([&] { went = gate.hold(size).owns_lock() == false; });
        other.join();
        QVERIFY(went);
    }
}

// Only plain digits with a value from 1 to 8 force a number.
void TestThreads::the_environment_forces_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<unsigned>("forced");

    // forced: the number of threads the value forces, 0 where it is ignored.
    QTest::newRow("1") << QByteArray("1") << 1u;
    QTest::newRow("3") << QByteArray("3") << 3u;
    QTest::newRow("8") << QByteArray("8") << 8u;
    QTest::newRow("a leading zero: 08") << QByteArray("08") << 8u;
    QTest::newRow("0") << QByteArray("0") << 0u;
    QTest::newRow("9") << QByteArray("9") << 0u;
    QTest::newRow("not a number") << QByteArray("x") << 0u;
    QTest::newRow("empty") << QByteArray("") << 0u;
    QTest::newRow("negative") << QByteArray("-2") << 0u;
    QTest::newRow("with a sign") << QByteArray("+4") << 0u;
    QTest::newRow("with a space") << QByteArray(" 4") << 0u;
    QTest::newRow("a fraction") << QByteArray("2.5") << 0u;
    // Twenty digits, more than a 64-bit unsigned integer can hold, so the parser must reject the
    // overflow and not wrap round.
    QTest::newRow("past any integer") << QByteArray("99999999999999999999") << 0u;
}

// The number a plan's run is given, as the run path makes its options: forced by a good value, else
// chosen by the run exactly as with nothing set.
void TestThreads::the_environment_forces()
{
    QFETCH(QByteArray, value);
    QFETCH(unsigned, forced);

    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    BackupPlan plan;
    plan.folders_to_backup = {folder.path()};
    plan.backup_destination = folder.filePath("destino");
    // Taken before the variable is set, from the same plan, as the reference for values that are
    // ignored.
    const CopyThreads unset = copy_threads(backup_options(plan));

    qputenv("VORNBACKUP_THREADS", value);
    const ThreadOverride found = thread_override();
    // A bad value still counts as set and keeps its text; only the number is absent, which
    // value_or(0) turns into the table's 0.
    QVERIFY(found.set);
    QCOMPARE(found.text, QString::fromLatin1(value));
    QCOMPARE(found.threads.value_or(0), forced);
    const BackupOptions options = backup_options(plan);
    QCOMPARE(options.threads, forced);
    const CopyThreads choice = copy_threads(options);
    if (forced != 0) {
        QCOMPARE(choice.threads, forced);
        QVERIFY(choice.given);
        // A forced number switches off taking turns, whatever the disk.
        QVERIFY(!choice.large_files_one_at_a_time);
    } else {
        QCOMPARE(choice.threads, unset.threads);
        QCOMPARE(choice.large_files_one_at_a_time, unset.large_files_one_at_a_time);
        QVERIFY(!choice.given);
    }
}

void TestThreads::status_says_which_applies_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("forced") << QByteArray("3") << "Hilos de copia: 3 (VORNBACKUP_THREADS)";
    QTest::newRow("a bad value") << QByteArray("9") << "VORNBACKUP_THREADS=\"9\" no vale (de 1 a 8)";
    // A null QByteArray stands for "not set", distinct from an empty value; the test tells them
    // apart with isNull().
    QTest::newRow("not set") << QByteArray() << "(los núcleos del procesador, 8 como mucho)";
}

// `vornbackup --status`, the real program, says how the plan's next run copies.
void TestThreads::status_says_which_applies()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    BackupPlan plan;
    plan.folders_to_backup = {folder.path()};
    plan.backup_destination = folder.filePath("destino");
    QVERIFY(write_plan_file(folder.filePath(".vornbackup_config.json"), plan).ok());

    QProcess status;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME points at the folder that holds the plan just written, and the state folder lies there
    // too, so the user's own files stay out of the test.
    environment.insert("HOME", folder.path());
    environment.insert("XDG_STATE_HOME", folder.filePath("estado"));
    // The inherited environment may already carry the variable, so it has to be removed
    // explicitly.
    if (value.isNull())
        environment.remove("VORNBACKUP_THREADS");
    else
        environment.insert("VORNBACKUP_THREADS", QString::fromLatin1(value));
    status.setProcessEnvironment(environment);
    status.start(VORN_PROGRAM, {"--status"});
    QVERIFY(status.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(status.readAllStandardOutput()).split('\n');
    QStringList threads = lines.filter("Hilos de copia: ");
    QCOMPARE(threads.size(), 1);
    QVERIFY2(threads[0].contains(expected), qPrintable(threads[0]));
}

// A source on a disk that the kernel reports as spinning, with four large files and many small ones in
// several folders: the reads of one large file all come before those of the next (as the kernel reports
// them to inotify, watching the source's folder), and the snapshot is exact.
void TestThreads::large_files_on_a_spinning_source_are_read_one_at_a_time()
{
    if (::geteuid() != 0)
        QSKIP("Needs root to set up a loop device");
    if (QStandardPaths::findExecutable("mkfs.ext4").isEmpty())
        QSKIP("No mkfs.ext4 here");
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    // Declared after the temporary folder and so destroyed before it: the disk is unmounted before
    // the folder is deleted.
    const SpinningDisk disk(root);
    if (!disk.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount a loop device here: " + disk.problem()));
    const fs::path source = disk.folder() / "origen";
    const fs::path large = source / "grandes";
    fs::create_directories(large);
    // A fixed seed gives the same file contents on each run.
    std::mt19937_64 random(5);
    for (int i = 0; i < 4; ++i)
        write_random(large / ("g" + std::to_string(i)), 20u << 20, random);
    for (int d = 0; d < 4; ++d) {
        fs::create_directories(source / ("c" + std::to_string(d)));
        for (int i = 0; i < 50; ++i)
            write_random(source / ("c" + std::to_string(d)) / ("p" + std::to_string(i)), 3000, random);
    }
    ::sync();

    BackupOptions options{{source}, root / "destino"};
    const CopyThreads choice = copy_threads(options);
    // With a single thread the reads could not overlap anyway, and the test would prove nothing.
    if (choice.threads < 2)
        QSKIP("One core here: nothing is copied at once");
    QVERIFY(choice.large_files_one_at_a_time);

    // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting
    // for more.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(watch >= 0);
    // Must be in place before the run starts. A watch on a folder reports its direct children by
    // name, so the small files in the other folders add no events.
    QVERIFY(inotify_add_watch(watch, large.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) >= 0);
    bool finished = false;
    run_backup(options, [&](const BackupEvent& event) {
        finished = finished || event.kind == BackupEventKind::finished;
        return true;
    });
    QVERIFY(finished);

    // Every event the kernel queued: for each large file, its reads then its close.
    std::vector<std::pair<std::string, std::uint32_t>> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // After an overflow events are lost, and their order can no longer be judged.
            QVERIFY2(!(event->mask & IN_Q_OVERFLOW), "inotify's queue overflowed");
            // Events on the watched folder itself, such as listing it, carry no name and are
            // dropped.
            if (event->len > 0)
                events.emplace_back(event->name, event->mask);
            // Events vary in length: a fixed header, then len bytes of padded name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // The large file between its first read and its close. Reads of g0, its close, then a read of
    // g1 pass; a read of g1 before g0 is closed fails.
    std::optional<std::string> reading;
    std::map<std::string, int> reads;
    for (const auto& [name, mask] : events) {
        if (mask & IN_ACCESS) {
            QVERIFY2(!reading || *reading == name,
                     qPrintable(QString::fromStdString(name + " read while " + reading.value_or("") +
                                                       " was being copied")));
            reading = name;
            ++reads[name];
        } else if (reading == name) {
            reading.reset();
        }
    }
    // Proves that reads of all four files were seen; with no events the loop above would pass
    // without checking anything. The counts themselves are not compared, since inotify merges
    // identical events in a row.
    QCOMPARE(reads.size(), std::size_t(4));

    const fs::path copy = fs::path(options.destination);
    // Picks the snapshot by its prefix, as the rest of its name is not known here; rfind with
    // position 0 is a "starts with" test.
    for (const auto& entry : fs::directory_iterator(copy))
        if (entry.path().filename().string().rfind("backup_", 0) == 0)
            QCOMPARE(run_tool("diff", {"-r", QString::fromStdString(source.string()),
                                       QString::fromStdString((entry.path() / "origen").string())}),
                     QString());
}

// Needs no display. The moc include below is required because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestThreads)
#include "test_threads.moc"
