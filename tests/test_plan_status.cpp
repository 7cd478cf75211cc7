// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/plan.h"
#include "plan/time_check.h"
#include "schedule/due_time.h"
#include "schedule/plan_status.h"
#include "tests/support/environment.h"

#include <QTest>

#include <ctime>

namespace {

// Monday 21 December 2026, ten in the morning.
const QDateTime now(QDate(2026, 12, 21), QTime(10, 0));

/// A plan named in the settings file's words; a weekday outside the week stands for a value outside its set.
BackupPlan plan_of(const QString& kind, const QString& time, const QString& weekday = QStringLiteral("0"))
{
    // `kind` is dereferenced unchecked, so it must be a word that `kind_named` knows. The word
    // "ahora" gives a schedule with no time. The weekday is cast as it comes, which lets the text
    // "7" through as `Weekday(7)`.
    return {.folders_to_backup = {QStringLiteral("/home/ana/Fotos")},
            .backup_destination = QStringLiteral("/media/copias"),
            .schedule = {.kind = *kind_named(kind),
                         .time = time == QStringLiteral("ahora") ? std::nullopt : parsed_time(time),
                         .day = Weekday(weekday.toInt())}};
}

// The id is the start in seconds, so two runs of one history need different starts to be told
// apart.
RunEntry run_at(const QDateTime& started, RunResult result, quint64 count = 0, const QString& text = {})
{
    RunEntry run;
    run.id = QString::number(started.toSecsSinceEpoch());
    run.trigger = RunTrigger::scheduled;
    run.started = started;
    // A run that is still going, or that was cut off, has no end, so `ended` stays invalid for
    // these two results. A run started at 03:00 with another result ends at 03:01.
    if (result != RunResult::running && result != RunResult::not_finished)
        run.ended = started.addSecs(60);
    run.result = result;
    run.count = count;
    run.text = text;
    return run;
}

// An invalid `registered`, as in `history_of({})`, stands for a plan that was never registered.
// The runs go in the order they were recorded, the newest last.
RunHistory history_of(const QDateTime& registered, const QList<RunEntry>& runs = {})
{
    RunHistory history;
    history.registered = registered;
    history.runs = runs;
    return history;
}

// A local time in December 2026, the month of `now`: `at(21, 3)` is seven hours before it.
QDateTime at(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute));
}

const QDateTime in_2099(QDate(2099, 1, 1), QTime(3, 0));

/// `when` with its offset from UTC, as the record writes a time.
QString with_offset(const QDateTime& when)
{
    // The conversion to a fixed offset is what makes Qt write the offset; a plain local time would
    // come out without one, and the two passes of 02:30 in October would read the same. An invalid
    // time gives an empty text.
    return when.isValid() ? when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

} // namespace

