// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "schedule/due_time.h"
#include "schedule/plan_status.h"
#include "tests/app_fixture.h"
#include "tests/support/clock_fields.h"
#include "tests/support/environment.h"
#include "widgets/dialogs.h"
#include "wizard/destination_page.h"
#include "wizard/plan_status_line.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"
#include "wizard/wizard_frame.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <ctime>
#include <memory>

#include <sys/stat.h>

namespace {

// The clock of every test here reads ten in the morning in Madrid, Monday 21 December 2026.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-21T10:00:00+01:00"), Qt::ISODate);

// The record keeps each time with its offset, which `Qt::ISODate` writes only for a time that
// carries a fixed one.
QString time_text(const QDateTime& when)
{
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

/// The record of one run that started at `started` and ended as `result` says.
QByteArray one_run(const QDateTime& started, const QString& result, const QString& text = {})
{
    const QString id = QStringLiteral("r%1").arg(started.toSecsSinceEpoch());
    // Two lines with tabs between their fields: the start, and 60 seconds later the end, tied to
    // it by the same id. The end repeats the start time and has a fixed count of 20000 files,
    // whatever the result.
    return (time_text(started) + QStringLiteral("\tinicio\tid=%1\tmodo=programada\n").arg(id) +
            time_text(started.addSecs(60)) +
            QStringLiteral(
                "\tfin\tid=%1\tmodo=programada\tinicio=%2\tresultado=%3\tarchivos=20000\tcarpeta=/x\t"
                "texto=%4\n")
                .arg(id, time_text(started), result, text))
        .toUtf8();
}

} // namespace

class TestPlanStatusLine : public QObject, private AppFixture
{
    Q_OBJECT

private:
    // Holds the TZ setting for as long as the tests run: `initTestCase` makes it and
    // `cleanupTestCase` lets it go.
    std::unique_ptr<ScopedEnvironment> madrid;

    QLabel* line() const { return find<QLabel>("plan_status_line"); }

    /// Saves a daily plan due two hours ago, at 08:00, and `record` as the record of runs.
    BackupPlan save(const QString& kind, const QByteArray& record)
    {
        const BackupPlan plan{.folders_to_backup = {home(QStringLiteral("Fotos"))},
                              .backup_destination = home(QStringLiteral("copias")),
                              .schedule = {.kind = *kind_named(kind), .time = QTime(8, 0)}};
        // On failure `QVERIFY` does a plain `return;`, which does not compile in a method that
        // gives back a plan, so the checks sit in lambdas that return nothing. A failed check
        // marks the test as failed, but `save` goes on.
        [&] { QVERIFY(write_plan_file(config_path(), plan).ok()); }();
        // The folder has to exist before the record can be opened for writing.
        QDir().mkpath(state_folder());
        QFile file(record_path());
        [&] {
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(record), record.size());
        }();
        return plan;
    }

    /// Every widget of the main frame but the status line, where it stands in the window.
    QList<QRect> others() const
    {
        // Positions are taken relative to `root()`, so that widgets from different frames can be
        // compared with each other.
        QList<QRect> boxes;
        for (QWidget* widget : app().wizard->findChildren<QWidget*>())
            if (widget != line() && widget->isVisible())
                boxes.append(QRect(widget->mapTo(root(), QPoint()), widget->size()));
        return boxes;
    }

private slots:
    void initTestCase()
    {
        madrid = std::make_unique<ScopedEnvironment>();
        madrid->set("TZ", "Europe/Madrid");
        // Makes the C library read the new TZ; setting the variable alone need not change the zone
        // it works with.
        tzset();
    }

    void cleanupTestCase()
    {
        // The setting is dropped first and the zone read again after it; the other way round
        // `tzset` would still find Madrid.
        madrid.reset();
        tzset();
    }

    void init()
    {
        // The clock is fixed before the window opens, so that whatever the window works out while
        // it is built already sees ten in the morning, the same moment as `now`.
        set_fixed_clock(local_time(2026, 12, 21, 10, 0));
        QVERIFY(open());
    }

    void cleanup()
    {
        close();
        set_fixed_clock(std::nullopt);
    }

