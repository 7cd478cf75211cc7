// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/plan.h"
#include "runs/run_record.h"
#include "schedule/cron_entry.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/held_file.h"
#include "tests/support/waiting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the built program as a child process, the way cron would, and checks what a start leaves
// behind: exit code, both output streams, snapshot folders and the record of runs. Each test
// writes a settings file, and often earlier record lines or a fake cron table, into a fresh
// temporary folder, then starts the program through run_scheduled, or through run_at when the
// clock matters. The test process reads the same state folder as the child, so read_record and the
// raw bytes of the record show what the run wrote. Tests that need a copy stopped halfway or a
// file changing under it use HeldFile, and skip when it reports a problem.
const QString incomplete =
    QStringLiteral("Error: Configuración incompleta para realizar la copia de seguridad.\n");

// The command lines of the two kinds of start: the plan's own start, and the catch-up start, which
// copies when a due time was missed. The record tells them apart as "programada" and "recuperada".
const QStringList scheduled = {QStringLiteral("--run-scheduled")};
const QStringList if_missed = {QStringLiteral("--run-scheduled"), QStringLiteral("--if-missed")};

/// The program with `arguments` (a scheduled start unless told), HOME at `home` and no display nor
/// session bus of any kind, as under cron.
void start_scheduled(QProcess& process, const QString& home, const QStringList& arguments = scheduled)
{
    process.setProcessEnvironment(cron_environment(home));
    process.start(QStringLiteral(VORN_PROGRAM), arguments);
}

// What one start gave back. The default value doubles as the answer for a start that hung or was
// killed, so a test that compares exit_code with 0, 1 or 2 fails in both cases.
struct Run
{
    // No normal exit gives a negative code here, because an exit status on Unix lies between 0 and
    // 255. A test can therefore tell a hang or a crash from a refusal by asking for exit_code >=
    // 0.
    int exit_code = -1;
    QString output;
    QString error;
};

/// How `process` ended, once it has; nothing when it did not end within a minute.
Run finished(QProcess& process)
{
    // A minute is far above what these copies need; the limit turns a hang into a failed
    // comparison instead of a test suite that stands still.
    if (!process.waitForFinished(60000)) {
        qWarning("the program hangs");
        return {};
    }
    // After a death by signal the exit code has no meaning, so the default Run is returned rather
    // than a number that could pass for an answer.
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

Run run_scheduled(const QString& home, const QStringList& arguments = scheduled)
{
    // The process is local, so a program that hangs does not outlive the test: QProcess kills a
    // child that is still running when it is destroyed.
    QProcess process;
    start_scheduled(process, home, arguments);
    return finished(process);
}

/// libfaketime's library for programs with threads, as the distribution installs it; empty when missing.
QString faketime_library()
{
    // The first folder that holds the library wins. The name ending in MT is the build for
    // programs with threads; the plain one is not looked for.
    for (const QString& folder :
         {QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime"),
          QStringLiteral("/usr/lib/aarch64-linux-gnu/faketime"), QStringLiteral("/usr/lib/faketime"),
          QStringLiteral("/usr/local/lib/faketime")})
        if (QFileInfo::exists(folder + QStringLiteral("/libfaketimeMT.so.1")))
            return folder + QStringLiteral("/libfaketimeMT.so.1");
    return {};
}

/// Starts the program with `arguments` as start_scheduled does, its clock starting at `local_time`
/// ("2026-12-21 10:00:00") in Madrid's time zone, with libfaketime preloaded; the child's monotonic clock
/// stays the real one. The library is preloaded by itself rather than through the faketime wrapper, whose
/// named semaphore, left behind by a wrapper that did not end cleanly, makes a later wrapper with the same
/// process number fail.
void start_at(QProcess& process, const QString& home, const QString& local_time, const QStringList& arguments)
{
    // Everything is built on a copy of cron's environment, so what is set here reaches this one
    // child and not the test process or later starts.
    QProcessEnvironment environment = cron_environment(home);
    // The text of `local_time` is read in the child's own time zone, so the zone has to be set
    // along with it: "2026-12-21 10:00:00" then means 10:00 at +01:00 wherever the test runs.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Madrid"));
    // libfaketime comes first among the libraries, ahead of AddressSanitizer's runtime.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                           QStringLiteral(":verify_asan_link_order=0"));
    // A run of the whole suite under libfaketime (at each hour of a day) leaves its clock to this one.
    for (const QString& name : environment.keys())
        if (name.startsWith(QStringLiteral("FAKETIME")) || name == QStringLiteral("NO_FAKE_STAT") ||
            (name == QStringLiteral("LD_PRELOAD") &&
             environment.value(name).contains(QStringLiteral("faketime"))))
            environment.remove(name);
    const QString library = faketime_library();
    // The start goes on without the library, with LD_PRELOAD empty, and the child then reads the
    // real clock. The warning explains the failures that follow in tests with fixed dates.
    if (library.isEmpty())
        qWarning("libfaketime is missing: install the package faketime (scripts/setup)");
    environment.insert(QStringLiteral("LD_PRELOAD"), library);
    // The "@" makes the clock start at this time and run on from there; without it libfaketime
    // would hold the clock still. Tests therefore compare start times with a range, or give due
    // times, and not the exact second of a start.
    environment.insert(QStringLiteral("FAKETIME"), QLatin1Char('@') + local_time);
    environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORN_PROGRAM), arguments);
}

/// The program's own process, as start_at started it.
qint64 program_under(const QProcess& process)
{
    // No wrapper process stands between the test and the program, so the child's number can be
    // used for signals directly. It is 0 when no process runs, and a caller must check that first:
    // kill with 0 would signal the test's whole process group.
    return process.processId();
}

/// The program with `arguments` started as start_at starts it, to its end.
Run run_at(const QString& home, const QString& local_time, const QStringList& arguments)
{
    QProcess process;
    start_at(process, home, local_time, arguments);
    return finished(process);
}