// Each test slot runs once for every row that the slot of the same name ending in `_data` adds.
// All work on plans and histories built in memory, and the moment is handed over as an argument,
// so the day on which the tests run does not matter.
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
        // Registered on 1 December, before every run dated in the rows below, so that the runs and
        // not the registration decide the text.
        const QDateTime long_ago = at(1, 12);

        // The failed run would be trouble on a repeating plan; on a plan made once it gives no
        // line at all.
        QTest::newRow("a plan made once")
            << plan_of(QStringLiteral("once"), QStringLiteral("ahora"))
            << history_of(long_ago, {run_at(at(21, 3), RunResult::failed)}) << "" << false;
        QTest::newRow("never registered, never run") << daily << history_of({}) << "" << false;
        // Registered at 09:59, after today's 03:00 had passed, so no due time has been missed and
        // only the next one is told.
        QTest::newRow("just registered")
            << daily << history_of(at(21, 9, 59)) << "Próxima copia: mañana a las 03:00" << false;
        // From the 12th to the 21st are 9 days, and with no run in between the line counts from
        // the registration.
        QTest::newRow("registered, never run since")
            << daily << history_of(at(12, 9)) << "Ninguna copia desde que se programó, hace 9 días" << true;
        QTest::newRow("ok today")
            << daily << history_of(long_ago, {run_at(at(21, 3), RunResult::finished, 20000)})
            << "Última copia: hoy a las 03:00, 20.000 archivos. Próxima: mañana a las 03:00" << false;
        // The copy of the 18th leaves the 03:00 of the 19th, 20th and 21st without one, hence 3
        // days and trouble.
        QTest::newRow("ok three days ago on a daily plan")
            << daily << history_of(long_ago, {run_at(at(18, 3), RunResult::finished, 20000)})
            << "Sin copias desde hace 3 días" << true;
        // Today's 09:00 is only one hour before `now`, which is not yet trouble. The row also
        // covers a time typed without its leading zero and the singular "archivo" for a count of
        // 1.
        QTest::newRow("ok yesterday, today's time not long past")
            << plan_of(QStringLiteral("daily"), QStringLiteral("9:00"))
            << history_of(long_ago, {run_at(at(20, 9), RunResult::finished, 1)})
            << "Última copia: ayer a las 09:00, 1 archivo. Próxima: mañana a las 09:00" << false;
        // Day 5 is Friday, and 18 December 2026 was one. Three days without a copy are no trouble
        // here, because the next due time is the 25th. A count of 999 takes no thousands
        // separator.
        QTest::newRow("ok three days ago on a weekly plan")
            << plan_of(QStringLiteral("weekly"), QStringLiteral("03:00"), QStringLiteral("5"))
            << history_of(long_ago, {run_at(at(18, 3), RunResult::finished, 999)})
            << "Última copia: el 18/12 a las 03:00, 999 archivos. Próxima: el 25/12 a las 03:00" << false;
        // The newest run decides: the good copy of the 20th does not hide the failure of the 21st,
        // whose text is told as recorded.
        QTest::newRow("failed")
            << daily
            << history_of(long_ago,
                          {run_at(at(20, 3), RunResult::finished, 5),
                           run_at(at(21, 3), RunResult::failed, 0,
                                  QStringLiteral("/media/copias: No queda espacio en el dispositivo"))})
            << "La última copia falló: /media/copias: No queda espacio en el dispositivo" << true;
        // A run in progress takes the place of the failure before it and is no trouble.
        QTest::newRow("running") << daily
                                 << history_of(long_ago, {run_at(at(20, 3), RunResult::failed),
                                                          run_at(at(21, 9, 30), RunResult::running)})
                                 << "Copia en curso, empezada hoy a las 09:30" << false;
        QTest::newRow("killed") << daily << history_of(long_ago, {run_at(at(21, 3), RunResult::not_finished)})
                                << "La última copia no terminó (hoy a las 03:00)" << true;
        QTest::newRow("stopped") << daily << history_of(long_ago, {run_at(at(21, 3), RunResult::stopped)})
                                 << "La última copia se detuvo sin terminar (hoy a las 03:00)" << true;
        const QString ahead = QStringLiteral(
            "La última copia se hizo con el reloj adelantado (fechada el 01/01/2099 a las 03:00)");
        // The newest run by position is dated after `now`, so the line warns about the clock
        // although there is a good copy from today.
        QTest::newRow("ok today, then a copy dated 2099")
            << daily
            << history_of(long_ago, {run_at(at(21, 3), RunResult::finished, 5),
                                     run_at(in_2099, RunResult::finished, 5)})
            << ahead << true;
        // The warning about the clock goes before the failure, whose text "x" is not shown.
        QTest::newRow("only a copy dated 2099, failed")
            << daily << history_of(long_ago, {run_at(in_2099, RunResult::failed, 0, QStringLiteral("x"))})
            << ahead << true;
        // The same two runs the other way round: position in the list, not the date, tells which
        // one is newest, so the 2099 run no longer matters.
        QTest::newRow("a copy dated 2099, then ok today")
            << daily
            << history_of(long_ago, {run_at(in_2099, RunResult::finished, 5),
                                     run_at(at(21, 3), RunResult::finished, 5)})
            << "Última copia: hoy a las 03:00, 5 archivos. Próxima: mañana a las 03:00" << false;
        // The 22nd at 03:00 is 17 hours ahead, near enough to be worded as "mañana". The warning
        // also goes before "Sin copias desde hace 3 días", which the copy of the 18th alone would
        // give.
        QTest::newRow("ok three days ago, then a copy a day ahead")
            << daily
            << history_of(long_ago, {run_at(at(18, 3), RunResult::finished, 5),
                                     run_at(at(22, 3), RunResult::finished, 5)})
            << "La última copia se hizo con el reloj adelantado (fechada mañana a las 03:00)" << true;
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
        // Due exactly at `now`: that moment belongs to the last due time, and the next one is
        // strictly later, a day on.
        QTest::newRow("daily, this minute") << plan_of("daily", "10:00") << at(21, 10) << at(22, 10);
        // Day 0 is Sunday. The 20th was the day before `now`, so the next one is six days away.
        QTest::newRow("weekly on Sunday") << plan_of("weekly", "12:00", "0") << at(20, 12) << at(27, 12);
        // The weekday is today's but 18:00 is still to come, so the last due time is a whole week
        // back, on the 14th.
        QTest::newRow("weekly on Monday, later today")
            << plan_of("weekly", "18:00", "1") << at(14, 18) << at(21, 18);
        QTest::newRow("time not set") << plan_of("daily", "ahora") << QDateTime() << QDateTime();
        // The days run from 0 to 6; with 7 both functions give an invalid time, as they do with no
        // time set.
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

    // Madrid: on 29 March 2026 the clocks go from 02:00 to 03:00, on 25 October 2026 from 03:00 back to
    // 02:00. Both are Sundays.
    void due_times_on_a_change_of_clocks_data()
    {
        // The moments are kept as text with their offset, because the rows are built before the
        // test switches to Madrid's time zone.
        QTest::addColumn<BackupPlan>("plan");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("next");
        const BackupPlan half_past_two = plan_of("daily", "02:30");
        QTest::newRow("02:30 does not exist: due at 03:00") << half_past_two << "2026-03-29T05:00:00+02:00"
                                                            << "2026-03-29T03:00:00+02:00"
                                                            << "2026-03-30T02:30:00+02:00";
        QTest::newRow("the day before, the next is at 03:00") << half_past_two << "2026-03-28T12:00:00+01:00"
                                                              << "2026-03-28T02:30:00+01:00"
                                                              << "2026-03-29T03:00:00+02:00";
        QTest::newRow("02:00, the start of the gap")
            << plan_of("daily", "02:00") << "2026-03-29T05:00:00+02:00"
            << "2026-03-29T03:00:00+02:00"
            << "2026-03-30T02:00:00+02:00";
        // 02:59 is the last minute that is skipped. It falls due at 03:00, when the gap ends, and
        // not an hour later at 03:59.
        QTest::newRow("weekly on Sunday at 02:59")
            << plan_of("weekly", "02:59", "0") << "2026-03-29T05:00:00+02:00"
            << "2026-03-29T03:00:00+02:00"
            << "2026-04-05T02:59:00+02:00";
        // At 02:45 of the first pass the 02:30 of 15 minutes ago is the last one. The second
        // 02:30, 45 minutes ahead, does not count, so the next is on the 26th.
        QTest::newRow("02:30 twice, in the first pass") << half_past_two << "2026-10-25T02:45:00+02:00"
                                                        << "2026-10-25T02:30:00+02:00"
                                                        << "2026-10-26T02:30:00+01:00";
        // 02:15+01:00 is 01:15 UTC and the first 02:30 was at 00:30 UTC, 45 minutes before. The
        // second one, 15 minutes away, is again passed over.
        QTest::newRow("02:30 twice, in the second pass before it")
            << half_past_two << "2026-10-25T02:15:00+01:00"
            << "2026-10-25T02:30:00+02:00"
            << "2026-10-26T02:30:00+01:00";
        QTest::newRow("the day before, the next is the first 02:30")
            << half_past_two << "2026-10-24T12:00:00+02:00"
            << "2026-10-24T02:30:00+02:00"
            << "2026-10-25T02:30:00+02:00";
        // On this day 03:00 comes once, after the repeated hour, and so with the winter offset.
        QTest::newRow("03:00 after the repeated hour")
            << plan_of("daily", "03:00") << "2026-10-25T05:00:00+01:00"
            << "2026-10-25T03:00:00+01:00"
            << "2026-10-26T03:00:00+01:00";
    }

    void due_times_on_a_change_of_clocks()
    {
        QFETCH(BackupPlan, plan);
        QFETCH(QString, now);
        QFETCH(QString, last);
        QFETCH(QString, next);
        in_time_zone("Europe/Madrid", [&] {
            // Converted inside the call, while Madrid's zone is in force; outside it `toLocalTime`
            // would use the zone of the machine.
            const QDateTime local_now = QDateTime::fromString(now, Qt::ISODate).toLocalTime();
            QCOMPARE(with_offset(last_due_time(plan, local_now)), last);
            QCOMPARE(with_offset(next_due_time(plan, local_now)), next);
        });
    }

    void runs_from_the_future_take_no_due_time_data()
    {
        QTest::addColumn<RunHistory>("history");
        QTest::addColumn<bool>("missed");
        const QDateTime long_ago = at(1, 12);
        QTest::newRow("a copy dated 2099")
            << history_of(long_ago, {run_at(in_2099, RunResult::finished)}) << true;
        // This row and the next enclose the allowance for clocks that differ a little: a copy
        // dated 10:06 does not count at 10:00, one dated 10:04 does.
        QTest::newRow("a copy six minutes ahead")
            << history_of(long_ago, {run_at(now.addSecs(6 * 60), RunResult::finished)}) << true;
        QTest::newRow("a copy four minutes ahead")
            << history_of(long_ago, {run_at(now.addSecs(4 * 60), RunResult::finished)}) << false;
        // A registration dated in the future does not excuse today's 03:00 either.
        QTest::newRow("registered in 2099") << history_of(in_2099) << true;
        QTest::newRow("a copy at the due time")
            << history_of(long_ago, {run_at(at(21, 3), RunResult::finished)}) << false;
    }

    void runs_from_the_future_take_no_due_time()
    {
        QFETCH(RunHistory, history);
        QFETCH(bool, missed);
        const BackupPlan daily = plan_of(QStringLiteral("daily"), QStringLiteral("03:00"));
        // `missed_due_time` gives the due time itself, 03:00 on the 21st, or an invalid time when
        // nothing was missed; `is_overdue` must agree with it in every row.
        QCOMPARE(missed_due_time(daily, history, now), missed ? at(21, 3) : QDateTime());
        QCOMPARE(is_overdue(daily, history, now), missed);
    }
};

QTEST_GUILESS_MAIN(TestPlanStatus)
#include "test_plan_status.moc"
