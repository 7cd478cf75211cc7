// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "tests/app_fixture.h"
#include "tests/support/files.h"
#include "tests/support/waiting.h"
#include "widgets/dialogs.h"
#include "widgets/free_spin_box.h"
#include "wizard/confirmation_page.h"

#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using dialogs::BoxKind;

// Drives the wizard with clicks from the first page to the confirmation and checks what comes out:
// copied files, the settings file, calls to the scheduler tools, message boxes and whether the
// window stays. walk_to_summary() brings most tests to page 4 by answering the folder dialogs in
// advance. init() opens a new window for each test or data row and puts fake scheduler tools in
// place; these leave files in one folder, which the tests read to learn what was called. The last
// test opens a second window over a prepared settings file instead.
class TestWizardFlow : public QObject, private AppFixture
{
    Q_OBJECT

private:
    // Held by pointer so that init() can make a new one for each test and cleanup() can end it at
    // a chosen moment, before the window closes.
    std::unique_ptr<ScopedEnvironment> tools_on_path;

    QString tools() const { return home(QStringLiteral("tool-calls")); }

    // The count lives in a file because the tool runs as a separate process. Text that is empty or
    // no number converts to 0.
    int crontab_calls() const
    {
        return read_bytes(tools() + QStringLiteral("/crontab.count")).trimmed().toInt();
    }

    /// Page 4 with two folders, a destination and the given kind, reached through the pages.
    void walk_to_summary(const QStringList& folders, const QString& destination, const char* kind)
    {
        // The answers are queued before the clicks that ask for them, one for each folder and in
        // the same order, because a click is handled before it returns and nobody could answer a
        // dialog in between.
        for (const QString& folder : folders)
            dialogs::queue_directory(folder);
        for (int i = 0; i < folders.size(); ++i)
            click("add_folder_button");
        click("ready_button");
        // Queued only now, after the folder clicks, so that it answers the browse button's dialog.
        dialogs::queue_directory(destination);
        click("browse_button");
        click("dest_next_button");
        // `kind` is the object name of a radio button, such as "schedule_daily", and not the bare
        // kind.
        click(kind);
        click("sched_next_button");
        // A failing QVERIFY leaves only this helper. The calling test is marked as failed but runs
        // on from its next line.
        QVERIFY(app().confirmation_page->isVisible());
    }

private slots:
    void init()
    {
        // Recording starts before the window opens, so a box shown while opening would be counted
        // too.
        dialogs::start_recording();
        QVERIFY(open());
        QVERIFY(QDir().mkpath(tools()));
        // The registrations find the fake scheduler tools first.
        tools_on_path = std::make_unique<ScopedEnvironment>();
        tools_on_path->use_fake_tools(tools());
    }

    void cleanup()
    {
        // Undone in the reverse order of init(): the environment first, then the window that was
        // opened before it.
        tools_on_path.reset();
        close();
    }