QString time_text(const QDateTime& when)
{
    // Qt writes the offset in ISO text only for times that carry one, not for plain local times.
    // The conversion keeps the clock reading and adds the offset, so a time made by
    // at("2026-12-21T08:00:00+01:00") comes out as that same text.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

/// A record line as an earlier run or registration left it.
QByteArray record_line(const QDateTime& when, const QString& kind, const QStringList& fields)
{
    // One line is the time, the kind and the fields, separated by tabs and closed by a newline.
    // For example, a start at eight is "2026-12-21T08:00:00+01:00", "inicio", "id=r2" and
    // "modo=programada". Tests write and compare these bytes, so a change in the record's format
    // has to be made here too.
    return (QStringList{time_text(when), kind} + fields).join(u'\t').toUtf8() + '\n';
}

/// The start and end lines of a finished run that started at `started`, started as `mode` says.
QByteArray finished_run(const QDateTime& started, const QString& id, const QString& result = "completada",
                        const QString& mode = "programada")
{
    // The two lines belong together through the same id, and the end line repeats the start time.
    // The end is dated 30 seconds later: a run started at 08:00:00 has its "fin" line at 08:00:30.
    // Rows that need an unfinished run write the "inicio" line by themselves with record_line.
    return record_line(started, QStringLiteral("inicio"), {"id=" + id, "modo=" + mode}) +
           record_line(started.addSecs(30), QStringLiteral("fin"),
                       {"id=" + id, "modo=" + mode, "inicio=" + time_text(started), "resultado=" + result,
                        QStringLiteral("archivos=3"), QStringLiteral("carpeta=/x"),
                        QStringLiteral("texto=")});
}

QByteArray registration(const QDateTime& when)
{
    // The line says "diaria" whatever plan a test saves; the weekly row of the catch-up test uses
    // it as well. What counts in these tests is its time, which says since when due times can have
    // been missed.
    return record_line(when, QStringLiteral("registro"), {QStringLiteral("plan=diaria")});
}

/// `text` ("2026-12-21T08:00:00+01:00") as a time.
QDateTime at(const char* text)
{
    // The texts carry their offset, so the moment does not depend on the time zone the test
    // process runs in. Text that is not an ISO time gives an invalid QDateTime.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

/// The user's own line and the program's two lines for `plan`, as a registration leaves the table.
QByteArray table_with(const BackupPlan& plan)
{
    // The plan must have a recurring schedule, as the time is used without a check. That is why
    // the status tests build the table from the daily plan even when the saved settings hold a
    // plan made once.
    const std::optional<RecurringTime> time = recurring_time(plan.schedule);
    const QString program = QStringLiteral(VORN_PROGRAM);
    return "MAILTO=ana\n" + cron_line(*time, program) + catch_up_cron_line(*time, program);
}

/// The one snapshot folder under `destination`, or empty text when there is not exactly one.
QString only_snapshot(const QString& destination)
{
    // Several snapshots give empty text just as none does, so a non-empty answer also proves that
    // no second copy was made. Callers that expect no copy rely on the empty answer, some adding a
    // check that the folder itself is empty.
    const QStringList found = QDir(destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs);
    return found.size() == 1 ? QDir(destination).filePath(found.first()) : QString();
}

} // namespace

// Holds the world of one test: a temporary folder with home, state, tools, sources and destination
// inside, and the environment that points the program there. Qt Test calls init and cleanup around
// each row, so rows share nothing on disk. A slot whose name ends in _data fills the table for the
// slot of the same name, and it runs before init: no path under `dir` can be used there.
class TestScheduledRun : public QObject
{
    Q_OBJECT

private:
    // The environment names paths inside this folder, so it is set up after the folder and given
    // up before it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScopedEnvironment> environment;

    // These paths are computed from `dir` at each call, so they are valid between init and cleanup
    // and no longer. Home and state are separate folders: a test that unsets XDG_STATE_HOME can
    // see the record move from one to the other.
    QString home() const { return dir->filePath(QStringLiteral("home")); }
    QString config() const { return home() + QStringLiteral("/.vornbackup_config.json"); }
    QString record() const { return dir->filePath(QStringLiteral("state/vornbackup/runs.log")); }
    QString state() const { return dir->filePath(QStringLiteral("state/vornbackup")); }
    /// The fake crontab's folder: its table and its answers.
    QString tools() const { return dir->filePath(QStringLiteral("tools")); }

    /// A plan whose copy cannot end while its file "muchos/sub/retenido" is held (HeldFile): a hundred
    /// files before it, which the walk takes first (a folder's own files come before its sub-folders), and
    /// three thousand after it in "muchos/sub/resto", of which the copy takes at most a few hundred ahead.
    BackupPlan held_source()
    {
        // The layout decides the order of the copy: the files right under "muchos" come first,
        // then "sub/retenido", then "sub/resto". Moving the held file to another level would
        // change how much is copied before the copy stops at it.
        const QString source = dir->filePath(QStringLiteral("muchos"));
        for (int i = 0; i < before_held; ++i)
            write_bytes(source + QStringLiteral("/%1.txt").arg(i), "antes");
        for (int i = 0; i < after_held; ++i)
            write_bytes(source + QStringLiteral("/sub/resto/%1.txt").arg(i), "después");
        write_bytes(held_file(), "retenido");
        BackupPlan plan;
        plan.folders_to_backup = {source};
        plan.backup_destination = dir->filePath(QStringLiteral("destino"));
        QDir().mkpath(plan.backup_destination);
        return plan;
    }

    // Callers must have called held_source first, since it is what writes this file.
    QString held_file() const { return dir->filePath(QStringLiteral("muchos/sub/retenido")); }
    // Few files before the held one, so the copy reaches it soon, and many after it, more than the
    // copy can have taken ahead. With the held file they make 100 + 1 + 3000 = 3101, the total
    // that an interrupted copy must stay below.
    static constexpr int before_held = 100;
    static constexpr int after_held = 3000;

    // The plan most tests start from: two source folders with three files in all, which is where
    // "3 archivos" and "2 carpeta(s)" in the expected texts come from. The second source lies one
    // level down, and the snapshot holds it under its last name alone, as "Años". The accents in
    // names and contents check that both pass through unchanged.
    BackupPlan two_folders()
    {
        write_bytes(dir->filePath(QStringLiteral("Fotos/a.jpg")), "jpeg");
        write_bytes(dir->filePath(QStringLiteral("Fotos/viaje/b.jpg")), "otra");
        write_bytes(dir->filePath(QStringLiteral("Documentos/Años/c.txt")), "ñandú\n");
        BackupPlan plan;
        plan.folders_to_backup = {dir->filePath(QStringLiteral("Fotos")),
                                  dir->filePath(QStringLiteral("Documentos/Años"))};
        plan.backup_destination = dir->filePath(QStringLiteral("destino"));
        plan.schedule = {.kind = ScheduleKind::daily, .time = QTime(9, 5)};
        QDir().mkpath(plan.backup_destination);
        return plan;
    }

private slots:
    // A check that fails here makes Qt Test leave out the test body for that row, so no test runs
    // with half an environment.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(home()));
        environment = std::make_unique<ScopedEnvironment>();
        // The program and this test read the same record.
        environment->set("XDG_STATE_HOME", QFile::encodeName(dir->filePath(QStringLiteral("state"))));
        // --status asks the fake crontab, never the user's own.
        QVERIFY(QDir().mkpath(tools()));
        // The tools folder has to exist by now; tests later put the fake crontab's table and
        // answers into it.
        environment->use_fake_tools(tools());
    }

    // Runs after a failed test too, because QVERIFY and QCOMPARE only return from the test
    // function. The order is the reverse of init.
    void cleanup()
    {
        environment.reset();
        dir.reset();
    }

    void copies_the_saved_plan()
    {
        const BackupPlan plan = two_folders();
        QVERIFY(write_plan_file(config(), plan).ok());

        const Run run = run_scheduled(home());

        const QString snapshot = only_snapshot(plan.backup_destination);
        QVERIFY(!snapshot.isEmpty());
        // Standard error is compared before the output, so when a run fails the report shows the
        // program's own message first.
        QCOMPARE(run.error, QString());
        QCOMPARE(run.output, QStringLiteral("Copia de seguridad completada: 3 archivos en %1\n")
                                 .arg(QDir::toNativeSeparators(snapshot)));
        QCOMPARE(run.exit_code, 0);
        // The snapshot carries this marker file while it is unfinished, so a completed copy must
        // be without it. The interrupted copies further down check the opposite.
        QVERIFY(!QFileInfo::exists(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt")));
        QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/a.jpg")), "jpeg");
        QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/viaje/b.jpg")), "otra");
        QCOMPARE(read_bytes(snapshot + QStringLiteral("/Años/c.txt")), "ñandú\n");
    }

    void uses_what_was_read_before_a_bad_value()
    {
        const BackupPlan plan = two_folders();
        QByteArray text = encode_plan(plan);
        // The value becomes a number where a word belongs, and the rest of the file stays valid
        // JSON. The replacement needs the exact text that encode_plan writes, spaces included; if
        // that changed, nothing would be replaced and the check for the load error would fail.
        text.replace("\"schedule_type\": \"daily\"", "\"schedule_type\": 5");
        write_bytes(config(), text);

        const Run run = run_scheduled(home());

        // The bad value is reported, in one line, and the run still copies: the folders and the
        // destination are known, and the schedule is not needed to make a copy. So an error text
        // and exit code 0 come together here.
        QVERIFY2(run.error.startsWith(QStringLiteral("Error al cargar configuración: ")),
                 qPrintable(run.error));
        QCOMPARE(run.error.count(u'\n'), 1);
        QVERIFY(run.output.startsWith(QStringLiteral("Copia de seguridad completada: 3 archivos en ")));
        QCOMPARE(run.exit_code, 0);
    }

    void refuses_an_incomplete_plan_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Tells whether the run has two things to say. A settings file that cannot be parsed gives
        // the load error and then the line about the incomplete plan; a missing file or a missing
        // value gives the second line alone.
        QTest::addColumn<bool>("load_error");
        // An empty value means that no file is written at all, not an empty file.
        QTest::newRow("no settings file") << QByteArray() << false;
        QTest::newRow("no folders") << QByteArray(
                                           R"({"folders_to_backup": [], "backup_destination": "/tmp"})")
                                    << false;
        QTest::newRow("no destination") << QByteArray(R"({"folders_to_backup": ["/tmp"]})") << false;
        QTest::newRow("not JSON") << QByteArray("{esto no es JSON") << true;
    }

    void refuses_an_incomplete_plan()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, load_error);
        if (!file.isEmpty())
            write_bytes(config(), file);

        const Run run = run_scheduled(home());

        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        if (load_error) {
            QVERIFY2(run.error.startsWith(QStringLiteral("Error al cargar configuración: ")),
                     qPrintable(run.error));
            // The newline in front makes sure that the message stands on a line of its own after
            // the load error, and is not the tail of it.
            QVERIFY(run.error.endsWith(u'\n' + incomplete));
        } else {
            QCOMPARE(run.error, incomplete);
        }
    }

    // Whatever stands at the settings path, the run answers at once with one Spanish line about it.
    void refuses_a_settings_path_that_is_no_plan_file_data()
    {
        // The kind selects what the test puts at the settings path, and the reason is the part of
        // the message that depends on it. The "null" row leaves the reason empty, since that file
        // can be read and is refused for its content, with a different sentence.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo"
                              << "no es un archivo normal, sino una tubería (FIFO)";
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "no es un archivo normal, sino un dispositivo";
        QTest::newRow("folder") << "folder"
                                << "no es un archivo normal, sino una carpeta";
        QTest::newRow("over 64 MiB") << "large"
                                     << "ocupa 67108865 bytes, más que el máximo de 64 MiB";
        QTest::newRow("valid JSON, not an object") << "null"
                                                   << "";
    }

    void refuses_a_settings_path_that_is_no_plan_file()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // The system calls below take bytes, so the path goes through Qt's file name encoding.
        const QByteArray path = QFile::encodeName(config());
        if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(config()));
        else if (kind == "large") {
            // A valid plan stands at the start of the file, so its size is the reason to refuse
            // it.
            write_bytes(config(), encode_plan(two_folders()));
            // The shift binds tighter than the bar: 64 << 20 is 67108864, and the lowest bit makes
            // it 67108865, one byte above 64 MiB. truncate lengthens the file with zero bytes
            // without writing them, so the row costs little disk space.
            QCOMPARE(::truncate(path.constData(), 64 << 20 | 1), 0);
        } else
            write_bytes(config(), "null");

        QProcess process;
        start_scheduled(process, home());
        // A shorter limit than elsewhere, with its own message: opening a FIFO that nobody writes
        // to, or reading /dev/zero to its end, would wait without end. This is the failure the
        // rows are there to catch.
        QVERIFY2(process.waitForFinished(20000), "the run waits on the settings path");

        const QString line = kind == "null"
                                 ? QStringLiteral("el archivo no contiene un objeto JSON sino null")
                                 : QStringLiteral("no se pudo leer %1: %2").arg(config(), reason);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        // The comparison takes the whole text, so nothing may be printed besides the load error
        // and the line about the incomplete plan.
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("Error al cargar configuración: ") + line + u'\n' + incomplete);
    }

    void reports_a_failed_copy()
    {
        BackupPlan plan = two_folders();
        // The destination exists but is a plain file, so no snapshot folder can be created in it.
        // Both sources can be read, and the failure comes from the destination alone.
        plan.backup_destination = dir->filePath(QStringLiteral("destino-es-un-archivo"));
        write_bytes(plan.backup_destination, "no soy una carpeta");
        QVERIFY(write_plan_file(config(), plan).ok());

        const Run run = run_scheduled(home());

        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        QVERIFY2(run.error.startsWith(QStringLiteral("Error: ")), qPrintable(run.error));
        QCOMPARE(run.error.count(u'\n'), 1);
    }

    void a_termination_signal_stops_the_copy_data()
    {
        QTest::addColumn<int>("signal");
        // For SIGTERM this is the start of the marker file, because the reason follows it; for
        // SIGKILL it is the whole text. The shorter text has to be there before the signal, as a
        // killed process writes nothing more.
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("terminated") << int(SIGTERM) << QByteArray("Esta copia no ha terminado.\n\nMotivo: ");
        // A killed run cannot say why; its snapshot still says that it is not finished.
        QTest::newRow("killed") << int(SIGKILL) << QByteArray("Esta copia no ha terminado.\n");
    }

    void a_termination_signal_stops_the_copy()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, marker);
        const BackupPlan plan = held_source();
        QVERIFY(write_plan_file(config(), plan).ok());
        // Must exist before the program starts, or the copy could pass the file before it is held.
        // The skip below comes before the start as well, so no child is left waiting.
        HeldFile held(QFile::encodeName(held_file()));
        if (!held.problem().isEmpty())
            QSKIP(qPrintable("needs root to hold a file's opening: " + held.problem()));

        QProcess process;
        start_scheduled(process, home());
        QVERIFY(process.waitForStarted());
        // The copy is held at the file: it is under way when the signal comes, and goes on only once the
        // program has seen the signal.
        QVERIFY2(held.wait_for_events(), "the copy never reached the held file");
        ::kill(static_cast<pid_t>(process.processId()), signal);
        // SIGTERM is handled by the program, so the test waits until the signal was taken before
        // it lets the file go; otherwise the copy could run on and finish first. SIGKILL cannot be
        // handled and there is nothing to wait for.
        if (signal == SIGTERM)
            QVERIFY2(wait_until_signal_taken(process.processId(), signal),
                     "the program never looked at the signal");
        held.release();
        QVERIFY2(process.waitForFinished(60000), "the program goes on after the signal");

        if (signal == SIGTERM) {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 1);
            QCOMPARE(process.readAllStandardOutput(), QByteArray());
            QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                     QStringLiteral(
                         "Error: La copia de seguridad se interrumpió por una señal de terminación.\n"));
        } else {
            // Qt reports a child that died by a signal as CrashExit.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        }
        const QString snapshot = only_snapshot(plan.backup_destination);
        const QByteArray unfinished = read_bytes(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt"));
        // Equality for SIGKILL and a prefix for SIGTERM, matching the two markers. If there is not
        // exactly one snapshot its path is empty, and the marker is looked for in a place where it
        // does not exist.
        QVERIFY2(signal == SIGKILL ? unfinished == marker : unfinished.startsWith(marker),
                 unfinished.constData());
        // Counts the files that reached the snapshot, sub-folders included. Fewer than 3101 proves
        // that the copy stopped early; the exact number varies with how far ahead the copy had
        // read, so it is printed and not compared.
        int copied = 0;
        for (QDirIterator it(snapshot + QStringLiteral("/muchos"), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++copied;
        const int total = before_held + 1 + after_held;
        qInfo("%d of %d files copied before the stop", copied, total);
        QVERIFY(copied < total);
    }

    void many_runs_of_one_plan_at_once()
    {
        // Twelve starts in one second make twelve snapshot folders, each whole: the exclusive folder and the
        // next second for a taken name. The clock of each start reads 09:04 on Monday 21 December 2026 in
        // Madrid, for the plan due daily at 09:05: its last due time is a day back, outside the three
        // hours in which a start by the scheduler declines a due time another start took (that rule has
        // rows of its own, in a_scheduled_start_copies_its_due_time_once).
        BackupPlan plan = two_folders();
        // A fourth file, which makes the expected count 4. With 4 MiB of one letter, a copy that
        // was cut short or mixed up shows in the comparison at the end.
        write_bytes(dir->filePath(QStringLiteral("Fotos/grande.bin")), QByteArray(4 << 20, 'g'));
        QVERIFY(write_plan_file(config(), plan).ok());

        // As cron starts every job of a minute within one second.
        constexpr int runs = 12;
        // A QProcess can be neither copied nor moved, so the vector holds pointers. If a check
        // fails on the way, destroying the vector ends the children that still run.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < runs; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            // Each child's clock starts at 09:04:00 when that child starts, so the twelve see
            // nearly the same second and compete for the same folder name, even when the real
            // starts are spread out.
            start_at(*processes.back(), home(), QStringLiteral("2026-12-21 09:04:00"), scheduled);
        }
        QSet<QString> folders;
        for (auto& process : processes) {
            QVERIFY(process->waitForFinished(60000));
            const QString output = QString::fromUtf8(process->readAllStandardOutput());
            QCOMPARE(QString::fromUtf8(process->readAllStandardError()), QString());
            QCOMPARE(process->exitCode(), 0);
            const QString prefix = QStringLiteral("Copia de seguridad completada: 4 archivos en ");
            QVERIFY2(output.startsWith(prefix) && output.endsWith(u'\n'), qPrintable(output));
            // What remains after the prefix is the path and a newline: mid takes off the front and
            // chopped(1) the newline. The set drops duplicates, so two runs that reported the same
            // folder would leave fewer than twelve entries.
            folders.insert(output.mid(prefix.size()).chopped(1));
        }
        QCOMPARE(folders.size(), runs);
        // The set shows twelve different reported folders; this shows that the destination holds
        // twelve and no extra one left by a start that had to take another name.
        QCOMPARE(QDir(plan.backup_destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs).size(),
                 runs);
        for (const QString& snapshot : folders) {
            QVERIFY(!QFileInfo::exists(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt")));
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/grande.bin")), QByteArray(4 << 20, 'g'));
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/a.jpg")), "jpeg");
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Años/c.txt")), "ñandú\n");
        }
    }

    void sources_that_cannot_be_read_fail_data()
    {
        QTest::addColumn<QString>("source");
        // The reasons are the system's own texts for ENOENT and ENOTDIR, which is why they stand
        // in English inside a Spanish message.
        QTest::addColumn<QString>("reason");
        QTest::newRow("an unplugged disk") << "disco/Fotos"
                                           << "No such file or directory";
        QTest::newRow("a plain file") << "Fotos/a.jpg"
                                      << "Not a directory";
    }

    void sources_that_cannot_be_read_fail()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        BackupPlan plan = two_folders();
        // The unreadable source comes last, after two good ones. The run must fail as a whole and
        // not copy what it can.
        plan.folders_to_backup.append(dir->filePath(source));
        QVERIFY(write_plan_file(config(), plan).ok());

        const Run run = run_scheduled(home());

        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        QCOMPARE(run.error, QStringLiteral("Error: No se pudo leer la carpeta \"%1\": %2\n")
                                .arg(dir->filePath(source), reason));
        // Asks for every kind of entry, not just "backup_*": a run that fails over its sources may
        // not leave even an unfinished snapshot behind.
        QCOMPARE(QDir(plan.backup_destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void says_how_many_files_kept_changing()
    {
        BackupPlan plan = two_folders();
        const QString log = dir->filePath(QStringLiteral("Fotos/registro.log"));
        write_bytes(log, QByteArray(64 << 10, 'r'));
        QVERIFY(write_plan_file(config(), plan).ok());
        // As if another program wrote the file all through the run: each read of the copy finds it longer,
        // on each of its three tries.
        HeldFile changing(QFile::encodeName(log), HeldFile::Hold::changed_on_each_read);
        if (!changing.problem().isEmpty())
            QSKIP(qPrintable("needs root to change a file as it is read: " + changing.problem()));

        const Run run = run_scheduled(home());

        // Three tries need at least three reads. Fewer would mean that the copy gave up early or
        // never noticed the change, and the message below would then prove nothing.
        QVERIFY2(changing.events() >= 3, qPrintable(QStringLiteral("%1 reads").arg(changing.events())));
        const QString snapshot = only_snapshot(plan.backup_destination);
        QCOMPARE(run.error, QString());
        QCOMPARE(
            run.output,
            QStringLiteral("Copia de seguridad completada: 4 archivos en %1\n"
                           "Archivos que cambiaban mientras se copiaban (se guardó su última copia): 1\n")
                .arg(snapshot));
        // A file that kept changing is told to the user on standard output, but the run counts as
        // completed: its last copy was kept.
        QCOMPARE(run.exit_code, 0);
    }

    void two_users_share_a_destination()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: it creates a user for the test");
        // The process number keeps test runs that go on side by side from using the same account
        // name.
        const QString user = QStringLiteral("vorn-run-%1").arg(::getpid());
        // An account of this name can remain from a test process that was killed and had the same
        // number. It has to go first, since useradd refuses a name that exists.
        if (::getpwnam(user.toLatin1().constData()))
            QProcess::execute(QStringLiteral("userdel"),
                              {QStringLiteral("--remove"), QStringLiteral("--force"), user});
        QCOMPARE(QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--create-home"), user}), 0);
        // Set right after the account was created, so it is removed on each way out of the
        // function, including the early return of a failed check.
        const auto remove_user = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("userdel"),
                              {QStringLiteral("--remove"), QStringLiteral("--force"), user});
        });
        const passwd* account = ::getpwnam(user.toLatin1().constData());
        QVERIFY(account);
        // getpwnam returns a pointer to storage that a later lookup may overwrite, so the home
        // folder and the user number are copied out at once.
        const QString user_home = QString::fromLocal8Bit(account->pw_dir);
        const uid_t uid = account->pw_uid;

        // One destination for both, open to both as a shared folder is; the same plan otherwise.
        const QString shared = dir->filePath(QStringLiteral("compartido"));
        QVERIFY(QDir().mkpath(shared));
        // QTemporaryDir creates its folder for its owner alone. Without this step the other user
        // could not reach the shared folder inside it, whatever that folder's own mode.
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
        // Open to all with the sticky bit, like /tmp: each user may create entries, but may not
        // remove or rename those of the other.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        const auto plan_for = [&](const QString& home_folder, const QByteArray& text) {
            write_bytes(home_folder + QStringLiteral("/Docs/report.txt"), text);
            BackupPlan plan;
            plan.folders_to_backup = {home_folder + QStringLiteral("/Docs")};
            plan.backup_destination = shared;
            QVERIFY(write_plan_file(home_folder + QStringLiteral("/.vornbackup_config.json"), plan).ok());
        };
        plan_for(home(), "del administrador");
        plan_for(user_home, "del usuario");
        const QString program = user_home + QStringLiteral("/vornbackup");
        // The other user may have no access to the folder the program was built in, so it gets a
        // copy in its own home, with read and execute rights.
        QVERIFY(QFile::copy(QStringLiteral(VORN_PROGRAM), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther));
        // Comes after the files above were written, because root made them all. The colon after
        // the name also sets the group, to the user's login group.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), user + u':', user_home}),
                 0);

        QProcess as_root;
        QProcess as_user;
        // Both programs run at the same time and write to one destination; the waits come after
        // both starts.
        start_scheduled(as_root, home());
        // The other user keeps the record of runs in a home of its own, not in this test's folder.
        QProcessEnvironment user_environment = QProcessEnvironment::systemEnvironment();
        user_environment.remove(QStringLiteral("XDG_STATE_HOME"));
        const QStringList command =
            past_user_switch(user_environment, {program, QStringLiteral("--run-scheduled")});
        as_user.setProcessEnvironment(user_environment);
        // The "--" ends runuser's own options; otherwise it would take "--run-scheduled" for one
        // of them.
        as_user.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), user, QStringLiteral("--")} + command);
        QVERIFY(as_root.waitForFinished(60000));
        QVERIFY(as_user.waitForFinished(60000));
        QCOMPARE(as_root.readAllStandardError(), QByteArray());
        QCOMPARE(as_user.readAllStandardError(), QByteArray());
        QCOMPARE(as_root.exitCode(), 0);
        QCOMPARE(as_user.exitCode(), 0);

        const QStringList folders = QDir(shared).entryList({QStringLiteral("backup_*")}, QDir::Dirs);
        QCOMPARE(folders.size(), 2);
        QStringList texts;
        for (const QString& folder : folders) {
            const QString report = shared + u'/' + folder + QStringLiteral("/Docs/report.txt");
            texts << QString::fromUtf8(read_bytes(report));
            // The snapshot made by the other user must belong to that user, which shows that the
            // program really ran under that account.
            if (texts.last() == QStringLiteral("del usuario"))
                QCOMPARE(QFileInfo(report).ownerId(), uint(uid));
        }
        // Which of the two folders comes first depends on which start took the earlier name, so
        // the texts are sorted before they are compared.
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("del administrador"), QStringLiteral("del usuario")}));
    }

    void records_each_run_as_it_ended_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<RunResult>("result");
        // The word the end line uses for the outcome. It is empty for a killed run, which writes
        // no end line.
        QTest::addColumn<QString>("word");
        QTest::newRow("finished") << "finished" << RunResult::finished << "completada";
        QTest::newRow("failed") << "failed" << RunResult::failed << "fallida";
        QTest::newRow("incomplete plan") << "incomplete" << RunResult::failed << "fallida";
        QTest::newRow("stopped by a signal") << "stopped" << RunResult::stopped << "detenida";
        QTest::newRow("killed") << "killed" << RunResult::not_finished << "";
    }

    void records_each_run_as_it_ended()
    {
        QFETCH(QString, ending);
        QFETCH(RunResult, result);
        QFETCH(QString, word);
        // These two endings need a copy that is surely under way when the signal comes, so they
        // use the plan with the held file. The others end by themselves.
        const bool signalled = ending == QStringLiteral("stopped") || ending == QStringLiteral("killed");
        BackupPlan plan = signalled ? held_source() : two_folders();
        if (ending == QStringLiteral("failed")) {
            plan.backup_destination = dir->filePath(QStringLiteral("destino-es-un-archivo"));
            write_bytes(plan.backup_destination, "no soy una carpeta");
        }
        if (ending == QStringLiteral("incomplete"))
            plan.folders_to_backup.clear();
        QVERIFY(write_plan_file(config(), plan).ok());
        // Optional because a HeldFile is made for the signalled endings alone; "finished",
        // "failed" and "incomplete" run without root.
        std::optional<HeldFile> held;
        if (signalled) {
            held.emplace(QFile::encodeName(held_file()));
            if (!held->problem().isEmpty())
                QSKIP(qPrintable("needs root to hold a file's opening: " + held->problem()));
        }

        // Ten in the morning in Madrid, Monday 21 December 2026.
        QProcess process;
        start_at(process, home(), QStringLiteral("2026-12-21 10:00:00"), scheduled);
        QVERIFY(process.waitForStarted());
        if (signalled) {
            QVERIFY2(held->wait_for_events(), "the copy never reached the held file");
            // Under way, the record says so.
            const RunHistory running = read_record();
            QCOMPARE(running.runs.size(), 1);
            QCOMPARE(running.runs[0].result, RunResult::running);
            const int signal = ending == QStringLiteral("killed") ? SIGKILL : SIGTERM;
            const qint64 program = program_under(process);
            // Checked before kill, as a process number of 0 would send the signal to the test's
            // own process group.
            QVERIFY(program != 0);
            ::kill(static_cast<pid_t>(program), signal);
            if (signal == SIGTERM)
                QVERIFY2(wait_until_signal_taken(program, signal), "the program never looked at the signal");
            held->release();
        }
        QVERIFY(process.waitForFinished(60000));
        // Kept to compare with the reason in the record. section with -2 takes the last line and
        // its newline: the text after the final newline counts as one empty section, so the last
        // full line is the second from the end.
        const QString error = QString::fromUtf8(process.readAllStandardError());

        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 1);
        const RunEntry& run = history.runs[0];
        QCOMPARE(run.result, result);
        QCOMPARE(run.trigger, RunTrigger::scheduled);
        QVERIFY(run.started.isValid());
        // Started at the clock's time, ten in the morning, and the seconds the run took to start.
        QVERIFY2(run.started >= at("2026-12-21T10:00:00+01:00") &&
                     run.started < at("2026-12-21T10:02:00+01:00"),
                 qPrintable(time_text(run.started)));
        // Only a killed run is without an end time; failed and stopped runs close their record
        // line like a finished one.
        QCOMPARE(run.ended.isValid(), ending != QStringLiteral("killed"));
        if (ending == QStringLiteral("finished")) {
            QCOMPARE(run.count, 3u);
            QCOMPARE(run.folder, QDir::toNativeSeparators(only_snapshot(plan.backup_destination)));
            QCOMPARE(run.text, QString());
        } else if (ending != QStringLiteral("killed")) {
            // The record holds the same reason the run printed.
            QCOMPARE(QStringLiteral("Error: ") + run.text + u'\n', error.section(u'\n', -2));
        }
        // A person reads it too: one start line, and one end line naming the outcome in words.
        const QList<QByteArray> lines = read_bytes(record()).trimmed().split('\n');
        // Trimming removes the final newline, so split gives no empty entry and the number of
        // entries is the number of lines: one start line, and one end line unless the run was
        // killed.
        QCOMPARE(lines.size(), ending == QStringLiteral("killed") ? 1 : 2);
        QVERIFY(lines[0].contains("\tinicio\t"));
        if (!word.isEmpty())
            QVERIFY2(lines[1].contains("resultado=" + word.toUtf8()), lines[1].constData());
    }

    void the_record_lives_in_the_users_state_folder()
    {
        // Without the variable the program falls back to .local/state under HOME, the default of
        // the XDG rules. HOME is the test's own folder, so the real user's record is not touched.
        environment->unset("XDG_STATE_HOME");
        QVERIFY(write_plan_file(config(), two_folders()).ok());
        QCOMPARE(run_scheduled(home()).exit_code, 0);
        const QByteArray text = read_bytes(home() + QStringLiteral("/.local/state/vornbackup/runs.log"));
        QVERIFY2(text.contains("resultado=completada"), text.constData());
    }

    // The clock of each start is fixed at ten in the morning in Madrid, Monday 21 December 2026; the plan is
    // due at 08:00, two hours before: the machine was off then.
    void catch_up_copies_a_missed_due_time_once_data()
    {
        QTest::addColumn<QString>("kind");
        // The record as it stands before the start. Whether a copy is made depends on the newest
        // thing it holds: a run or a registration from after 08:00 today means that nothing was
        // missed.
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<bool>("copies");
        const QByteArray days_ago = registration(at("2026-12-18T10:00:00+01:00"));
        QTest::newRow("no record yet") << "daily" << QByteArray() << true;
        QTest::newRow("registered days ago, never ran") << "daily" << days_ago << true;
        QTest::newRow("last ran the day before")
            << "daily" << days_ago + finished_run(at("2026-12-20T10:00:00+01:00"), "r1") << true;
        // Yesterday's run took yesterday's due time, with or without success. Today's 08:00 is
        // still open, so the outcome of the earlier run changes nothing here.
        QTest::newRow("last run failed the day before")
            << "daily" << days_ago + finished_run(at("2026-12-20T10:00:00+01:00"), "r1", "fallida") << true;
        QTest::newRow("ran after the due time")
            << "daily" << days_ago + finished_run(at("2026-12-21T09:00:00+01:00"), "r1") << false;
        QTest::newRow("registered after the due time")
            << "daily" << registration(at("2026-12-21T09:00:00+01:00")) << false;
        // Weekly on Tuesdays puts the last due time at 15 December, 08:00. The registration of 18
        // December is later, and a plan cannot have missed a time from before it was registered.
        QTest::newRow("weekly, due six days ago, registered since") << "weekly" << days_ago << false;
        QTest::newRow("a plan made once") << "once" << QByteArray() << false;
    }

    void catch_up_copies_a_missed_due_time_once()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, earlier);
        QFETCH(bool, copies);
        BackupPlan plan = daily_at_eight();
        // The kind comes from the row by name. An unknown name gives no kind to use, so the rows
        // have to use names that kind_named knows.
        plan.schedule.kind = *kind_named(kind);
        // Weekly on Tuesdays: last due six days ago.
        plan.schedule.day = Weekday(2);
        QVERIFY(write_plan_file(config(), plan).ok());
        if (!earlier.isEmpty())
            write_bytes(record(), earlier);

        const Run first = run_at(home(), QStringLiteral("2026-12-21 10:00:00"), if_missed);

        QCOMPARE(first.exit_code, 0);
        const QString snapshot = only_snapshot(plan.backup_destination);
        if (!copies) {
            QCOMPARE(first.output, QString());
            QCOMPARE(first.error, QString());
            QVERIFY(QDir(plan.backup_destination).isEmpty());
            // A catch-up with nothing to do leaves no trace: no output, no snapshot and no line in
            // the record. "<missing>" is what read_bytes is expected to give for a file that does
            // not exist.
            QCOMPARE(read_bytes(record()), earlier.isEmpty() ? QByteArray("<missing>") : earlier);
            return;
        }
        QVERIFY(!snapshot.isEmpty());
        QCOMPARE(first.output, QStringLiteral("Copia de seguridad completada: 3 archivos en %1\n")
                                   .arg(QDir::toNativeSeparators(snapshot)));
        const RunEntry run = read_record().runs.last();
        QCOMPARE(run.trigger, RunTrigger::catch_up);
        QCOMPARE(run.result, RunResult::finished);
        // The run is recorded for 08:00, the time that was missed, and not for 10:00 when it was
        // made. That entry is what lets the next start see the due time as taken.
        QCOMPARE(run.due, at("2026-12-21T08:00:00+01:00"));

        // Once, not once per start: the next catch-up start finds the due time taken.
        const QByteArray after_first = read_bytes(record());
        const Run second = run_at(home(), QStringLiteral("2026-12-21 10:00:00"), if_missed);
        // The message carries the output and the whole record, since a failure of the second start
        // can seldom be understood from its exit code.
        QVERIFY2(second.exit_code == 0,
                 qPrintable(QStringLiteral("exit %1: %2%3\nrecord:\n%4")
                                .arg(second.exit_code)
                                .arg(second.output, second.error, QString::fromUtf8(read_bytes(record())))));
        QCOMPARE(second.output, QString());
        QCOMPARE(second.error, QString());
        // only_snapshot gives a path only when there is exactly one folder, so equality rules out
        // a second snapshot as well as a replaced one.
        QCOMPARE(only_snapshot(plan.backup_destination), snapshot);
        QCOMPARE(read_bytes(record()), after_first);
    }

    // A start by the scheduler copies its due time once: within three hours of it, a second start for a
    // due time that a start by the scheduler took (its run began at or after it) declines; a copy at once
    // takes no due time. The plan is due daily at 08:00; each start's clock is fixed in Madrid on Monday
    // 21 December 2026.
    void a_scheduled_start_copies_its_due_time_once_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<bool>("copies");
        const QByteArray days_ago = registered_days_before();
        // A start line without an end, as a copy under way leaves it. It must take the due time
        // like a finished run does, or a second start would copy beside it.
        const QByteArray started_at_eight =
            record_line(at("2026-12-21T08:00:00+01:00"), QStringLiteral("inicio"),
                        {QStringLiteral("id=r2"), QStringLiteral("modo=programada")});
        QTest::newRow("two hours after the plan's own copy")
            << "2026-12-21 10:00:00" << days_ago + finished_run(at("2026-12-21T08:00:00+01:00"), "r2")
            << false;
        QTest::newRow("while the plan's own copy is under way")
            << "2026-12-21 10:00:00" << days_ago + started_at_eight << false;
        // The catch-up's run at 09:00 came after the due time, so it took it. "al-momento" in the
        // next row marks a copy a person asked for, which leaves the due time open even though it
        // ran at 08:30.
        QTest::newRow("after the catch-up's copy")
            << "2026-12-21 10:00:00"
            << days_ago + finished_run(at("2026-12-21T09:00:00+01:00"), "r2", "completada", "recuperada")
            << false;
        QTest::newRow("after a copy at once")
            << "2026-12-21 10:00:00"
            << days_ago + finished_run(at("2026-12-21T08:30:00+01:00"), "r2", "completada", "al-momento")
            << true;
        // 11:30 is three and a half hours after 08:00, outside the three hours in which a repeated
        // start declines. The same record at 10:00, two hours after, gives the opposite answer in
        // the first row.
        QTest::newRow("three hours and a half after the plan's own copy")
            << "2026-12-21 11:30:00" << days_ago + finished_run(at("2026-12-21T08:00:00+01:00"), "r2")
            << true;
        QTest::newRow("after the day before's copy")
            << "2026-12-21 10:00:00" << days_ago + finished_run(at("2026-12-20T08:00:00+01:00"), "r1")
            << true;
    }

    void a_scheduled_start_copies_its_due_time_once()
    {
        QFETCH(QString, now);
        QFETCH(QByteArray, earlier);
        QFETCH(bool, copies);
        const BackupPlan plan = daily_at_eight();
        QVERIFY(write_plan_file(config(), plan).ok());
        write_bytes(record(), earlier);

        const Run run = run_at(home(), now, scheduled);

        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.error, QString());
        const QString snapshot = only_snapshot(plan.backup_destination);
        if (!copies) {
            // Unlike the catch-up, which stays silent, the plan's own start says why it makes no
            // copy. It still ends with 0 and adds nothing to the record.
            QCOMPARE(run.output,
                     QStringLiteral(
                         "La copia programada de las 08:00 ya se hizo o está en curso; no se repite.\n"));
            QVERIFY(snapshot.isEmpty());
            QCOMPARE(read_bytes(record()), earlier);
            return;
        }
        QVERIFY2(!snapshot.isEmpty(), qPrintable(run.output));
        QCOMPARE(run.output,
                 QStringLiteral("Copia de seguridad completada: 3 archivos en %1\n").arg(snapshot));
        const RunEntry last = read_record().runs.last();
        QCOMPARE(last.trigger, RunTrigger::scheduled);
        // Holds for the start at 11:30 too: the run is recorded for the last due time, not for its
        // own start time.
        QCOMPARE(last.due, at("2026-12-21T08:00:00+01:00"));
    }

    void plan_line_and_catch_up_line_at_once_make_one_snapshot_data()
    {
        QTest::addColumn<QString>("now");
        // Whether the copy must be the plan's own start's. The second row leaves the winner open
        // and checks only that there is one copy.
        QTest::addColumn<bool>("own_start_copies");
        // The plan is due daily at 08:00 (Madrid, Monday 21 December 2026).
        // Cron starts the plan's own line and the hourly catch-up line together at the plan's minute.
        QTest::newRow("due this minute") << "2026-12-21 08:00:00" << true;
        // The plan's line came late (the machine woke up): the two race for the due time.
        QTest::newRow("due an hour ago") << "2026-12-21 09:00:00" << false;
    }

    void plan_line_and_catch_up_line_at_once_make_one_snapshot()
    {
        QFETCH(QString, now);
        QFETCH(bool, own_start_copies);
        const BackupPlan plan = daily_at_eight();
        QVERIFY(write_plan_file(config(), plan).ok());
        // Gathers which start made the copy in each round. On time the set must hold the scheduled
        // start and nothing else; one round won by the catch-up would add a second member and fail
        // the comparison.
        QSet<RunTrigger> winners;
        // The outcome depends on timing, so one round proves little. Each round begins with an
        // empty destination and the same record, as a copy left from the round before would
        // already have taken the due time.
        for (int round = 0; round < 5; ++round) {
            QVERIFY(QDir(plan.backup_destination).removeRecursively());
            QVERIFY(QDir().mkpath(plan.backup_destination));
            // Overwrites the whole record with a registration two days back: the 08:00 of this day
            // is due, and no run has taken it.
            write_bytes(record(), registration(at("2026-12-19T10:00:00+01:00")));

            QProcess own;
            QProcess catch_up;
            start_at(own, home(), now, scheduled);
            start_at(catch_up, home(), now, if_missed);
            QVERIFY(own.waitForFinished(60000));
            QVERIFY(catch_up.waitForFinished(60000));

            QCOMPARE(own.exitCode(), 0);
            QCOMPARE(catch_up.exitCode(), 0);
            // Counts folders of any name, so a folder left by the losing start would show even if
            // it were not called "backup_".
            QCOMPARE(QDir(plan.backup_destination).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
            const RunHistory history = read_record();
            // The losing start must not write a start line either; the one entry in the record is
            // the winner's.
            QCOMPARE(history.runs.size(), 1);
            QCOMPARE(history.runs[0].result, RunResult::finished);
            winners.insert(history.runs[0].trigger);
        }
        // On time the copy is always the plan's own start's; late, either may make it.
        if (own_start_copies)
            QCOMPARE(winners, QSet<RunTrigger>{RunTrigger::scheduled});
    }

    void unknown_command_lines_print_the_usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        // "--if-missed" has a meaning only after "--run-scheduled", so it is refused when it
        // stands alone.
        QTest::newRow("catch-up word alone") << QStringList{"--if-missed"};
        QTest::newRow("scheduled start with an unknown word") << QStringList{"--run-scheduled", "--bogus"};
        QTest::newRow("one word too many") << QStringList{"--run-scheduled", "--if-missed", "x"};
        QTest::newRow("status with a word") << QStringList{"--status", "--verbose"};
        QTest::newRow("a plain word") << QStringList{"copia"};
    }

    void unknown_command_lines_print_the_usage()
    {
        QFETCH(QStringList, arguments);
        // A complete plan is saved, so a start that overlooked the bad word would make a copy and
        // end with 0.
        QVERIFY(write_plan_file(config(), two_folders()).ok());

        const Run run = run_scheduled(home(), arguments);

        // A code of its own: 1 stands for a run or a status that is not well, 2 for a command line
        // that was not understood.
        QCOMPARE(run.exit_code, 2);
        QCOMPARE(run.output, QString());
        QVERIFY2(run.error.startsWith(QStringLiteral("vornbackup: no se reconoce: ") + arguments.join(u' ')),
                 qPrintable(run.error));
        QVERIFY(run.error.contains(QStringLiteral("Uso: vornbackup [--run-scheduled [--if-missed]")));
        // No record file means that the arguments were refused before a run began.
        QVERIFY(!QFileInfo::exists(record()));
    }

    // The clock is fixed at ten in the morning in Madrid, Monday 21 December 2026, for a daily plan due at
    // 08:00.
    void status_answers_for_monitoring_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        // 0 when all is well and 1 when a person should look, so a monitoring tool needs no more
        // than the exit code.
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("shown");
        const QByteArray days_ago = registration(at("2026-12-18T10:00:00+01:00"));
        QTest::newRow("never ran") << QByteArray() << 1 << "Sin copias registradas.";
        QTest::newRow("ran after the due time")
            << days_ago + finished_run(at("2026-12-21T09:00:00+01:00"), "r1") << 0 << "completada";
        QTest::newRow("last run failed")
            << days_ago + finished_run(at("2026-12-21T09:00:00+01:00"), "r1", "fallida") << 1 << "fallida";
        // From 18 December, 10:00, to 21 December, 10:00, are exactly three days. The registration
        // lies before the copy, so the gap counts from the copy.
        QTest::newRow("last copy three days ago") << registration(at("2026-12-12T10:00:00+01:00")) +
                                                         finished_run(at("2026-12-18T10:00:00+01:00"), "r1")
                                                  << 1 << "Estado: Sin copias desde hace 3 días";
    }

    void status_answers_for_monitoring()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(int, exit_code);
        QFETCH(QString, shown);
        const BackupPlan plan = daily_at_eight();
        QVERIFY(write_plan_file(config(), plan).ok());
        if (!earlier.isEmpty())
            write_bytes(record(), earlier);
        // Without these lines the status would complain that the plan is not registered, and the
        // rows are about the record of runs.
        write_bytes(tools() + QStringLiteral("/crontab.table"), table_with(plan));

        const Run run = run_at(home(), QStringLiteral("2026-12-21 10:00:00"), {QStringLiteral("--status")});

        QCOMPARE(run.exit_code, exit_code);
        QCOMPARE(run.error, QString());
        // A plan that is not well says why on the first line; the plan comes next.
        QVERIFY2(run.output.section(u'\n', exit_code == 0 ? 0 : 1)
                     .startsWith(QStringLiteral("Plan: diaria a las 08:00")),
                 qPrintable(run.output));
        QVERIFY2(run.output.contains(shown), qPrintable(run.output));
    }

    // The clock of each start below is fixed: Monday 21 December 2026, ten in the morning in Madrid
    // (+01:00), for a daily plan due at 08:00, registered three days before.
    BackupPlan daily_at_eight()
    {
        // Keeps the daily schedule, the sources and the destination, and moves the time from 09:05
        // to 08:00.
        BackupPlan plan = two_folders();
        plan.schedule.time = QTime(8, 0);
        return plan;
    }

    // Static because the _data slots call it, and no temporary folder exists when they run.
    static QByteArray registered_days_before() { return registration(at("2026-12-18T12:00:00+01:00")); }

    void status_says_what_is_wrong_on_its_first_line_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("cron");
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("first"); // the first line, or its start when it ends in "..."
        QTest::addColumn<bool>("next");     // whether a next copy is told
        // A record with nothing to complain about: the due times of yesterday and today were both
        // taken. In the rows that use it alone, the complaint comes from the settings or the cron
        // table.
        const QByteArray ran_at_eight = registered_days_before() +
                                        finished_run(at("2026-12-20T08:00:00+01:00"), "r1") +
                                        finished_run(at("2026-12-21T08:00:00+01:00"), "r2");
        const QString unregistered =
            QStringLiteral("El plan no está programado en el sistema: ábrelo en el asistente y confírmalo.");
        QTest::newRow("no settings file")
            << "none"
            << "registered" << ran_at_eight << 1 << "No hay ningún plan guardado." << false;
        QTest::newRow("settings file that is not JSON")
            << "not JSON"
            << "registered" << ran_at_eight << 1
            << "Error al cargar configuración: el archivo no es JSON válido: ..." << false;
        QTest::newRow("a folder at the settings path")
            << "folder"
            << "registered" << ran_at_eight << 1 << "Error al cargar configuración: no se pudo leer ..."
            << false;
        QTest::newRow("a plan without folders")
            << "incomplete"
            << "registered" << ran_at_eight << 1
            << "Configuración incompleta para realizar la copia de seguridad." << false;
        QTest::newRow("no cron table") << "plan"
                                       << "none" << ran_at_eight << 1 << unregistered << false;
        // The user's line names the program and looks like a schedule, but it is a comment in the
        // table. It must not pass for the program's own line.
        QTest::newRow("only the user's lines, one naming the program")
            << "plan"
            << "user lines" << ran_at_eight << 1 << unregistered << false;
        QTest::newRow("the program's line for another time")
            << "plan"
            << "other time" << ran_at_eight << 1 << unregistered << false;
        // A crontab that fails is told apart from an empty table: the status cannot know whether
        // the plan is registered and passes on what crontab said.
        QTest::newRow("the cron table cannot be read")
            << "plan"
            << "fails" << ran_at_eight << 1
            << "No se pudo saber si el plan está programado en el sistema: crontab: Permission denied"
            << false;
        QTest::newRow("registered, never ran")
            << "plan"
            << "registered" << registered_days_before() << 1 << "Aún no se ha hecho ninguna copia." << true;
        QTest::newRow("registered, ran at eight")
            << "plan"
            << "registered" << ran_at_eight << 0 << "Plan: diaria a las 08:00; 2 carpeta(s) a ..." << true;
        // A plan made once has no cron line, so the missing table is no complaint here. There is
        // no next copy to tell either.
        QTest::newRow("a plan made once that ran")
            << "once"
            << "none" << ran_at_eight << 0 << "Plan: una sola vez; 2 carpeta(s) a ..." << false;
        // The last run is dated far after the clock's time. It cannot count as a recent copy, so
        // the status warns about it, yet the plan is registered and the next copy is still told.
        QTest::newRow("ran at eight, then with the clock in 2099")
            << "plan"
            << "registered" << ran_at_eight + finished_run(at("2099-01-01T03:00:00+01:00"), "r2099") << 1
            << "La última copia se hizo con el reloj adelantado (fechada el 01/01/2099 a las 03:00)" << true;
    }

    void status_says_what_is_wrong_on_its_first_line()
    {
        QFETCH(QString, settings);
        QFETCH(QString, cron);
        QFETCH(QByteArray, earlier);
        QFETCH(int, exit_code);
        QFETCH(QString, first);
        QFETCH(bool, next);
        BackupPlan plan = daily_at_eight();
        if (settings == "plan" || settings == "incomplete" || settings == "once") {
            // Changes go into a separate copy, because the cron table below is built from `plan`.
            // That keeps "registered" meaning the daily plan at 08:00, whatever was saved.
            BackupPlan saved = plan;
            if (settings == "incomplete")
                saved.folders_to_backup.clear();
            if (settings == "once")
                saved.schedule = {.kind = ScheduleKind::once, .time = std::nullopt};
            QVERIFY(write_plan_file(config(), saved).ok());
        } else if (settings == "not JSON") {
            write_bytes(config(), "{esto no es JSON");
        } else if (settings == "folder") {
            QVERIFY(QDir().mkpath(config()));
        }
        const QString table = tools() + QStringLiteral("/crontab.table");
        if (cron == "registered")
            write_bytes(table, table_with(plan));
        if (cron == "user lines")
            write_bytes(table, "MAILTO=ana\n# vornbackup: 0 8 * * * cada mañana\n");
        // The table holds valid lines of the program for 03:00 while the saved plan says 08:00:
        // the program's lines count as a registration only when their time fits.
        if (cron == "other time") {
            BackupPlan at_three = plan;
            at_three.schedule.time = QTime(3, 0);
            write_bytes(table, table_with(at_three));
        }
        if (cron == "fails") {
            // These files are the fake crontab's answer to a listing: its exit status and the text
            // for its standard error. The value "none" matches no branch here, so no table is
            // written.
            write_bytes(tools() + QStringLiteral("/crontab-l.status"), "1");
            write_bytes(tools() + QStringLiteral("/crontab-l.stderr"), "crontab: Permission denied\n");
        }
        write_bytes(record(), earlier);

        const Run run = run_at(home(), QStringLiteral("2026-12-21 10:00:00"), {QStringLiteral("--status")});

        QCOMPARE(run.exit_code, exit_code);
        QCOMPARE(run.error, QString());
        const QString first_line = run.output.section(u'\n', 0, 0);
        // A row that ends in "..." gives the start of the line, and chopped(3) removes the dots
        // before the comparison. Such rows end in a path or a parser's message that differs
        // between systems.
        QVERIFY2(first.endsWith("...") ? first_line.startsWith(first.chopped(3)) : first_line == first,
                 qPrintable(run.output));
        // Compares two truth values, so the line about the next copy must be there when the row
        // says so and missing otherwise. It is ten in the morning and today's 08:00 has passed,
        // hence "mañana".
        QCOMPARE(run.output.contains(QStringLiteral("\nPróxima copia: mañana a las 08:00\n")), next);
        // Only a plan that was read is described.
        QCOMPARE(run.output.contains(QStringLiteral("Plan: ")),
                 settings != "none" && settings != "not JSON" && settings != "folder");
    }

    void a_run_from_the_future_takes_no_due_time_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<bool>("catch_up");
        QTest::addColumn<QString>("due"); // the due time the new run is recorded for, empty for no run
        // Registered, and yesterday's due time taken. Today's 08:00 is open in each row unless a
        // line added to this takes it.
        const QByteArray before =
            registered_days_before() + finished_run(at("2026-12-20T08:00:00+01:00"), "r1");
        const QByteArray in_2099 = before + finished_run(at("2099-01-01T03:00:00+01:00"), "r2099");
        // Dated a day after most starts below, as if the clock had been ahead for one run. A rule
        // that looked only for a run at or after the due time would count it for today and skip
        // the copy.
        const QByteArray a_day_ahead = before + finished_run(at("2026-12-22T08:00:00+01:00"), "ahead");
        QTest::newRow("the plan's start after a copy dated 2099")
            << "2026-12-21 08:00:30" << in_2099 << false << "2026-12-21T08:00:00+01:00";
        QTest::newRow("the catch-up after a copy dated 2099")
            << "2026-12-21 10:00:00" << in_2099 << true << "2026-12-21T08:00:00+01:00";
        QTest::newRow("the catch-up after a copy a day ahead")
            << "2026-12-21 10:00:00" << a_day_ahead << true << "2026-12-21T08:00:00+01:00";
        // A day later the copy's own time has come, but a line written after it has an earlier time.
        QTest::newRow("the plan's start a day after a copy a day ahead")
            << "2026-12-22 08:00:30" << a_day_ahead + registration(at("2026-12-21T09:00:00+01:00")) << false
            << "2026-12-22T08:00:00+01:00";
        // The contrast to the rows above: here the run at 08:00 lies in the past and is real, so a
        // start 30 seconds after the due time declines.
        QTest::newRow("the plan's start after its own copy")
            << "2026-12-21 08:00:30" << before + finished_run(at("2026-12-21T08:00:00+01:00"), "r2") << false
            << "";
        QTest::newRow("the catch-up after the plan's own copy")
            << "2026-12-21 10:00:00" << before + finished_run(at("2026-12-21T08:00:00+01:00"), "r2") << true
            << "";
    }

    void a_run_from_the_future_takes_no_due_time()
    {
        QFETCH(QString, now);
        QFETCH(QByteArray, earlier);
        QFETCH(bool, catch_up);
        QFETCH(QString, due);
        const BackupPlan plan = daily_at_eight();
        QVERIFY(write_plan_file(config(), plan).ok());
        write_bytes(record(), earlier);

        const Run run = run_at(home(), now, catch_up ? if_missed : scheduled);

        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.error, QString());
        const QString snapshot = only_snapshot(plan.backup_destination);
        // No due time expected means no snapshot and an unchanged record. Standard output is not
        // compared here, because the plan's own start gives its reason there and the catch-up does
        // not.
        if (due.isEmpty()) {
            QVERIFY(snapshot.isEmpty());
            QCOMPARE(read_bytes(record()), earlier);
            return;
        }
        QVERIFY2(!snapshot.isEmpty(), qPrintable(run.output));
        QCOMPARE(run.output,
                 QStringLiteral("Copia de seguridad completada: 3 archivos en %1\n").arg(snapshot));
        const RunEntry last = read_record().runs.last();
        QCOMPARE(last.trigger, catch_up ? RunTrigger::catch_up : RunTrigger::scheduled);
        QCOMPARE(last.result, RunResult::finished);
        QCOMPARE(last.due, at(due.toLatin1().constData()));
    }

    void catch_up_on_a_change_of_clocks_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("due"); // as the record's line writes it
        // In Madrid, 29 March 2026 goes from 02:00 to 03:00 and 25 October 2026 from 03:00 back to 02:00.
        QTest::newRow("02:30 does not exist: due at 03:00")
            << "2026-03-29 05:00:00"
            << registration(at("2026-03-26T12:00:00+01:00")) +
                   finished_run(at("2026-03-28T02:30:00+01:00"), "r1")
            << QByteArray("2026-03-29T03:00:00+02:00");
        // 02:30 comes first at +02:00 and an hour later again at +01:00. The first one is the due
        // time, and the row tells them apart by the offset.
        QTest::newRow("02:30 comes twice: due at the first")
            << "2026-10-25 03:30:00"
            << registration(at("2026-10-22T12:00:00+02:00")) +
                   finished_run(at("2026-10-24T02:30:00+02:00"), "r1")
            << QByteArray("2026-10-25T02:30:00+02:00");
    }

    void catch_up_on_a_change_of_clocks()
    {
        QFETCH(QString, now);
        QFETCH(QByteArray, earlier);
        // Compared as text and not as a time: 03:00 at +02:00 and 02:00 at +01:00 are the same
        // moment, and the record must show the first form.
        QFETCH(QByteArray, due);
        BackupPlan plan = two_folders();
        plan.schedule.time = QTime(2, 30);
        QVERIFY(write_plan_file(config(), plan).ok());
        write_bytes(record(), earlier);

        // The machine was off at the plan's time; the hourly catch-up comes at five.
        const Run run = run_at(home(), now, if_missed);

        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.error, QString());
        const QString snapshot = only_snapshot(plan.backup_destination);
        QVERIFY2(!snapshot.isEmpty(), "the missed due time was not caught up");
        QCOMPARE(run.output,
                 QStringLiteral("Copia de seguridad completada: 3 archivos en %1\n").arg(snapshot));
        const QList<QByteArray> lines = read_bytes(record()).split('\n');
        // The new run's start line. The file ends in a newline, so the last entry after split is
        // empty, the one before it is the end line and the third from the end is the start line.
        // With the three earlier lines and two new ones, split gives 6 entries and index 3 is
        // taken.
        const QByteArray start = lines.value(lines.size() - 3);
        QVERIFY2(start.contains("\tinicio\t") && start.contains("\tmodo=recuperada\t") &&
                     start.endsWith("\tprevisto=" + due),
                 start.constData());
    }

    void state_files_that_are_no_regular_file_data()
    {
        QTest::addColumn<QString>("name"); // in the state folder
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("copies");
        QTest::addColumn<QString>("line"); // of standard error, or the first of standard output for --status
        const QStringList status = {QStringLiteral("--status")};
        // The state folder does not exist yet while the rows are made, so its place stays open:
        // arg with "%1" as the first value puts the mark back, and the test fills it in with the
        // real path. The three values go in at once, so that mark is not replaced by the next one.
        const QString unreadable =
            QStringLiteral("No se pudo leer el registro de copias %1/%2: no es un archivo "
                           "normal, sino %3");
        const QString unlockable =
            QStringLiteral("No se pudo bloquear el registro de copias %1/lock: no es un "
                           "archivo normal, sino una tubería (FIFO)");
        const QString fifo = QStringLiteral("una tubería (FIFO)");
        // The plan's own start copies even when the record cannot be read, and reports the problem
        // beside it. The catch-up in the next row declines with 1: without the record it cannot
        // tell whether a due time was missed.
        QTest::newRow("FIFO at runs.log, the plan's start")
            << "runs.log"
            << "fifo" << scheduled << 0 << true << unreadable.arg("%1", "runs.log", fifo);
        QTest::newRow("FIFO at runs.log, the catch-up")
            << "runs.log"
            << "fifo" << if_missed << 1 << false << unreadable.arg("%1", "runs.log", fifo);
        QTest::newRow("FIFO at runs.log, the status")
            << "runs.log"
            << "fifo" << status << 1 << false << unreadable.arg("%1", "runs.log", fifo);
        QTest::newRow("FIFO at runs.log.1, the catch-up")
            << "runs.log.1"
            << "fifo" << if_missed << 1 << false << unreadable.arg("%1", "runs.log.1", fifo);
        QTest::newRow("FIFO at runs.log.1, the status")
            << "runs.log.1"
            << "fifo" << status << 1 << false << unreadable.arg("%1", "runs.log.1", fifo);
        QTest::newRow("folder at runs.log, the plan's start")
            << "runs.log"
            << "folder" << scheduled << 0 << true
            << unreadable.arg("%1", "runs.log", QStringLiteral("una carpeta"));
        QTest::newRow("/dev/zero at runs.log, the status")
            << "runs.log"
            << "zero" << status << 1 << false
            << unreadable.arg("%1", "runs.log", QStringLiteral("un dispositivo"));
        // The same split holds when the record cannot be locked: the plan's own start copies and
        // complains, the catch-up only complains.
        QTest::newRow("FIFO at the record's lock, the plan's start")
            << "lock"
            << "fifo" << scheduled << 0 << true << unlockable;
        QTest::newRow("FIFO at the record's lock, the catch-up")
            << "lock"
            << "fifo" << if_missed << 1 << false << unlockable;
        // The record itself is fine here, but the lock of run r9 is a folder. Run r9 then counts
        // as not finished, and the status says so instead of failing on the lock.
        QTest::newRow("folder at a run's lock, the status")
            << "run-r9.lock"
            << "folder" << status << 1 << false << "La última copia no terminó (hoy a las 08:00)";
    }

    void state_files_that_are_no_regular_file()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(bool, copies);
        QFETCH(QString, line);
        const BackupPlan plan = daily_at_eight();
        QVERIFY(write_plan_file(config(), plan).ok());
        write_bytes(tools() + QStringLiteral("/crontab.table"), table_with(plan));
        // Due at eight and not copied since; or, for the run's lock, run r9 started at eight and has no end.
        QVERIFY(QDir().mkpath(state()));
        QByteArray earlier = registered_days_before() + finished_run(at("2026-12-20T08:00:00+01:00"), "r1");
        // Adds a start line without an end, the run whose lock the row replaces with a folder. Its
        // id r9 has to match the file name "run-r9.lock".
        if (name.startsWith(QStringLiteral("run-")))
            earlier += record_line(at("2026-12-21T08:00:00+01:00"), QStringLiteral("inicio"),
                                   {QStringLiteral("id=r9"), QStringLiteral("modo=programada")});
        // For the row's own path to be free, the record is not written when runs.log is what gets
        // replaced. In the other rows it is there and readable, so the fault lies with the one
        // replaced file.
        if (name != QStringLiteral("runs.log"))
            write_bytes(record(), earlier);
        const QByteArray path = QFile::encodeName(state() + u'/' + name);
        if (kind == QStringLiteral("fifo"))
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == QStringLiteral("zero"))
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        else
            QVERIFY(QDir().mkdir(QFile::decodeName(path)));

        const Run run = run_at(home(), QStringLiteral("2026-12-21 10:00:00"), arguments);

        // The default exit code of -1 shows a start that waited on the FIFO until the limit, or
        // one that died by a signal.
        QVERIFY2(run.exit_code >= 0, "the start hangs, or was killed");
        QCOMPARE(run.exit_code, exit_code);
        QCOMPARE(!only_snapshot(plan.backup_destination).isEmpty(), copies);
        // Fills in the state folder where the row left its mark; the row about the run's lock has
        // none and is taken as it is.
        const QString expected = line.contains(QStringLiteral("%1")) ? line.arg(state()) : line;
        if (arguments == QStringList{QStringLiteral("--status")}) {
            QCOMPARE(run.output.section(u'\n', 0, 0), expected);
            QCOMPARE(run.error, QString());
        } else {
            // The plan's own start may have more to say, since it also tries to write to the same
            // record, so the expected line only has to be among the others. A start that makes no
            // copy must print this line and nothing else.
            QVERIFY2(run.error.split(u'\n').contains(expected), qPrintable(run.error));
            if (!copies)
                QCOMPARE(run.error, expected + u'\n');
        }
    }
};

// Creates a QCoreApplication and no graphical one, so the tests need no display. The .moc file is
// included because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestScheduledRun)
#include "test_scheduled_run.moc"
