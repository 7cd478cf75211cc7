#include "runs/run_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void append_bytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

/// A whole run, start to end, through the record's own functions.
QString one_run(RunResult result, quint64 count, const QString& folder, const QString& text)
{
    RunTicket ticket = record_start(RecordLock(), RunTrigger::scheduled);
    record_end(ticket, result, count, folder, text);
    return ticket.id;
}

} // namespace

class TestRunRecord : public QObject
{
    Q_OBJECT

private:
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
        QCOMPARE(read_record().runs.size(), 1);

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
        QCOMPARE(read_record().runs.value(0).result, RunResult::running);

        // The system drops the run's lock when its process dies, with no end line written.
        ticket.alive.release();

        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 1);
        QCOMPARE(history.runs[0].result, RunResult::not_finished);
        QCOMPARE(history.runs[0].trigger, RunTrigger::catch_up);
        QVERIFY(!history.runs[0].ended.isValid());
        // Its lock file is cleared away, and the run still reads as not finished.
        QCOMPARE(QDir(state_folder()).entryList({QStringLiteral("run-*.lock")}, QDir::Files), QStringList());
        QCOMPARE(read_record().runs.value(0).result, RunResult::not_finished);
    }

    void the_record_keeps_the_last_few_hundred_runs()
    {
        QString last;
        for (int run = 0; run < 1000; ++run)
            last = one_run(RunResult::finished, quint64(run),
                           QStringLiteral("/media/copias/backup_%1").arg(run), QString());

        const qint64 size = QFileInfo(record_path()).size() + QFileInfo(record_path() + ".1").size();
        QVERIFY2(size <= 2 * 128 * 1024, qPrintable(QString::number(size)));
        const RunHistory history = read_record();
        QVERIFY2(history.runs.size() >= 300, qPrintable(QString::number(history.runs.size())));
        QCOMPARE(history.runs.last().id, last);
        QCOMPARE(history.runs.last().count, 999u);
        for (const RunEntry& run : history.runs)
            QCOMPARE(run.result, RunResult::finished);
    }

    void times_read_back_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QDateTime>("instant");
        const QDateTime three_utc(QDate(2026, 12, 21), QTime(3, 0), Qt::UTC);
        QTest::newRow("UTC") << QByteArray("2026-12-21T03:00:00Z") << three_utc;
        QTest::newRow("east of UTC") << QByteArray("2026-12-21T04:00:00+01:00") << three_utc;
        QTest::newRow("west of UTC, half hours") << QByteArray("2026-12-20T21:30:00-05:30") << three_utc;
        QTest::newRow("leap day") << QByteArray("2028-02-29T23:59:59Z")
                                  << QDateTime(QDate(2028, 2, 29), QTime(23, 59, 59), Qt::UTC);
        QTest::newRow("no zone") << QByteArray("2026-12-21T03:00:00") << QDateTime();
        QTest::newRow("a blank for the T") << QByteArray("2026-12-21 03:00:00Z") << QDateTime();
        QTest::newRow("month 13") << QByteArray("2026-13-21T03:00:00Z") << QDateTime();
    }

    void times_read_back()
    {
        QFETCH(QByteArray, written);
        QFETCH(QDateTime, instant);
        const RunHistory history = parse_record(written + "\tregistro\tplan=diaria\n");
        QCOMPARE(history.registered.isValid(), instant.isValid());
        if (instant.isValid())
            QCOMPARE(history.registered.toSecsSinceEpoch(), instant.toSecsSinceEpoch());
    }

    void a_registration_is_remembered()
    {
        record_registration(QStringLiteral("diaria a las 03:00"));
        const RunHistory history = read_record();
        QVERIFY(history.runs.isEmpty());
        QCOMPARE(history.registered_plan, QStringLiteral("diaria a las 03:00"));
        QVERIFY(qAbs(history.registered.secsTo(QDateTime::currentDateTime())) < 60);
    }
};

QTEST_GUILESS_MAIN(TestRunRecord)
#include "test_run_record.moc"