    void the_whole_wizard_copies_two_folders()
    {
        write_bytes(home("Documentos/carta.txt"), "Querida Ana:\n");
        // A nested folder with an accented name and a larger file shows that the tree, the names
        // and the full length survive the copy.
        write_bytes(home("Documentos/Años/2025/resumen.txt"), QByteArray(100000, 'r'));
        // The byte 0xff never occurs in UTF-8, so a copy that treated the content as text would
        // change it.
        write_bytes(home("Fotos/playa.jpg"), QByteArray(5000, '\xff'));
        QDir().mkpath(home("Copias"));
        walk_to_summary({home("Documentos"), home("Fotos")}, home("Copias"), "schedule_once");

        const QString summary = find<QPlainTextEdit>("summary_text")->toPlainText();
        // The line count holds for two folders, as each folder takes a line of its own.
        QCOMPARE(summary.split(u'\n').size(), 9);
        QVERIFY(summary.contains(QStringLiteral("   \u2022 ") + home("Fotos")));
        QVERIFY(summary.endsWith(QStringLiteral("\u23F0 Programación: Una sola vez (inmediatamente)")));

        click("confirm_button");
        // The button belongs to a window that can go away by itself; QPointer turns null when the
        // button is deleted instead of pointing at freed memory.
        QPointer<QPushButton> close_button;
        // The condition is evaluated again and again while events run, up to 20 seconds, so the
        // search and the assignment both belong inside it. The inner parentheses make the
        // assignment one value to test.
        QTRY_VERIFY_WITH_TIMEOUT((close_button = root()->findChild<QPushButton*>("close_button")), 20000);
        QTest::mouseClick(close_button, Qt::LeftButton);
        // The box may come only after the click has returned, so the test waits for it with the
        // event loop running.
        QTRY_COMPARE(dialogs::shown_boxes().size(), 1);
        const dialogs::ShownBox box = dialogs::shown_boxes().first();
        QCOMPARE(box.kind, BoxKind::info);
        QCOMPARE(box.title, QStringLiteral("Éxito"));
        const QStringList snapshots = QDir(home("Copias")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // With exactly one entry its name can be taken from the disk; the message below must name
        // that same folder.
        QCOMPARE(snapshots.size(), 1);
        const QString snapshot = home("Copias/") + snapshots.first();
        // The total of 3 is the two files under Documentos, one of them in a subfolder, plus the
        // one under Fotos.
        QCOMPARE(box.message,
                 QStringLiteral("Copia de seguridad completada.\n\nTotal de archivos copiados: 3\n"
                                "Ubicación: ") +
                     snapshot);
        QCOMPARE(read_bytes(snapshot + "/Documentos/Años/2025/resumen.txt"), QByteArray(100000, 'r'));
        QCOMPARE(read_bytes(snapshot + "/Documentos/carta.txt"), QByteArray("Querida Ana:\n"));
        QCOMPARE(read_bytes(snapshot + "/Fotos/playa.jpg"), QByteArray(5000, '\xff'));
        // The whole file is compared with a freshly encoded plan, so an extra key or another
        // folder order would show. A plan that runs once has no time, hence nullopt.
        QCOMPARE(read_bytes(config_path()),
                 encode_plan({.folders_to_backup = {home("Documentos"), home("Fotos")},
                              .backup_destination = home("Copias"),
                              .schedule = {.kind = ScheduleKind::once, .time = std::nullopt}}));
        QVERIFY(!root()->findChild<QDialog*>("progressWindow"));
        // A plan that runs once has nothing to repeat, so the scheduler must not even be asked.
        QCOMPARE(crontab_calls(), 0);
    }

    void confirm_and_close_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("registrations");
        QTest::newRow("daily registers") << QByteArray("schedule_daily") << 1;
        QTest::newRow("once only saves") << QByteArray("schedule_once") << 0;
    }

