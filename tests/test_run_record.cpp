// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock.h"
#include "runs/run_record.h"
#include "tests/support/clock_fields.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A whole run, start to end, through the record's own functions.
QString one_run(RunResult result, quint64 count, const QString& folder, const QString& text)
{
    // The ticket returned here ties both lines together: it carries the id, and its alive lock
    // marks the run as under way until the end is recorded.
    RunTicket ticket = record_start(RecordLock(), RunTrigger::scheduled);
    record_end(ticket, result, count, folder, text);
    return ticket.id;
}

/// A record line written at `time` (the record's own form), of `kind`, with `fields`.
QByteArray line_at(const char* time, const char* kind, const QByteArray& fields)
{
    // A record line is tab-separated and ended by a newline: time, kind, then key=value fields,
    // themselves parted by tabs.
    return QByteArray(time) + '\t' + kind + '\t' + fields + '\n';
}

/// The two lines of a finished run `id` that started at `time` and ended at `end`.
QByteArray run_lines(const char* id, const char* time, const char* end)
{
    // Both lines carry the id and the mode, and the end line repeats the start time in its inicio
    // field.
    const QByteArray fields = QByteArray("id=") + id + "\tmodo=programada";
    return line_at(time, "inicio", fields) +
           line_at(end, "fin",
                   fields + "\tinicio=" + time + "\tresultado=completada\tarchivos=1\tcarpeta=/x\ttexto=");
}

} // namespace

