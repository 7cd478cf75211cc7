#include "plan/plan.h"
#include "plan/time_check.h"
#include "schedule/due_time.h"
#include "schedule/plan_status.h"

#include <QTest>

namespace {

// Monday 21 December 2026, ten in the morning.
const QDateTime now(QDate(2026, 12, 21), QTime(10, 0));

/// A plan named in the settings file's words; a weekday outside the week stands for a value outside its set.
BackupPlan plan_of(const QString& kind, const QString& time, const QString& weekday = QStringLiteral("0"))
{
    return {.folders_to_backup = {QStringLiteral("/home/ana/Fotos")},
            .backup_destination = QStringLiteral("/media/copias"),
            .schedule = {.kind = *kind_named(kind),
                         .time = time == QStringLiteral("ahora") ? std::nullopt : parsed_time(time),
                         .day = Weekday(weekday.toInt())}};
}

RunEntry run_at(const QDateTime& started, RunResult result, quint64 count = 0, const QString& text = {})
{
    RunEntry run;
    run.id = QString::number(started.toSecsSinceEpoch());
    run.trigger = RunTrigger::scheduled;
    run.started = started;
    if (result != RunResult::running && result != RunResult::not_finished)
        run.ended = started.addSecs(60);
    run.result = result;
    run.count = count;
    run.text = text;
    return run;
}

RunHistory history_of(const QDateTime& registered, const QList<RunEntry>& runs = {})
{
    RunHistory history;
    history.registered = registered;
    history.runs = runs;
    return history;
}

QDateTime at(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute));
}

} // namespace

class TestPlanStatus : public QObject
{
    Q_OBJECT

private slots:
    void status_line_data()
    {
        QTest::addColumn<BackupPlan>("plan");
        QTest::addColumn<RunHistory>("history");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("trouble");
        const BackupPlan daily = plan_of(QStringLiteral("daily"), QStringLiteral("03:00"));
        const QDateTime long_ago = at(1, 12);

        QTest::newRow("a plan made once")
            << plan_of(QStringLiteral("once"), QStringLiteral("ahora"))
            << history_of(long_ago, {run_at(at(21, 3), RunResult::failed)}) << "" << false;
        QTest::newRow("never registered, never run") << daily << history_of({}) << "" << false;
        QTest::newRow("just registered")
            << daily << history_of(at(21, 9, 59)) << "Próxima copia: mañana a las 03:00" << false;
        QTest::newRow("registered, never run since")
            << daily << history_of(at(12, 9)) << "Ninguna copia desde que se programó, hace 9 días" << true;
        QTest::newRow("ok today")
            << daily << history_of(long_ago, {run_at(at(21, 3), RunResult::finished, 20000)})
            << "Última copia: hoy a las 03:00, 20.000 archivos. Próxima: mañana a las 03:00" << false;
        QTest::newRow("ok three days ago on a daily plan")
            << daily << history_of(long_ago, {run_at(at(18, 3), RunResult::finished, 20000)})
            << "Sin copias desde hace 3 días" << true;
        QTest::newRow("ok yesterday, today's time not long past")
            << plan_of(QStringLiteral("daily"), QStringLiteral("9:00"))
            << history_of(long_ago, {run_at(at(20, 9), RunResult::finished, 1)})
            << "Última copia: ayer a las 09:00, 1 archivo. Próxima: mañana a las 09:00" << false;
        QTest::newRow("ok three days ago on a weekly plan")
            << plan_of(QStringLiteral("weekly"), QStringLiteral("03:00"), QStringLiteral("5"))
            << history_of(long_ago, {run_at(at(18, 3), RunResult::finished, 999)})
            << "Última copia: el 18/12 a las 03:00, 999 archivos. Próxima: el 25/12 a las 03:00" << false;
        QTest::newRow("failed")
            << daily
            << history_of(long_ago,
                          {run_at(at(20, 3), RunResult::finished, 5),
                           run_at(at(21, 3), RunResult::failed, 0,
                                  QStringLiteral("/media/copias: No queda espacio en el dispositivo"))})
            << "La última copia falló: /media/copias: No queda espacio en el dispositivo" << true;
        QTest::newRow("running") << daily
                                 << history_of(long_ago, {run_at(at(20, 3), RunResult::failed),
                                                          run_at(at(21, 9, 30), RunResult::running)})
                                 << "Copia en curso, empezada hoy a las 09:30" << false;
        QTest::newRow("killed") << daily << history_of(long_ago, {run_at(at(21, 3), RunResult::not_finished)})
                                << "La última copia no terminó (hoy a las 03:00)" << true;
        QTest::newRow("stopped") << daily << history_of(long_ago, {run_at(at(21, 3), RunResult::stopped)})
                                 << "La última copia se detuvo sin terminar (hoy a las 03:00)" << true;
    }

    void status_line()
    {
        QFETCH(BackupPlan, plan);
        QFETCH(RunHistory, history);
        QFETCH(QString, text);
        QFETCH(bool, trouble);

        const PlanStatus status = plan_status(plan, history, now);

        QCOMPARE(status.text, text);
        QCOMPARE(status.trouble, trouble);
    }

    void due_times_data()
    {
        QTest::addColumn<BackupPlan>("plan");
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<QDateTime>("next");
        QTest::newRow("daily, later today") << plan_of("daily", "22:15") << at(20, 22, 15) << at(21, 22, 15);
        QTest::newRow("daily, earlier today") << plan_of("daily", "03:00") << at(21, 3) << at(22, 3);
        QTest::newRow("daily, this minute") << plan_of("daily", "10:00") << at(21, 10) << at(22, 10);
        QTest::newRow("weekly on Sunday") << plan_of("weekly", "12:00", "0") << at(20, 12) << at(27, 12);
        QTest::newRow("weekly on Monday, later today")
            << plan_of("weekly", "18:00", "1") << at(14, 18) << at(21, 18);
        QTest::newRow("time not set") << plan_of("daily", "ahora") << QDateTime() << QDateTime();
        QTest::newRow("weekday out of range")
            << plan_of("weekly", "12:00", "7") << QDateTime() << QDateTime();
    }

    void due_times()
    {
        QFETCH(BackupPlan, plan);
        QFETCH(QDateTime, last);
        QFETCH(QDateTime, next);
        QCOMPARE(last_due_time(plan, now), last);
        QCOMPARE(next_due_time(plan, now), next);
    }
};

QTEST_GUILESS_MAIN(TestPlanStatus)
#include "test_plan_status.moc"