    void confirm_and_close()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, registrations);
        write_bytes(home("Documentos/carta.txt"), "hola");
        QDir().mkpath(home("Copias"));
        walk_to_summary({home("Documentos")}, home("Copias"), kind.constData());

        click("confirm_close_button");

        QVERIFY(QFile::exists(config_path()));
        // "schedule_" is 9 characters long, so mid(9) turns "schedule_daily" into "daily", which
        // must match the name of the kind read back from the file.
        QCOMPARE(QString(kind_name(decode_plan(read_bytes(config_path())).plan.schedule.kind)),
                 QString::fromLatin1(kind.mid(9)));
        // A registration reads the table and installs it again with the program's line.
        QCOMPARE(crontab_calls(), 2 * registrations);
        // Without a registration there need be no table to read, so the "once" row skips this
        // check.
        if (registrations)
            QVERIFY(read_bytes(tools() + "/crontab.table").contains("--run-scheduled"));
        QCOMPARE(dialogs::shown_boxes().size(), 1);
        QCOMPARE(dialogs::shown_boxes().first().kind, BoxKind::info);
        QCOMPARE(dialogs::shown_boxes().first().title, QStringLiteral("Configuración Guardada"));
        QCOMPARE(
            dialogs::shown_boxes().first().message,
            QStringLiteral("Tu configuración de copia de seguridad ha sido guardada. Las tareas programadas "
                           "se ejecutarán incluso después de cerrar la aplicación."));
        // The window goes away through the event loop after the click, so this waits instead of
        // checking at once.
        QTRY_VERIFY(!root());
        // This button saves and registers but copies nothing, even with the "once" plan that
        // confirm_button would run immediately.
        QVERIFY(QDir(home("Copias")).isEmpty());
    }

    void confirm_with_a_weekly_plan_registers_and_stays()
    {
        write_bytes(home("Documentos/carta.txt"), "hola");
        QDir().mkpath(home("Copias"));
        walk_to_summary({home("Documentos")}, home("Copias"), "schedule_weekly");

        click("confirm_button");

        // Two calls make one registration: the table is read, then installed again.
        QCOMPARE(crontab_calls(), 2);
        QVERIFY(dialogs::shown_boxes().isEmpty());
        QVERIFY(app().confirmation_page->isVisible());
        QVERIFY(!root()->findChild<QDialog*>("progressWindow"));
        QVERIFY(QDir(home("Copias")).isEmpty());
        // No weekday button was clicked on the way, so the saved day is the one preselected on
        // page 3.
        QCOMPARE(weekday_text(decode_plan(read_bytes(config_path())).plan.schedule.day), QStringLiteral("0"));
    }

    void a_failing_save_stops_the_action_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("copy at once") << QByteArray("confirm_button") << QByteArray("schedule_once");
        QTest::newRow("register") << QByteArray("confirm_button") << QByteArray("schedule_daily");
        QTest::newRow("confirm and close")
            << QByteArray("confirm_close_button") << QByteArray("schedule_daily");
    }

    void a_failing_save_stops_the_action()
    {
        QFETCH(QByteArray, button);
        QFETCH(QByteArray, kind);
        write_bytes(home("Documentos/carta.txt"), "hola");
        QDir().mkpath(home("Copias"));
        // The pages are walked while the path is still free; the obstacle comes just before the
        // click, so that only the save can meet it.
        walk_to_summary({home("Documentos")}, home("Copias"), kind.constData());
        // A folder where the settings file should be: it cannot be written, as root too.
        QVERIFY(QDir().mkpath(config_path()));

        click(button.constData());
        // The click is handled before it returns; a closing window would go with the events it posted.
        deliver_posted_events();

        // The one box says why, naming the settings file.
        QCOMPARE(dialogs::shown_boxes().size(), 1);
        const dialogs::ShownBox& box = dialogs::shown_boxes().first();
        QCOMPARE(box.kind, BoxKind::error);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QVERIFY2(box.message.startsWith(QStringLiteral("No se pudo guardar la configuración: ")) &&
                     box.message.contains(".vornbackup_config.json"),
                 qPrintable(box.message));
        // Saving comes before registering. If the order were turned round, a plan that is not on
        // disk could end up in the scheduler.
        QCOMPARE(crontab_calls(), 0);
        QVERIFY(root());
        QVERIFY(app().confirmation_page->isVisible());
        QVERIFY(!root()->findChild<QDialog*>("progressWindow"));
        // The "copy at once" row needs this: a copy must not start from settings that could not be
        // saved.
        QVERIFY(QDir(home("Copias")).isEmpty());
    }

    void the_summary_follows_the_plan_each_time()
    {
        // Nothing is copied in this test, so the folders are mere names and need not exist.
        walk_to_summary({QStringLiteral("/a")}, QStringLiteral("/d"), "schedule_daily");
        QVERIFY(find<QPlainTextEdit>("summary_text")->toPlainText().endsWith(" a las 12:00"));
        QVERIFY(find<QPlainTextEdit>("summary_text")->isReadOnly());
        // Going back and forward again must build the summary anew; a text made only on the first
        // visit would still end in " a las 12:00".
        click("conf_back_button");
        click("schedule_weekly");
        click("weekday_6");
        click("sched_next_button");
        QVERIFY(find<QPlainTextEdit>("summary_text")->toPlainText().endsWith(" a las 12:00 los Sábado"));
        // Typing into the summary changes nothing.
        QTest::keyClicks(find<QPlainTextEdit>("summary_text"), QStringLiteral("xyz"));
        QVERIFY(!find<QPlainTextEdit>("summary_text")->toPlainText().contains("xyz"));
    }

    void confirming_says_saved_only_when_the_plan_is_registered_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("tool"); // "works", "absent" (not on PATH) or "failing"
        QTest::addColumn<QByteArray>("button");
        // Three systems, three tool states and two buttons give 18 rows, and the loop below adds 2
        // more for FreeBSD.
        for (const char* system : {"Linux", "Darwin", "Windows"})
            for (const char* tool : {"works", "absent", "failing"})
                for (const char* button : {"confirm_button", "confirm_close_button"})
                    QTest::addRow("%s, tool %s, %s", system, tool, button)
                        << system << tool << QByteArray(button);
        // A system without a scheduler the program knows schedules nothing either.
        for (const char* button : {"confirm_button", "confirm_close_button"})
            QTest::addRow("FreeBSD, %s", button) << "FreeBSD"
                                                 << "works" << QByteArray(button);
    }

    void confirming_says_saved_only_when_the_plan_is_registered()
    {
        QFETCH(QString, system);
        QFETCH(QString, tool);
        QFETCH(QByteArray, button);
        const QByteArray saved_path = qgetenv("PATH");
        // The guard puts PATH back when a check returns early too. It restores the value found at
        // the start of the test, with the fake tools that init() set up.
        const auto restore_path = qScopeGuard([&] { qputenv("PATH", saved_path); });
        const QString empty = home("no-tools");
        QVERIFY(QDir().mkpath(empty));
        // The empty folder becomes the whole PATH, so neither a fake nor a real tool can be found.
        if (tool == "absent")
            qputenv("PATH", QFile::encodeName(empty));
        // The tools of all three systems are set to fail, and the row's system decides which of
        // them gets used.
        if (tool == "failing") {
            write_bytes(tools() + "/crontab-install.status", "1");
            write_bytes(tools() + "/crontab-install.stderr", "crontab: installing new crontab failed\n");
            write_bytes(tools() + "/launchctl-load.status", "5");
            write_bytes(tools() + "/launchctl-load.stderr", "Load failed: 5: Input/output error\n");
            write_bytes(tools() + "/schtasks.status", "1");
            write_bytes(tools() + "/schtasks.stderr", "ERROR: The task XML is malformed.\r\n");
        }
        const QString agents = home("Library/LaunchAgents");
        QVERIFY(QDir().mkpath(agents));
        // Replaces the system the program would schedule for, so all rows can run on one machine.
        // It has to be set before the confirming click.
        app().scheduler_system = system;
        write_bytes(home("Documentos/carta.txt"), "hola");
        QDir().mkpath(home("Copias"));
        walk_to_summary({home("Documentos")}, home("Copias"), "schedule_daily");

        click(button.constData());

        const bool works = tool == "works" && system != "FreeBSD";
        const QList<dialogs::ShownBox> boxes = dialogs::shown_boxes();
        // The settings file exists in every row: a failed registration does not take back the save
        // before it.
        QVERIFY(QFile::exists(config_path()));
        // The run record must agree with the scheduler: it holds a valid registration only where
        // one was really made.
        QCOMPARE(read_record().registered.isValid(), works);
        QCOMPARE(QFile::exists(tools() + "/crontab.table"), works && system == "Linux");
        // A Darwin registration leaves two files in the agents folder; the other systems, and a
        // failure, leave none.
        QCOMPARE(QDir(agents).entryList(QDir::Files).size(), works && system == "Darwin" ? 2 : 0);
        if (!works) {
            // The box says what failed, nothing says that it is saved, and the window stays.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, BoxKind::error);
            QCOMPARE(boxes[0].title, QStringLiteral("Error"));
            QVERIFY2(boxes[0].message.startsWith(QStringLiteral("No se pudo ")),
                     qPrintable(boxes[0].message));
            deliver_posted_events();
            QVERIFY(root());
            QVERIFY(app().confirmation_page->isVisible());
            // The status line exists in the window all the time, so it is found but must be
            // hidden; shown, it would promise a next copy.
            QVERIFY(!find<QLabel>("plan_status_line")->isVisible());
            return;
        }
        if (button == "confirm_close_button") {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].title, QStringLiteral("Configuración Guardada"));
            QTRY_VERIFY(!root());
            return;
        }
        QVERIFY(boxes.isEmpty());
        QVERIFY(app().confirmation_page->isVisible());
        // On success confirm_button shows no box, and the status line is what tells the user that
        // the plan is registered.
        QVERIFY2(find<QLabel>("plan_status_line")->text().startsWith(QStringLiteral("Próxima copia: ")),
                 qPrintable(find<QLabel>("plan_status_line")->text()));
    }

    // Page 3 opens with the saved plan's kind, day and time, so that confirming again keeps them.
    void reopening_keeps_the_saved_time_data()
    {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("day");
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("summary_end");
        QTest::addColumn<QByteArray>("cron_time");
        // The same time takes three forms: "07:45" in the file and summary, "7" and "45" in the
        // spin boxes, and minute before hour in cron, "45 7", with Friday as 5 in the last field.
        QTest::newRow("weekly on Friday at 07:45")
            << QByteArray("\"schedule_type\": \"weekly\", \"schedule_time\": \"07:45\", \"weekday\": \"5\", "
                          "\"keep\": \"todas\"")
            << QByteArray("schedule_weekly") << QByteArray("weekday_5") << "7"
            << "45"
            << " a las 07:45 los Viernes" << QByteArray("45 7 * * 5 ");
        // The minute box keeps its zero, "05", while the cron line has a plain 5. A daily plan
        // leaves the weekday field as "*", although the file still holds a weekday.
        QTest::newRow("daily at 18:05") << QByteArray("\"schedule_type\": \"daily\", \"schedule_time\": "
                                                      "\"18:05\", \"weekday\": \"0\", \"keep\": \"todas\"")
                                        << QByteArray("schedule_daily") << QByteArray("weekday_0") << "18"
                                        << "05"
                                        << "Todos los días a las 18:05" << QByteArray("5 18 * * * ");
    }

    void reopening_keeps_the_saved_time()
    {
        QFETCH(QByteArray, saved);
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, day);
        QFETCH(QString, hour);
        QFETCH(QString, minute);
        QFETCH(QString, summary_end);
        QFETCH(QByteArray, cron_time);
        QDir().mkpath(home("Documentos"));
        QDir().mkpath(home("Copias"));
        // Key order and spacing must be just what the program writes, because the file is compared
        // byte by byte after confirming.
        const QByteArray file = "{\"folders_to_backup\": [\"" + home("Documentos").toUtf8() +
                                "\"], \"backup_destination\": \"" + home("Copias").toUtf8() + "\", " + saved +
                                "}";
        write_bytes(config_path(), file);

        // The program opened again on that settings file.
        QWidget reopened_root;
        // Declared after its root widget, so it is destroyed first, while the widgets it was built
        // on still exist.
        VornBackup reopened(&reopened_root);
        reopened_root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reopened_root));
        // Looks only below the second window, since the one from init() is open too and has
        // widgets of the same names. A missing name ends the run with a message instead of a null
        // pointer in the lines below.
        const auto widget = [&](const char* name) {
            QWidget* found = reopened_root.findChild<QWidget*>(QLatin1String(name));
            if (!found)
                qFatal("no widget named %s", name);
            return found;
        };
        // No directory is queued this time: the folder and the destination come from the settings
        // file, so both buttons lead straight on.
        QTest::mouseClick(widget("ready_button"), Qt::LeftButton);
        QTest::mouseClick(widget("dest_next_button"), Qt::LeftButton);
        QVERIFY(widget("schedule_frame")->isVisible());
        QCOMPARE(qobject_cast<FreeSpinBox*>(widget("hour_spinbox"))->text(), hour);
        QCOMPARE(qobject_cast<FreeSpinBox*>(widget("minute_spinbox"))->text(), minute);
        QVERIFY(qobject_cast<QRadioButton*>(widget(kind.constData()))->isChecked());
        QVERIFY(qobject_cast<QRadioButton*>(widget(day.constData()))->isChecked());
        QTest::mouseClick(widget("sched_next_button"), Qt::LeftButton);
        QVERIFY2(qobject_cast<QPlainTextEdit*>(widget("summary_text"))->toPlainText().endsWith(summary_end),
                 qPrintable(qobject_cast<QPlainTextEdit*>(widget("summary_text"))->toPlainText()));

        QTest::mouseClick(widget("confirm_button"), Qt::LeftButton);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        // Confirming without a change must write the same bytes back, "keep" included, which none
        // of these pages has been asked about.
        QCOMPARE(read_bytes(config_path()), file);
        const QByteArray table = read_bytes(tools() + "/crontab.table");
        // The time must stand at the start of a line. A plain search for "5 18 * * * " would also
        // find the end of "45 18 * * * ", which is another minute.
        QVERIFY2(table.contains('\n' + cron_time) || table.startsWith(cron_time), table.constData());
    }
};

QTEST_MAIN(TestWizardFlow)
#include "test_wizard_flow.moc"