// Each slot gets an empty state folder of its own through XDG_STATE_HOME, so record_path() never
// reaches a real record. Some slots write through the record's functions and read the file back;
// others hand parse_record lines made by line_at and run_lines, which lets them choose the times
// freely.
class TestRunRecord : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init can make a new folder for each slot; destroying it deletes the
    // folder and the record in it.
    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir->path()));
    }

    void cleanup()
    {
        qunsetenv("XDG_STATE_HOME");
        dir.reset();
    }

    void values_read_back_unchanged()
    {
        // The values hold the very signs the format uses: a tab, a newline, an equals sign and
        // backslashes. The backslash before the n is a real one, so it must not come back as a
        // newline.
        const QString folder = QStringLiteral("/media/copias\t2026\\n/backup_20261221_030000\nñ");
        const QString text = QStringLiteral("a=b\r\nc\\");
        const QString id = one_run(RunResult::failed, 12, folder, text);

        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 1);
        QCOMPARE(history.runs[0].id, id);
        QCOMPARE(history.runs[0].result, RunResult::failed);
        QCOMPARE(history.runs[0].count, 12u);
        QCOMPARE(history.runs[0].folder, folder);
        QCOMPARE(history.runs[0].text, text);
        // Two lines, whatever the values hold.
        QCOMPARE(read_bytes(record_path()).count('\n'), 2);
    }

    void a_line_cut_short_is_passed_over()
    {
        const QString before = one_run(RunResult::finished, 3, QStringLiteral("/x"), QString());
        // What a crash in the middle of a line leaves.
        append_bytes(record_path(), "2026-12-21T03:00:00Z\tinicio\tid=17");
        // The cut line has no newline and no complete fields; it must neither count as a run nor
        // spoil the one before it.
        QCOMPARE(read_record().runs.size(), 1);

        // The next run is written after the torn piece, so its start must not run together with it
        // and be lost.
        const QString after = one_run(RunResult::finished, 4, QStringLiteral("/y"), QString());

        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 2);
        QCOMPARE(history.runs[0].id, before);
        QCOMPARE(history.runs[1].id, after);
        QCOMPARE(history.runs[1].count, 4u);
    }

    void a_run_under_way_and_a_killed_run()
    {
        RunTicket ticket = record_start(RecordLock(), RunTrigger::catch_up);
        // value(0) gives a default entry when the list is empty, so a missing run fails the
        // comparison instead of reading past the end.
        QCOMPARE(read_record().runs.value(0).result, RunResult::running);

        // The system drops the run's lock when its process dies, with no end line written.
        ticket.alive.release();

        // Nothing in the file has changed since the last reading; only the released lock turns
        // running into not_finished.
        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 1);
        QCOMPARE(history.runs[0].result, RunResult::not_finished);
        QCOMPARE(history.runs[0].trigger, RunTrigger::catch_up);
        QVERIFY(!history.runs[0].ended.isValid());
        // Its lock file is cleared away, and the run still reads as not finished.
        QCOMPARE(QDir(state_folder()).entryList({QStringLiteral("run-*.lock")}, QDir::Files), QStringList());
        // The second reading finds no lock file at all, so its absence has to mean the same as a
        // lock that nobody holds.
        QCOMPARE(read_record().runs.value(0).result, RunResult::not_finished);
    }

    void the_record_keeps_the_last_few_hundred_runs()
    {
        QString last;
        // Far more runs than the record may keep, so that older lines have to be dropped along the
        // way.
        for (int run = 0; run < 1000; ++run)
            last = one_run(RunResult::finished, quint64(run),
                           QStringLiteral("/media/copias/backup_%1").arg(run), QString());

        // The record is kept in two files, the current one and the one with .1 added. Together
        // they may take 2 * 128 * 1024 = 262144 bytes.
        const qint64 size = QFileInfo(record_path()).size() + QFileInfo(record_path() + ".1").size();
        QVERIFY2(size <= 2 * 128 * 1024, qPrintable(QString::number(size)));
        const RunHistory history = read_record();
        // The lower bound guards the other side: keeping the size down must not throw away too
        // much history.
        QVERIFY2(history.runs.size() >= 300, qPrintable(QString::number(history.runs.size())));
        QCOMPARE(history.runs.last().id, last);
        QCOMPARE(history.runs.last().count, 999u);
        // A run whose end line was lost while older lines were dropped would read as not finished
        // here.
        for (const RunEntry& run : history.runs)
            QCOMPARE(run.result, RunResult::finished);
    }

    void times_read_back_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QDateTime>("instant");
        // The rows with offsets name this same instant: 04:00 less one hour is 03:00, and 21:30 on
        // the 20th plus five and a half hours is 03:00 on the 21st.
        const QDateTime three_utc(QDate(2026, 12, 21), QTime(3, 0), Qt::UTC);
        QTest::newRow("UTC") << QByteArray("2026-12-21T03:00:00Z") << three_utc;
        QTest::newRow("east of UTC") << QByteArray("2026-12-21T04:00:00+01:00") << three_utc;
        QTest::newRow("west of UTC, half hours") << QByteArray("2026-12-20T21:30:00-05:30") << three_utc;
        QTest::newRow("leap day") << QByteArray("2028-02-29T23:59:59Z")
                                  << QDateTime(QDate(2028, 2, 29), QTime(23, 59, 59), Qt::UTC);
        // An invalid QDateTime as the expected value means that the time must be refused, not
        // guessed at; the same goes for the two rows after it.
        QTest::newRow("no zone") << QByteArray("2026-12-21T03:00:00") << QDateTime();
        QTest::newRow("a blank for the T") << QByteArray("2026-12-21 03:00:00Z") << QDateTime();
        QTest::newRow("month 13") << QByteArray("2026-13-21T03:00:00Z") << QDateTime();
    }

    void times_read_back()
    {
        QFETCH(QByteArray, written);
        QFETCH(QDateTime, instant);
        const RunHistory history = parse_record(written + "\tregistro\tplan=diaria\n");
        // Validity is compared first, so a refused time has to leave registered invalid and not at
        // some default date.
        QCOMPARE(history.registered.isValid(), instant.isValid());
        if (instant.isValid())
            QCOMPARE(history.registered.toSecsSinceEpoch(), instant.toSecsSinceEpoch());
    }

    // Whatever stands at the record's path, reading it answers at once.
    void the_record_is_read_only_from_regular_files_data()
    {
        // Each kind is one thing placed at the path. A reason stands for an error that must be
        // reported; an empty one for a quiet reading.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty when the record reads
        QTest::addColumn<int>("runs");
        QTest::newRow("FIFO") << "fifo"
                              << "no es un archivo normal, sino una tubería (FIFO)" << 0;
        QTest::newRow("folder") << "folder"
                                << "no es un archivo normal, sino una carpeta" << 0;
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "no es un archivo normal, sino un dispositivo" << 0;
        // A link whose target does not exist counts as having no record yet, so there is neither
        // an error nor a run.
        QTest::newRow("dangling link, as no record") << "dangling"
                                                     << "" << 0;
        // Only its last whole lines are read, however large it is.
        QTest::newRow("64 GiB, sparse, a run at its end") << "large"
                                                          << "" << 1;
    }

    void the_record_is_read_only_from_regular_files()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(int, runs);
        // On a fresh folder nothing has been recorded yet, so the state folder must be made before
        // something can be placed in it.
        QVERIFY(QDir().mkpath(state_folder()));
        const QByteArray path = QFile::encodeName(record_path());
        // Opening a FIFO to read normally blocks until a writer comes, and /dev/zero never ends,
        // so a plain read of the path could hang on either one.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(record_path()));
        else if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        else if (kind == "dangling")
            QCOMPARE(::symlink("/nowhere/runs.log", path.constData()), 0);
        else {
            const QByteArray lines = run_lines("r1", "2026-12-21T03:00:00Z", "2026-12-21T03:01:00Z");
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            // Writing at an offset of 64 GiB leaves a hole before the lines that takes up hardly
            // any disk space. The cast comes first because 64 shifted by 30 does not fit an int.
            QCOMPARE(::pwrite(fd, lines.constData(), size_t(lines.size()), off_t(64) << 30),
                     ssize_t(lines.size()));
            QCOMPARE(::close(fd), 0);
        }

        const RunHistory history = read_record();

        // The message names the path and the reason; for the rows without a reason the error must
        // be empty.
        QCOMPARE(
            history.error,
            reason.isEmpty()
                ? QString()
                : QStringLiteral("No se pudo leer el registro de copias %1: %2").arg(record_path(), reason));
        QCOMPARE(history.runs.size(), runs);
    }

    void runs_from_the_future_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("future"); // one letter per run: y from the future, n not
        const QDateTime ten(QDate(2026, 12, 21), QTime(10, 0), Qt::UTC);
        const QByteArray earlier = run_lines("r1", "2026-12-20T03:00:00Z", "2026-12-20T03:01:00Z");
        // r1, from the day before, is in each of these records as a run that must never be marked;
        // its letter is the first one.
        QTest::newRow("started in 2099")
            << earlier + run_lines("r2", "2099-01-01T03:00:00Z", "2099-01-01T03:01:00Z") << ten << "ny";
        // Together with the next row this pins down the tolerance: at ten o'clock a start at 10:06
        // is from the future, one at 10:04 is not.
        QTest::newRow("six minutes ahead")
            << earlier + run_lines("r2", "2026-12-21T10:06:00Z", "2026-12-21T10:07:00Z") << ten << "ny";
        QTest::newRow("four minutes ahead")
            << earlier + run_lines("r2", "2026-12-21T10:04:00Z", "2026-12-21T10:05:00Z") << ten << "nn";
        // A day ahead when it ran, behind the clock a day later; a line written after it tells.
        QTest::newRow("a day ahead, and a later line of the day before")
            << earlier + run_lines("r2", "2026-12-21T03:00:00Z", "2026-12-21T03:01:00Z") +
                   line_at("2026-12-20T09:00:00Z", "registro", "plan=diaria")
            << ten << "ny";
        // r3 starts at 02:57, four minutes before the end of r2 at 03:01. So small a step back
        // must not mark r2, unlike the line from the day before in the row above.
        QTest::newRow("a clock set back by four minutes")
            << earlier + run_lines("r2", "2026-12-21T03:00:00Z", "2026-12-21T03:01:00Z") +
                   run_lines("r3", "2026-12-21T02:57:00Z", "2026-12-21T02:58:00Z")
            << ten << "nnn";
        QTest::newRow("in order") << earlier + run_lines("r2", "2026-12-21T03:00:00Z", "2026-12-21T03:01:00Z")
                                  << ten << "nn";
    }

    void runs_from_the_future()
    {
        QFETCH(QByteArray, record);
        QFETCH(QDateTime, now);
        QFETCH(QString, future);
        const RunHistory history = parse_record(record);
        QString seen;
        // The letters follow the order of history.runs, so a missing or misplaced run also changes
        // the string.
        for (const RunEntry& run : history.runs)
            seen += is_from_future(run, now) ? u'y' : u'n';
        QCOMPARE(seen, future);
    }

    // In Madrid, 25 October 2026 goes from 03:00 summer time back to 02:00: 02:30 comes twice.
    void the_clock_tells_the_two_passes_of_a_repeated_hour_data()
    {
        QTest::addColumn<int>("summer_time");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first pass") << 1 << "2026-10-25T02:30:00+02:00";
        QTest::newRow("second pass") << 0 << "2026-10-25T02:30:00+01:00";
    }

    void the_clock_tells_the_two_passes_of_a_repeated_hour()
    {
        QFETCH(int, summer_time);
        QFETCH(QString, shown);
        in_time_zone("Europe/Madrid", [&] {
            // std::tm counts years from 1900 and months from 0, so 126 and 9 are October 2026.
            std::tm fixed{};
            fixed.tm_year = 126;
            fixed.tm_mon = 9;
            fixed.tm_mday = 25;
            fixed.tm_hour = 2;
            fixed.tm_min = 30;
            // The hour and minute are the same in both rows; only this flag tells summer time, two
            // hours ahead of UTC, from winter time, one hour ahead.
            fixed.tm_isdst = summer_time;
            set_fixed_clock(fixed);
            const QDateTime now = current_local_time();
            // Given back before the comparison, because a failing QCOMPARE returns at once and
            // would leave the clock fixed for later slots.
            set_fixed_clock(std::nullopt);
            // A local QDateTime prints without its offset in ISO form. Converting it to its own
            // offset keeps the wall time and adds the +02:00 or +01:00 that tells the passes
            // apart.
            QCOMPARE(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate), shown);
        });
    }

    void a_registration_is_remembered()
    {
        // Registered at ten in the morning, Monday 21 December 2026, by the machine's clock.
        set_fixed_clock(local_time(2026, 12, 21, 10, 0));
        record_registration(QStringLiteral("diaria a las 03:00"));
        // Reset before the checks for the same reason: cleanup does not touch the clock.
        set_fixed_clock(std::nullopt);
        const RunHistory history = read_record();
        // A registration is a line of its own kind and must not show up as a run.
        QVERIFY(history.runs.isEmpty());
        QCOMPARE(history.registered_plan, QStringLiteral("diaria a las 03:00"));
        QCOMPARE(history.registered, QDateTime(QDate(2026, 12, 21), QTime(10, 0)));
    }
};

// The record needs no widgets, so the test runs with a core application and no display.
QTEST_GUILESS_MAIN(TestRunRecord)
#include "test_run_record.moc"