    void shows_how_the_saved_plan_is_doing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("trouble");
        QTest::newRow("nothing to say") << "daily" << QByteArray() << "" << false;
        QTest::newRow("a plan made once")
            << "once" << one_run(now.addSecs(-60), "fallida", "x") << "" << false;
        // An hour before `now` is 09:00, after the due time of 08:00, so this copy covers it. Only
        // the beginning of the text is compared.
        QTest::newRow("ok since the due time")
            << "daily" << one_run(now.addSecs(-3600), "completada") << "Última copia: hoy a las " << false;
        QTest::newRow("failed") << "daily" << one_run(now.addSecs(-3600), "fallida", "/x: Sin espacio")
                                << "La última copia falló: /x: Sin espacio" << true;
        QTest::newRow("overdue") << "daily" << one_run(now.addDays(-3), "completada")
                                 << "Sin copias desde hace 3 días" << true;
        // Two records one after the other make one record with two runs, of which the 2099 one is
        // the newest.
        QTest::newRow("ok, then a copy with the clock in 2099")
            << "daily"
            << one_run(now.addSecs(-3600), "completada") +
                   one_run(QDateTime(QDate(2099, 1, 1), QTime(3, 0)), "completada")
            << "La última copia se hizo con el reloj adelantado (fechada el 01/01/2099 a las 03:00)" << true;
        // A FIFO at the record's path: the line says so at once instead of waiting on it.
        QTest::newRow("the record is a FIFO")
            << "daily" << QByteArray("<fifo>") << "No se pudo leer el registro de copias " << true;
    }

    void shows_how_the_saved_plan_is_doing()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, record);
        QFETCH(QString, start);
        QFETCH(bool, trouble);
        // "<fifo>" is only a mark for this test and is not written: the record is saved empty and
        // then replaced.
        save(kind, record == "<fifo>" ? QByteArray() : record);
        if (record == "<fifo>") {
            // `mkfifo` fails when the path already exists, so the file just saved has to go first.
            QVERIFY(QFile::remove(record_path()));
            QCOMPARE(::mkfifo(QFile::encodeName(record_path()).constData(), 0600), 0);
        }

        app().status_line->refresh();

        // An empty `start` stands for a line that must stay hidden, and then there is no text or
        // colour to check.
        QCOMPARE(line()->isVisible(), !start.isEmpty());
        if (start.isEmpty())
            return;
        QVERIFY2(line()->text().startsWith(start), qPrintable(line()->text()));
        // Trouble in the palette's accent colour, anything else in the text colour.
        const QImage image = line()->grab().toImage();
        // The accent colour must be among the pixels really drawn when there is trouble, and
        // absent when there is none; the style sheet is checked after it for the colour that
        // applies.
        QCOMPARE(has_pixel_of(image, app().palette.accent_color), trouble);
        QVERIFY(line()->styleSheet().contains(
            (trouble ? app().palette.accent_color : app().palette.text_color).name()));
    }

    void a_window_opened_on_a_saved_plan_shows_the_whole_line()
    {
        save(QStringLiteral("daily"), one_run(now.addSecs(-3600), "completada"));
        // Declared before the program that is built on it, so that the program is destroyed first
        // and its parent widget after it.
        QWidget other_root;
        VornBackup opened(&other_root);
        other_root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other_root));

        auto* shown = other_root.findChild<QLabel*>(QStringLiteral("plan_status_line"));
        QVERIFY(shown && shown->isVisible());
        // Filled before the window was laid out, and still whole once it was.
        QCOMPARE(shown->text(), shown->toolTip());
        QVERIFY2(shown->text().startsWith(QStringLiteral("Última copia: hoy a las ")),
                 qPrintable(shown->text()));
    }

    void leaves_the_pages_widgets_where_they_are()
    {
        // Taken while the line is still hidden. The failure text of 300 letters saved next is far
        // too long for the window, which is when a line that took room would push the others away.
        const QList<QRect> before = others();
        save(QStringLiteral("daily"), one_run(now.addDays(-9), "fallida", QString(300, u'x')));
        app().status_line->refresh();
        QVERIFY(line()->isVisible());

        QCOMPARE(others(), before);
        const QRect box(line()->mapTo(root(), QPoint()), line()->size());
        QVERIFY(root()->rect().contains(box));
        for (QWidget* widget : app().wizard->findChildren<QWidget*>()) {
            // Only the frames it lies in may share its place.
            if (widget == line() || !widget->isVisible() || widget->isAncestorOf(line()))
                continue;
            const QRect other(widget->mapTo(root(), QPoint()), widget->size());
            QVERIFY2(!other.intersects(box), qPrintable(widget->objectName()));
        }
    }

    void registering_shows_the_next_run()
    {
        QTemporaryDir tools;
        // The folder of fake tools goes in front of PATH, so its programs are found before the
        // system's of the same name.
        const QByteArray saved_path = qgetenv("PATH");
        qputenv("PATH", VORN_TEST_DIR "/fake_tools:" + saved_path);
        qputenv("VORN_FAKE_TOOL_DIR", QFile::encodeName(tools.path()));
        dialogs::start_recording();
        // 13:00, three hours after `now`, so that the daily plan's next run is still to come
        // today.
        const QDateTime due = now.addSecs(3 * 3600);
        app().selection_page->folders_to_backup = {home()};
        app().destination_page->backup_destination = home(QStringLiteral("copias"));
        app().schedule_page->schedule_var.set(QStringLiteral("daily"));
        app().schedule_page->hour_var.set(QString::number(due.time().hour()));
        app().schedule_page->minute_var.set(QString::number(due.time().minute()));
        app().schedule_page->schedule_time = QTime(due.time().hour(), due.time().minute());
        QVERIFY(!line()->isVisible());

        app().start_backup();

        // Put back before the checks, since a failed check leaves the method at once and the later
        // tests would go on with the changed PATH.
        qputenv("PATH", saved_path);
        QVERIFY(dialogs::shown_boxes().isEmpty());
        QVERIFY(line()->isVisible());
        const BackupPlan plan = app().current_plan();
        QCOMPARE(line()->text(),
                 QStringLiteral("Próxima copia: ") + moment_text(next_due_time(plan, now), now));
    }
};

// These tests build widgets, so they need the full `QApplication` that this macro creates.
QTEST_MAIN(TestPlanStatusLine)
#include "test_plan_status_line.moc"
