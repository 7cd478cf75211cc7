// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/time_check.h"
#include "runs/run_record.h"
#include "schedule/cron_entry.h"
#include "schedule/registration.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "widgets/dialogs.h"
#include "widgets/qt_translations.h"
#include "wizard/failure_boxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>

#include <sys/stat.h>

using dialogs::BoxKind;

namespace {

// Expected start of the error box when a test calls create_linux_cron, create_macos_launchd or
// create_windows_task itself. The tests that go through register_plan expect dispatch_error
// instead, even where the reason after the prefix is the same, as with a plan that has no time.
const QString registration_error = QStringLiteral("No se pudo crear la tarea programada: ");
const QString dispatch_error = QStringLiteral("No se pudo programar la tarea: ");
// Holds nothing that sh, cron or XML would need escaped, so the same constant fits quoted() as
// well as agent_text(), which takes a path that is already escaped.
const QString program_path = QStringLiteral("/opt/vornbackup/bin/vornbackup");

/// The path in double quotes as the cron lines hold it (the test paths need no escape).
QByteArray quoted(const QString& path)
{
    return '"' + path.toUtf8() + '"';
}

/// The cron line for `minute` `hour` and the day field `day`, running `path` once it is still there.
QByteArray plan_line_for(const char* minute_hour_day, const QString& path = program_path)
{
    // The path stands twice, first for test -x and then for the run. When the program is gone,
    // test fails, && skips the run and nothing is printed. "5 9 * * *" gives a line for 09:05,
    // since cron puts the minute before the hour.
    return QByteArray(minute_hour_day) + " test -x " + quoted(path) + " && " + quoted(path) +
           " --run-scheduled\n";
}

/// The plan's line as above followed by its catch-up line, every hour at the plan's minute.
QByteArray line_for(const char* minute_hour_day, const QString& path = program_path)
{
    // The catch-up line keeps the minute field and replaces the other four with stars: "30 22 * *
    // 5" gives "30", so the second line starts with "30 * * * *" and runs at half past every hour,
    // whatever the plan's weekday.
    const QByteArray minute = QByteArray(minute_hour_day).split(' ').first();
    return plan_line_for(minute_hour_day, path) + minute + " * * * * test -x " + quoted(path) + " && " +
           quoted(path) + " --run-scheduled --if-missed\n";
}

/// The two lines as earlier versions of the program wrote them, without the test.
QByteArray earlier_line_for(const char* minute_hour_day, const QString& path = program_path)
{
    // Serves as a table's content before a registration, which has to recognise this older pair
    // and remove it. The catch-up minute is taken as in line_for.
    const QByteArray minute = QByteArray(minute_hour_day).split(' ').first();
    return QByteArray(minute_hour_day) + ' ' + quoted(path) + " --run-scheduled\n" + minute + " * * * * " +
           quoted(path) + " --run-scheduled --if-missed\n";
}

/// The launch agent's exact text, with `weekday` lines only when given.
QByteArray agent_text(const QString& escaped_path, int hour, int minute, int weekday = -1)
{
    // The tests compare this byte for byte with the file on disk, so indentation and line ends
    // count, and no newline follows the closing plist tag. The path goes in as given: the caller
    // passes it already escaped for XML.
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n"
                      "<dict>\n"
                      "    <key>Label</key>\n"
                      "    <string>com.vornbackup.task</string>\n"
                      "    <key>ProgramArguments</key>\n"
                      "    <array>\n"
                      "        <string>" +
                      escaped_path.toUtf8() +
                      "</string>\n"
                      "        <string>--run-scheduled</string>\n"
                      "    </array>\n"
                      "    <key>StartCalendarInterval</key>\n"
                      "    <dict>\n"
                      "        <key>Hour</key>\n"
                      "        <integer>" +
                      QByteArray::number(hour) +
                      "</integer>\n"
                      "        <key>Minute</key>\n"
                      "        <integer>" +
                      QByteArray::number(minute) + "</integer>\n";
    // Sunday is weekday 0 and must still write its lines, so the value for "no weekday" is -1 and
    // the test is for zero or more. A daily plan leaves the key out, which launchd reads as any
    // day.
    if (weekday >= 0)
        text += "        <key>Weekday</key>\n"
                "        <integer>" +
                QByteArray::number(weekday) + "</integer>\n";
    return text + "    </dict>\n"
                  "    <key>RunAtLoad</key>\n"
                  "    <false/>\n"
                  "</dict>\n"
                  "</plist>";
}

} // namespace

// Registers backup plans with cron, launchd and the Windows Task Scheduler through fake
// command-line tools, and checks what reached them. A test sets the plan, may prepare a table or a
// refusal in the log folder, registers, then compares the boxes shown, the tools' logged calls and
// the files left. Qt Test feeds a slot from the slot of the same name ending in _data and wraps
// each row in init() and cleanup(), so rows share no folder, plan or boxes.
class TestSchedule : public QObject
{
    Q_OBJECT

private:
    // Root of what a row writes: home() and log_dir() are both inside it. It must outlive
    // environment, whose settings name folders in it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScopedEnvironment> environment;
    // init() sets this back to its default before each row, because set_plan replaces its schedule
    // and leaves the other fields alone.
    BackupPlan plan;

    // Meeting point between the tests and the fake tools. Read from here are the count, arguments
    // and input of calls and the cron table; written here are the prepared answers and the
    // starting table.
    QString log_dir() const { return dir->filePath(QStringLiteral("log")); }
    QString home() const { return dir->filePath(QStringLiteral("home")); }
    // init() does not create this folder. A test that expects launch agents to be written makes it
    // first, and launch_agent_failures leaves it out on purpose to get the system's error.
    QString agents_dir() const { return home() + QStringLiteral("/Library/LaunchAgents"); }
    QString agent_file() const { return agents_dir() + QStringLiteral("/com.vornbackup.task.plist"); }
    QString catch_up_agent_file() const
    {
        return agents_dir() + QStringLiteral("/com.vornbackup.catchup.plist");
    }

    /// The property list at `path` as python3's plistlib reads it, written out as JSON.
    static QByteArray plist_as_json(const QString& path)
    {
        // QVERIFY2 contains a plain return, which would not compile in a function that returns a
        // QByteArray, so it sits in a lambda returning void. A failure is recorded but leaves just
        // the lambda; the lines below still run.
        [] {
            QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/python3")),
                     "the property-list check reads the file with python3's plistlib: install python3");
        }();
        QProcess python;
        // Python keeps the dictionary's order from the file, so the expected JSON in the tests
        // also fixes the order of the keys. With ensure_ascii off, letters beyond ASCII come out
        // as themselves and not as escapes.
        python.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json, plistlib, sys\n"
                            "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), ensure_ascii=False))"),
             path});
        python.waitForFinished();
        // The error text is returned in place of the JSON, so the caller's comparison fails and
        // prints what Python complained about.
        if (python.exitCode() != 0)
            return "python3: " + python.readAllStandardError();
        return python.readAllStandardOutput().trimmed();
    }

    int call_count(const QString& tool) const
    {
        // Text that is empty or no number gives 0 from toInt, which is the value the tests expect
        // for a tool that was not run.
        return read_bytes(log_dir() + u'/' + tool + QStringLiteral(".count")).trimmed().toInt();
    }
    QStringList call_arguments(const QString& tool, int call) const
    {
        // Calls are numbered from 1. The log ends every argument with a NUL, the last one too, so
        // the final byte is dropped before the split; kept, it would add an empty argument at the
        // end. An "-l" followed by NUL gives the single entry "-l".
        QByteArray bytes = read_bytes(QStringLiteral("%1/%2.%3.args").arg(log_dir(), tool).arg(call));
        bytes.chop(1);
        QStringList arguments;
        for (const QByteArray& argument : bytes.split('\0'))
            arguments.append(QString::fromUtf8(argument));
        return arguments;
    }
    QByteArray call_input(const QString& tool, int call) const
    {
        // What the tool was given on standard input at that call; for "crontab -" this is the
        // whole new table.
        return read_bytes(QStringLiteral("%1/%2.%3.stdin").arg(log_dir(), tool).arg(call));
    }
    void answer(const QString& name, int status, const QByteArray& error)
    {
        // The name is a tool, as in "schtasks", or a tool and one of its actions, as in
        // "crontab-l", "crontab-install" or "launchctl-load". The files must be in place before
        // the registration or check that is to meet them.
        write_bytes(log_dir() + u'/' + name + QStringLiteral(".status"), QByteArray::number(status));
        write_bytes(log_dir() + u'/' + name + QStringLiteral(".stderr"), error);
    }
    QByteArray table() const { return read_bytes(log_dir() + QStringLiteral("/crontab.table")); }
    void set_table(const QByteArray& text)
    {
        // Sets what "crontab -l" will list. Call it before registering; table() reads the same
        // file afterwards, with the installed result in it.
        write_bytes(log_dir() + QStringLiteral("/crontab.table"), text);
    }

    /// The plan as the schedule page makes it from its fields: the time read as the page reads it (none
    /// when it refuses them), the weekday by its number, in the week or not.
    void set_plan(const QString& kind, const QString& hour, const QString& minute, const QString& weekday)
    {
        // The kind has to be a name that kind_named knows, since its result is dereferenced
        // straight away. The whole schedule is replaced, so a set_time call must come after this
        // one or its time is lost.
        plan.schedule = {
            .kind = *kind_named(kind), .time = checked_time(hour, minute), .day = Weekday(weekday.toInt())};
    }
    /// The plan's time as the settings file writes it: "HH:MM", or "ahora" for none.
    void set_time(const QString& text)
    {
        // The text "ahora" is how the tests ask for a plan without a time; other text goes through
        // parsed_time, so "9:05" and "7:5" become times as they would from the settings file.
        plan.schedule.time = text == QStringLiteral("ahora") ? std::nullopt : parsed_time(text);
    }
    /// What the wizard shows for a registration's answer, recorded on the dialog seam.
    static void show(const Registration& registration) { show_registration(nullptr, registration); }
    /// Each system's registration of the plan for the program at `path`, shown as the wizard shows it.
    void show_cron(const QString& path) const { show(create_linux_cron(plan, path)); }
    void show_agent(const QString& path) const { show(create_macos_launchd(plan, path)); }
    void show_task(const QString& path) const { show(create_windows_task(plan, path)); }
    void expect_one_box(BoxKind kind, const QString& title, const QString& message)
    {
        // The size is compared first because a failed QCOMPARE returns from here, which keeps
        // boxes[0] from being read on an empty list. That return does not leave the calling test:
        // its remaining checks still run.
        const QList<dialogs::ShownBox>& boxes = dialogs::shown_boxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, kind);
        QCOMPARE(boxes[0].title, title);
        QCOMPARE(boxes[0].message, message);
    }

private slots:
    // The system's reasons come in Qt's Spanish translation, as the program loads it at its start.
    void initTestCase() { load_qt_translations(); }

    // Runs before each data row as well as before each plain test. When a QVERIFY here fails, Qt
    // Test does not run the row.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(log_dir()));
        // Made after both folders exist, because HOME and the fake tools are pointed at them. With
        // HOME inside the temporary folder, the LaunchAgents folder is the one that agents_dir()
        // names.
        environment = std::make_unique<ScopedEnvironment>();
        environment->set("HOME", QFile::encodeName(home()));
        // Under the XDG convention, state falls back to a folder below HOME when this is unset. A
        // value inherited from the session would lead out of the temporary home.
        environment->unset("XDG_STATE_HOME");
        environment->use_fake_tools(log_dir());
        plan = {};
        // The tests check the complete list of boxes, for being empty or holding exactly one, so a
        // box from an earlier row must not count.
        dialogs::start_recording();
    }

    void cleanup()
    {
        // The environment goes first, while the folders its settings name are still there.
        environment.reset();
        dir.reset();
    }

    void dispatch_picks_the_system_registration_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("calls");
        // The call counts are: two schtasks creations, one per task; four launchctl calls, an
        // unload and a load for each of two agents; two crontab calls, one to read the table and
        // one to install it. An unknown system runs no tool.
        QTest::newRow("Windows") << "Windows"
                                 << "schtasks" << 2;
        QTest::newRow("Darwin") << "Darwin"
                                << "launchctl" << 4;
        QTest::newRow("Linux") << "Linux"
                               << "crontab" << 2;
        QTest::newRow("another system") << "FreeBSD"
                                        << "" << 0;
    }

    void dispatch_picks_the_system_registration()
    {
        QFETCH(QString, os);
        QFETCH(QString, tool);
        QFETCH(int, calls);
        QVERIFY(QDir().mkpath(agents_dir()));
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("05"), QStringLiteral("0"));
        set_time(QStringLiteral("09:05"));

        show(register_plan(plan, os));

        // This holds for the unknown system too: registering there does nothing and shows no
        // error.
        QVERIFY(dialogs::shown_boxes().isEmpty());
        // All three tools are checked in every row, so a registration that also touched another
        // system's scheduler would fail here. For FreeBSD the tool is empty and matches none, so
        // all counts must be 0.
        for (const QString& each :
             {QStringLiteral("crontab"), QStringLiteral("launchctl"), QStringLiteral("schtasks")})
            QCOMPARE(call_count(each), each == tool ? calls : 0);
        QVERIFY(os != QStringLiteral("FreeBSD") || !QFile::exists(agent_file()));
        // Every registration runs the program that registered it.
        const QString self = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        // Index 4 is the command, after "/create", "/tn", the task's name and "/tr". With a
        // shorter list, value() gives an empty string and the comparison fails without reading
        // past the end.
        if (tool == QStringLiteral("schtasks"))
            QCOMPARE(call_arguments(tool, 1).value(4), u'"' + self + QStringLiteral("\" --run-scheduled"));
        if (tool == QStringLiteral("launchctl"))
            QVERIFY(read_bytes(agent_file()).contains(self.toUtf8()));
        // The running test's own path may hold characters that need escaping, so the expected text
        // comes from cron_command and not from quoted(). Its result already ends with the
        // --run-scheduled option; the catch-up line adds one more option.
        if (tool == QStringLiteral("crontab"))
            QCOMPARE(table(), "5 9 * * * " + cron_command(self) + "\n5 * * * * " + cron_command(self) +
                                  " --if-missed\n");
        // A registration that worked is in the record, so due times before it are not missed ones.
        const RunHistory history = read_record();
        // For the unknown system the registration time must stay invalid, since nothing was
        // registered there.
        QCOMPARE(history.registered.isValid(), !tool.isEmpty());
        if (!tool.isEmpty())
            QCOMPARE(history.registered_plan, QStringLiteral("diaria a las 09:05"));
    }

    void dispatch_shows_what_the_registration_leaves_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<QString>("schedule_time");
        QTest::addColumn<bool>("tools");
        QTest::addColumn<QString>("message");
        // A time that is not a time, or a weekday that is not a number, never reaches a plan: the page and
        // the settings file refuse it. A plan without a time is the one a registration cannot use.
        const QString no_time =
            QStringLiteral("la hora «ahora» no son dos números enteros separados por «:»");
        QTest::newRow("Windows, a plan without a time") << "Windows"
                                                        << "daily"
                                                        << "0"
                                                        << "ahora" << true << dispatch_error + no_time;
        // The expected text stops after "schtasks: " because the system's own reason follows; the
        // test compares the beginning of the box's message.
        QTest::newRow("Windows without schtasks")
            << "Windows"
            << "daily"
            << "0"
            << "09:05" << false << dispatch_error + QStringLiteral("no se pudo ejecutar schtasks: ");
        QTest::newRow("Darwin, a plan without a time") << "Darwin"
                                                       << "weekly"
                                                       << "5"
                                                       << "ahora" << true << dispatch_error + no_time;
        QTest::newRow("Windows, a plan made once")
            << "Windows"
            << "once"
            << "0"
            << "09:05" << true
            << dispatch_error + QStringLiteral("una copia de una sola vez no se programa en el sistema");
    }

    void dispatch_shows_what_the_registration_leaves()
    {
        QFETCH(QString, os);
        QFETCH(QString, kind);
        QFETCH(QString, weekday);
        QFETCH(QString, schedule_time);
        QFETCH(bool, tools);
        QFETCH(QString, message);
        QVERIFY(QDir().mkpath(agents_dir()));
        set_plan(kind, QStringLiteral("9"), QStringLiteral("5"), weekday);
        set_time(schedule_time);
        // PATH then names just the log folder, where schtasks is not found. This has to come after
        // init(), which sets up the fake tools.
        if (!tools)
            qputenv("PATH", QFile::encodeName(log_dir()));

        show(register_plan(plan, os));

        const QList<dialogs::ShownBox>& boxes = dialogs::shown_boxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, BoxKind::error);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        QVERIFY2(boxes[0].message.startsWith(message), qPrintable(boxes[0].message));
        // Counts are not negative, so a sum of 0 means that neither tool ran: a plan without a
        // time or made once is refused before the scheduler is touched.
        QCOMPARE(call_count(QStringLiteral("launchctl")) + call_count(QStringLiteral("schtasks")), 0);
        // The LaunchAgents folder does exist here, so a missing file shows that the Darwin row was
        // refused before writing, not that writing failed.
        QVERIFY(!QFile::exists(agent_file()));
    }

    void cron_line_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<QByteArray>("line");
        // The weekday 3 must not show up: a daily plan has stars in its last three fields. The
        // next row goes further with weekday 9, which is no day at all and is ignored in the same
        // way.
        QTest::newRow("daily 09:05") << "daily"
                                     << "09"
                                     << "05"
                                     << "3" << line_for("5 9 * * *");
        QTest::newRow("daily midnight") << "daily"
                                        << "00"
                                        << "00"
                                        << "9" << line_for("0 0 * * *");
        QTest::newRow("weekly Friday 22:30") << "weekly"
                                             << "22"
                                             << "30"
                                             << "5" << line_for("30 22 * * 5");
        // " 7" and "+0" are spellings that the page's time check accepts; they must reach the line
        // as plain 7 and 0. Sunday is written as 0.
        QTest::newRow("weekly Sunday 7:00") << "weekly"
                                            << " 7"
                                            << "+0"
                                            << "0" << line_for("0 7 * * 0");
    }

    void cron_line()
    {
        QFETCH(QString, kind);
        QFETCH(QString, hour);
        QFETCH(QString, minute);
        QFETCH(QString, weekday);
        QFETCH(QByteArray, line);
        set_plan(kind, hour, minute, weekday);

        show_cron(program_path);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(call_count(QStringLiteral("crontab")), 2);
        // First the current table is read with -l, then the new one is handed over on standard
        // input, which "-" stands for. The order matters: installing replaces the whole table, so
        // the user's lines have to be read first.
        QCOMPARE(call_arguments(QStringLiteral("crontab"), 1), QStringList{QStringLiteral("-l")});
        QCOMPARE(call_arguments(QStringLiteral("crontab"), 2), QStringList{QStringLiteral("-")});
        // No table was set in this test, so the input is the program's two lines and nothing else.
        QCOMPARE(call_input(QStringLiteral("crontab"), 2), line);
    }

    void cron_registering_twice_keeps_one_registration()
    {
        set_plan(QStringLiteral("daily"), QStringLiteral("09"), QStringLiteral("05"), QStringLiteral("0"));
        show_cron(program_path);
        // Time, kind and weekday all differ from the first plan, so the first pair of lines can be
        // found by its form alone, not by comparing it with the new pair.
        set_plan(QStringLiteral("weekly"), QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("2"));
        show_cron(program_path);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(table(), line_for("30 10 * * 2"));
    }

    void cron_keeps_the_users_lines_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray users = "MAILTO=ana@example.org\n"
                                 "# copias nocturnas con vornbackup, no tocar\n"
                                 "\n"
                                 "0 3 * * * /usr/local/bin/VornBackup-vieja --x\n"
                                 "*/5 * * * * /usr/bin/uptime >> /tmp/uptime.log\n"
                                 "30 1 * * 0 echo vOrNbAcKuP\n"
                                 "  \n"
                                 "15 4 * * * /usr/bin/backup-otro\n";
        QTest::newRow("comments, blanks, lines that mention the program") << users << users;
        // The pair sits between two lines of the user's, so taking it out must close the gap
        // without leaving a blank line or joining the neighbours.
        QTest::newRow("the program's lines among them")
            << "# mía\n" + line_for("0 8 * * *") + "0 1 * * * /bin/true\n"
            << QByteArray("# mía\n0 1 * * * /bin/true\n");
        // The last line gets the newline it lacks; without it the program's first line would be
        // glued to "B".
        QTest::newRow("no newline at the end") << QByteArray("A\nB") << QByteArray("A\nB\n");
        QTest::newRow("only the program's lines") << line_for("0 8 * * *") << QByteArray();
        QTest::newRow("the earlier lines, without the test")
            << "A\n" + earlier_line_for("0 8 * * 3") << QByteArray("A\n");
        // Lines are recognised even when they name the program in another folder, so a moved
        // program does not leave its old schedule behind.
        QTest::newRow("the lines of the program elsewhere")
            << line_for("0 8 * * *", QStringLiteral("/home/ana/Programas/VornBackup/vornbackup"))
            << QByteArray();
        // Blank lines count as the user's content, at the end of the table as well: the program's
        // lines go after them and do not use them up.
        QTest::newRow("empty lines of the user's, the last one included")
            << QByteArray("A\n\n\nB\n\n") << QByteArray("A\n\n\nB\n\n");
        // A line that differs from the program's in one place is not the program's.
        const QByteArray near =
            "0 8 * * * \"/opt/vornbackup/bin/vornbackup\" --run-scheduled --verbose\n"
            "0  8 * * * \"/opt/vornbackup/bin/vornbackup\" --run-scheduled\n"
            "00 8 * * * \"/opt/vornbackup/bin/vornbackup\" --run-scheduled\n"
            "0 8 * * 7 \"/opt/vornbackup/bin/vornbackup\" --run-scheduled\n"
            "0 8 1 * * \"/opt/vornbackup/bin/vornbackup\" --run-scheduled\n"
            "0 * * * 3 \"/opt/vornbackup/bin/vornbackup\" --run-scheduled --if-missed\n"
            "0 8 * * * /opt/vornbackup/bin/vornbackup --run-scheduled\n"
            "0 8 * * * \"/opt/copias/bin/copias\" --run-scheduled\n"
            "0 8 * * * \"/opt/vornbackup/bin/vornbackup\" --run-scheduled\r\n"
            "0 8 * * * test -x \"/opt/vornbackup/a\" && \"/opt/vornbackup/b\" --run-scheduled\n"
            "#0 8 * * * \"/opt/vornbackup/bin/vornbackup\" --run-scheduled\n";
        // Among the single differences are an extra option, a doubled space, "00" for 0, a day of
        // the month, a weekday on the catch-up line, a missing pair of quotes, a carriage return
        // and two different paths around &&. Weekday 7 is Sunday to cron as well, but the program
        // writes 0, so that line is kept too.
        QTest::newRow("lines one step away from the program's") << near << near;
    }

    void cron_keeps_the_users_lines()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, kept);
        set_table(before);
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("0"));

        show_cron(program_path);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        // The new pair goes after whatever was kept, so the order of the user's lines stays as it
        // was.
        QCOMPARE(table(), kept + line_for("5 9 * * *"));
    }

    void cron_registering_again_and_again_adds_nothing()
    {
        const QByteArray users = "# mis tareas\n0 1 * * * /bin/true\n";
        set_table(users);
        // The hour runs from 0 to 9, so each round finds a pair with a different time. After ten
        // rounds only the last pair, at 09:05, may be left.
        for (int i = 0; i < 10; ++i) {
            set_plan(QStringLiteral("daily"), QString::number(i), QStringLiteral("5"), QStringLiteral("0"));
            show_cron(program_path);
        }

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(table(), users + line_for("5 9 * * *"));
    }

    void cron_keeps_a_large_table_byte_for_byte()
    {
        QList<QByteArray> users;
        QByteArray before;
        for (int i = 0; i < 1000; ++i) {
            const QByteArray n = QByteArray::number(i);
            // Five kinds of line take turns: text beyond ASCII, bytes that are not UTF-8, an empty
            // line, a carriage return in the middle with escaped and bare percent signs, and
            // blanks at both ends. Decoding the table as UTF-8 and encoding it again would change
            // the second kind.
            switch (i % 5) {
            case 0:
                users.append("# línea " + n + " — ñandú, 日本語, 🚀");
                break;
            case 1:
                users.append("0 4 * * * /usr/bin/printf 'no es UTF-8: \xff\xfe\xc3' " + n);
                break;
            case 2:
                users.append(QByteArray());
                break;
            case 3:
                users.append("15 2 * * 1 /bin/true \\% 100% # caf\xc3\xa9\r" + n);
                break;
            default:
                users.append("\t  MAILTO=\"usuario" + n + "@example.org\"  ");
            }
            before += users.last() + '\n';
            // True for 50, 150 and so on up to 950, which puts ten program lines into the table
            // but not into users. At 50 the hour is 50 % 24 = 2. They have the older form without
            // the test, and a path with an invalid byte, and must still be recognised.
            if (i % 100 == 50)
                before += "0 " + QByteArray::number(i % 24) +
                          " * * * \"/home/u/\xff/VornBackup\" --run-scheduled\n";
        }
        set_table(before);
        set_plan(QStringLiteral("weekly"), QStringLiteral("23"), QStringLiteral("59"), QStringLiteral("6"));

        show_cron(program_path);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        // The joined list is the starting table without the ten inserted lines, so this shows both
        // that they are gone and that no other byte moved.
        QCOMPARE(table(), users.join('\n') + '\n' + line_for("59 23 * * 6"));
    }

    void cron_failures_data()
    {
        QTest::addColumn<int>("list_status");
        QTest::addColumn<QByteArray>("list_error");
        QTest::addColumn<int>("install_status");
        QTest::addColumn<QByteArray>("install_error");
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("path");
        // How far a registration gets before failing: 0 when the plan or path is refused before
        // crontab runs, 1 when reading the table fails, 2 when installing it is refused.
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("message");
        QTest::newRow("table cannot be read")
            << 1 << QByteArray("crontab: your UID isn't in the passwd file.\n") << 0 << QByteArray() << "9"
            << program_path << 1
            << registration_error + QStringLiteral("crontab: your UID isn't in the passwd file.");
        // With nothing on standard error, the message is made from the command and its exit code,
        // so the box still gives a reason.
        QTest::newRow("table cannot be read, no error text")
            << 1 << QByteArray() << 0 << QByteArray() << "9" << program_path << 1
            << registration_error + QStringLiteral("crontab -l terminó con el código 1");
        QTest::newRow("install refused")
            << 0 << QByteArray() << 1
            << QByteArray("\"-\":2: bad minute\nerrors in crontab file, can't install.\n") << "9"
            << program_path << 2
            << registration_error +
                   QStringLiteral("\"-\":2: bad minute\nerrors in crontab file, can't install.");
        // "nueve" is no number, so checked_time gives no time. The message therefore speaks of
        // «ahora» and not of the word typed in.
        QTest::newRow("an hour the page refuses: no time")
            << 0 << QByteArray() << 0 << QByteArray() << "nueve" << program_path << 0
            << registration_error +
                   QStringLiteral("la hora «ahora» no son dos números enteros separados por «:»");
        // A cron line ends at a newline, so the rest of this path would become a line of its own,
        // running another command every minute. The path is refused before the table is read.
        QTest::newRow("path with a newline")
            << 0 << QByteArray() << 0 << QByteArray() << "9"
            << QStringLiteral("/opt/vornbackup\n* * * * * /tmp/otra-orden") << 0
            << registration_error +
                   QStringLiteral("la ruta del programa contiene un salto de línea y no cabe en una "
                                  "línea de cron");
        QTest::newRow("path with a carriage return")
            << 0 << QByteArray() << 0 << QByteArray() << "9" << QStringLiteral("/opt/vornbackup\r/x") << 0
            << registration_error +
                   QStringLiteral("la ruta del programa contiene un salto de línea y no cabe en una "
                                  "línea de cron");
    }

    void cron_failures()
    {
        QFETCH(int, list_status);
        QFETCH(QByteArray, list_error);
        QFETCH(int, install_status);
        QFETCH(QByteArray, install_error);
        QFETCH(QString, hour);
        QFETCH(QString, path);
        QFETCH(int, calls);
        QFETCH(QString, message);
        const QByteArray before = "# mi tabla\n0 1 * * * /usr/bin/true\n";
        set_table(before);
        // An answer is prepared only for a failing step; otherwise the fake crontab replies as it
        // does by default.
        if (list_status != 0)
            answer(QStringLiteral("crontab-l"), list_status, list_error);
        if (install_status != 0)
            answer(QStringLiteral("crontab-install"), install_status, install_error);
        set_plan(QStringLiteral("daily"), hour, QStringLiteral("5"), QStringLiteral("0"));

        show_cron(path);

        expect_one_box(BoxKind::error, QStringLiteral("Error"), message);
        QCOMPARE(call_count(QStringLiteral("crontab")), calls);
        // Whatever the point of failure, the user's table must be left byte for byte as it was,
        // also after a refused installation.
        QCOMPARE(table(), before);
    }

    void cron_command_runs_as_one_path_data()
    {
        QTest::addColumn<int>("line_index");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("arguments");
        // The first number is the count of arguments the program received. A path that sh had
        // split into words would change the path or the count that is recorded.
        QTest::newRow("the plan's line") << 0 << false << "1\n--run-scheduled\n";
        QTest::newRow("the catch-up line") << 1 << false << "2\n--run-scheduled\n--if-missed\n";
        // Removing the package leaves the user's table alone: the lines then end at once, silently, so
        // cron mails nothing.
        QTest::newRow("the plan's line, the program removed") << 0 << true << "<missing>";
        QTest::newRow("the catch-up line, the program removed") << 1 << true << "<missing>";
    }

    void cron_command_runs_as_one_path()
    {
        QFETCH(int, line_index);
        QFETCH(bool, removed);
        QFETCH(QString, arguments);
        // Gathers characters that sh treats specially, within double quotes or outside them, along
        // with the % that cron itself acts on. The path must come through quoting for sh and
        // escaping for cron as one word.
        const QString folder = dir->filePath(QStringLiteral("a b \"c\" $HOME 100% `x` \\d 'e'"));
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/vornbackup");
        write_bytes(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$VORN_RUN_RECORD\"\n");
        // The execute permission is needed by test -x in the cron line as well as by the run
        // itself.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("0"));

        show_cron(program);
        QVERIFY(dialogs::shown_boxes().isEmpty());

        // What cron hands to sh: the text after the five time fields, with \% made % (a bare % would
        // end the command there).
        const QByteArray line = table().split('\n').value(line_index) + '\n';
        qsizetype at = 0;
        // Each step moves just past the next space. For "5 9 * * * test" the position goes 2, 4,
        // 6, 8, 10, and 10 is where the command starts.
        for (int field = 0; field < 5; ++field)
            at = line.indexOf(' ', at) + 1;
        const QByteArray raw = line.mid(at, line.size() - at - 1);
        QByteArray command;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // Drops a backslash that stands before a %. The % itself is added in the next round,
            // where the check below finds the backslash in front of it: "100\%" becomes "100%".
            // Other backslashes stay, because sh needs them.
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '%')
                continue;
            QVERIFY2(raw[i] != '%' || (i > 0 && raw[i - 1] == '\\'), "a bare % would cut the command");
            command += raw[i];
        }
        // Taken away after registering and before the shell runs, as when a package is removed
        // while the user's table still holds its lines.
        if (removed)
            QVERIFY(QFile::remove(program));
        QProcess shell;
        // A copy for the shell alone, hiding the member of the same name. The test's own process
        // does not get the variable.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORN_RUN_RECORD"), dir->filePath(QStringLiteral("record")));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(command)});
        QVERIFY(shell.waitForFinished());
        // cron mails whatever a command prints, so both output streams must stay empty, also when
        // the program is gone.
        QCOMPARE(shell.readAllStandardOutput() + shell.readAllStandardError(), QByteArray());
        // The 1 comes from test -x on the missing file; && then skips the run and the shell ends
        // with that code.
        QCOMPARE(shell.exitCode(), removed ? 1 : 0);
        // With the program removed, no record was written and read_bytes gives "<missing>" for the
        // absent file. Otherwise the first line must be the exact path, followed by the count and
        // the arguments.
        QCOMPARE(QString::fromUtf8(read_bytes(dir->filePath(QStringLiteral("record")))),
                 removed ? arguments : program + u'\n' + arguments);
    }

    void launch_agent_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("parsed");
        const QString path = QStringLiteral("/Applications/Tom & Jerry <copias>/vornbackup");
        // The same path as above with &, < and > written as XML entities. The agent's text must
        // hold this form, while the parsed JSON must show the plain one again.
        const QString escaped = QStringLiteral("/Applications/Tom &amp; Jerry &lt;copias&gt;/vornbackup");
        const QByteArray arguments =
            R"("ProgramArguments": ["/Applications/Tom & Jerry <copias>/vornbackup",)"
            R"( "--run-scheduled"], )";
        // The weekday 6 is set but must not appear, neither in the text nor in the parsed plan,
        // because the plan is daily.
        QTest::newRow("daily 09:05")
            << "daily"
            << "6" << agent_text(escaped, 9, 5)
            << QByteArray(R"({"Label": "com.vornbackup.task", )" + arguments +
                          R"("StartCalendarInterval": {"Hour": 9, "Minute": 5}, "RunAtLoad": false})");
        QTest::newRow("weekly Saturday 09:05")
            << "weekly"
            << "6" << agent_text(escaped, 9, 5, 6)
            << QByteArray(
                   R"({"Label": "com.vornbackup.task", )" + arguments +
                   R"("StartCalendarInterval": {"Hour": 9, "Minute": 5, "Weekday": 6}, "RunAtLoad": false})");
    }

    void launch_agent()
    {
        QFETCH(QString, kind);
        QFETCH(QString, weekday);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, parsed);
        QVERIFY(QDir().mkpath(agents_dir()));
        set_plan(kind, QStringLiteral("09"), QStringLiteral("05"), weekday);

        show_agent(QStringLiteral("/Applications/Tom & Jerry <copias>/vornbackup"));

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(read_bytes(agent_file()), text);
        namespace fs = std::filesystem;
        // Read and write for the owner, read for everyone else, which is 0644. The comparison is
        // exact, so a narrower mode would fail as well.
        QCOMPARE(fs::status(QFile::encodeName(agent_file()).toStdString()).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);
        QCOMPARE(call_count(QStringLiteral("launchctl")), 4);
        // Each agent is unloaded before it is loaded, even at the first registration, so that
        // launchd takes the new file and not a plan it already holds. The plan's agent goes first,
        // then the catch-up agent.
        QCOMPARE(call_arguments(QStringLiteral("launchctl"), 1),
                 (QStringList{QStringLiteral("unload"), agent_file()}));
        QCOMPARE(call_arguments(QStringLiteral("launchctl"), 2),
                 (QStringList{QStringLiteral("load"), agent_file()}));
        QCOMPARE(call_arguments(QStringLiteral("launchctl"), 3),
                 (QStringList{QStringLiteral("unload"), catch_up_agent_file()}));
        QCOMPARE(call_arguments(QStringLiteral("launchctl"), 4),
                 (QStringList{QStringLiteral("load"), catch_up_agent_file()}));
        // The catch-up agent: at load (a login after the Mac was off) and every hour.
        QCOMPARE(plist_as_json(catch_up_agent_file()),
                 R"({"Label": "com.vornbackup.catchup", "ProgramArguments": ["/Applications/Tom & Jerry )"
                 R"(<copias>/vornbackup", "--run-scheduled", "--if-missed"], "StartInterval": 3600, )"
                 R"("RunAtLoad": true})");
        QCOMPARE(fs::status(QFile::encodeName(catch_up_agent_file()).toStdString()).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);

        // An independent reader of property lists must see the same plan.
        QCOMPARE(plist_as_json(agent_file()), parsed);
    }

    void launch_agent_path_reads_back_unchanged()
    {
        // XML readers turn a bare carriage return into a newline; launchd must still run this path.
        QVERIFY(QDir().mkpath(agents_dir()));
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("0"));
        // An XML reader turns the pair of carriage return and newline into one newline, so this
        // path would come back a character short unless the carriage return is written as a
        // character reference. The & and < check the ordinary escapes alongside.
        const QString path = QStringLiteral("/Volumes/Copia\r\n2026 & <más>/vornbackup");
        show_agent(path);
        QProcess python;
        // Writes the path's bytes to the raw output stream, so Python neither translates the
        // newline nor depends on the locale's encoding. Only the first program argument is
        // compared.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import plistlib, sys\n"
                                     "plan = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                     "sys.stdout.buffer.write(plan['ProgramArguments'][0].encode())"),
                      agent_file()});
        QVERIFY(python.waitForFinished());
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()), path);
    }

    void launch_agent_refuses_what_xml_cannot_hold_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason"); // empty: the agent is written
        const QString base = QStringLiteral("/Applications/Copia");
        // The position counts from 1: "/Applications/Copia" has 19 characters, so the one after it
        // is number 20. The message shows U+FFFD where the refused character was, since that
        // character may not be displayable.
        const auto refused = [&](const QString& code, int at) {
            return QStringLiteral(
                       "la ruta del programa tiene un carácter que un archivo XML no puede guardar "
                       "(U+%1 en la posición %2 de \"%3\ufffd/vornbackup\")")
                .arg(code)
                .arg(at)
                .arg(base);
        };
        QTest::newRow("U+0001") << base + QChar(0x01) + "/vornbackup" << refused("0001", 20);
        QTest::newRow("escape") << base + QChar(0x1B) + "/vornbackup" << refused("001B", 20);
        QTest::newRow("U+FFFE") << base + QChar(0xFFFE) + "/vornbackup" << refused("FFFE", 20);
        QTest::newRow("U+FFFF") << base + QChar(0xFFFF) + "/vornbackup" << refused("FFFF", 20);
        // A surrogate without its partner stands for no character and has no valid UTF-8 form, so
        // it is refused like the control characters. This row has the second half alone, the next
        // one the first half alone.
        QTest::newRow("lone low surrogate") << base + QChar(0xDCE9) + "/vornbackup" << refused("DCE9", 20);
        QTest::newRow("lone high surrogate") << base + QChar(0xD83D) + "/vornbackup" << refused("D83D", 20);
        // Both are allowed: XML 1.0 accepts a tab, and the emoji is a complete surrogate pair in
        // UTF-16. Refusing each surrogate unit by itself would wrongly reject it.
        QTest::newRow("tab and a character beyond U+FFFF")
            << QStringLiteral("/Applications/Copia\t😀/vornbackup") << QString();
    }

    void launch_agent_refuses_what_xml_cannot_hold()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(agents_dir()));
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("0"));

        show_agent(path);

        if (reason.isEmpty()) {
            QVERIFY(dialogs::shown_boxes().isEmpty());
            // Unloaded and loaded again: the plan's agent and the catch-up agent.
            QCOMPARE(call_count(QStringLiteral("launchctl")), 4);
            // The path is passed unescaped here because neither the tab nor the emoji needs
            // escaping in the file.
            QCOMPARE(read_bytes(agent_file()), agent_text(path, 9, 5));
            return;
        }
        expect_one_box(BoxKind::error, QStringLiteral("Error"), registration_error + reason);
        // The path is judged before anything is changed, so no agent is unloaded on the way to the
        // refusal.
        QCOMPARE(call_count(QStringLiteral("launchctl")), 0);
        QVERIFY(!QFileInfo::exists(agent_file()));
        QVERIFY(!QFileInfo::exists(catch_up_agent_file()));
        // Hidden entries are listed too, so a temporary file left beside the agents would also be
        // noticed.
        QCOMPARE(QDir(agents_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void launch_agent_rewrite_replaces_the_whole_file()
    {
        QVERIFY(QDir().mkpath(agents_dir()));
        // The first agent is the longer one, with a weekday and two-digit numbers. A rewrite that
        // did not cut the file would leave its tail after the shorter daily text.
        set_plan(QStringLiteral("weekly"), QStringLiteral("18"), QStringLiteral("45"), QStringLiteral("5"));
        show_agent(program_path);
        set_plan(QStringLiteral("daily"), QStringLiteral("7"), QStringLiteral("0"), QStringLiteral("5"));
        show_agent(program_path);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(read_bytes(agent_file()), agent_text(program_path, 7, 0));
        // Four calls for each registration. Calls 5 and 6 therefore belong to the plan's agent in
        // the second one.
        QCOMPARE(call_count(QStringLiteral("launchctl")), 8);
        QCOMPARE(call_arguments(QStringLiteral("launchctl"), 5),
                 (QStringList{QStringLiteral("unload"), agent_file()}));
        QCOMPARE(call_arguments(QStringLiteral("launchctl"), 6),
                 (QStringList{QStringLiteral("load"), agent_file()}));
    }

    void launch_agent_failures_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("message");
        // The system's reason comes in Qt's Spanish translation, as every text of the program.
        QTest::newRow("no LaunchAgents folder")
            << false << "" << 0 << "No hay ningún fichero o directorio con ese nombre";
        // The calls end at 2, the unload and the refused load of the plan's agent, so the catch-up
        // agent is not tried after that failure.
        QTest::newRow("load refused") << true << "load" << 2 << "Load failed: 5: Input/output error";
        // Unloading an agent that was never loaded may fail, so a refusal there is passed over:
        // all four calls are made and no box appears.
        QTest::newRow("unload refused is fine") << true << "unload" << 4 << "";
    }

    void launch_agent_failures()
    {
        QFETCH(bool, folder);
        QFETCH(QString, refusal);
        QFETCH(int, calls);
        QFETCH(QString, message);
        if (folder)
            QVERIFY(QDir().mkpath(agents_dir()));
        if (!refusal.isEmpty())
            answer(QStringLiteral("launchctl-") + refusal, 1, "Load failed: 5: Input/output error\n");
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("0"));

        show_agent(program_path);

        QCOMPARE(call_count(QStringLiteral("launchctl")), calls);
        // A missing folder is reported, not created: Library must not appear in the home when the
        // test did not make it.
        QCOMPARE(QDir(home()).exists(QStringLiteral("Library")), folder);
        if (message.isEmpty()) {
            QVERIFY(dialogs::shown_boxes().isEmpty());
            return;
        }
        const QList<dialogs::ShownBox>& boxes = dialogs::shown_boxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, BoxKind::error);
        QCOMPARE(boxes[0].title, QStringLiteral("Error"));
        // Only the two ends of the message are fixed here. What lies between them depends on the
        // case; without the folder, it must name the agent's file.
        QVERIFY2(boxes[0].message.startsWith(registration_error), qPrintable(boxes[0].message));
        QVERIFY2(boxes[0].message.endsWith(message), qPrintable(boxes[0].message));
        if (!folder)
            QVERIFY(boxes[0].message.contains(agent_file()));
    }

    void windows_task_arguments_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("schedule_time");
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<QStringList>("tail");
        // The weekday is set but a daily task has no /d option. The time is padded to two digits,
        // from "9:05" to "09:05".
        QTest::newRow("daily 9:05") << "daily"
                                    << "9:05"
                                    << "3" << QStringList{"/sc", "daily", "/st", "09:05", "/f"};
        QTest::newRow("weekly Wednesday")
            << "weekly"
            << "18:45"
            << "3" << QStringList{"/sc", "weekly", "/d", "WED", "/st", "18:45", "/f"};
        QTest::newRow("weekly Saturday")
            << "weekly"
            << "07:00"
            << "6" << QStringList{"/sc", "weekly", "/d", "SAT", "/st", "07:00", "/f"};
        // Weekday 7 is written as SUN, and "7:5" becomes "07:05".
        QTest::newRow("weekday out of range")
            << "weekly"
            << "7:5"
            << "7" << QStringList{"/sc", "weekly", "/d", "SUN", "/st", "07:05", "/f"};
    }

    void windows_task_arguments()
    {
        QFETCH(QString, kind);
        QFETCH(QString, schedule_time);
        QFETCH(QString, weekday);
        QFETCH(QStringList, tail);
        // The time given here is replaced by the next line; this call sets the kind and the
        // weekday.
        set_plan(kind, QStringLiteral("12"), QStringLiteral("00"), weekday);
        set_time(schedule_time);
        const QString path = QStringLiteral("C:\\Program Files\\Vorn Backup\\vornbackup.exe");

        show_task(path);

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(call_count(QStringLiteral("schtasks")), 2);
        // The program's path has spaces, so it is in double quotes inside the one argument that
        // follows /tr.
        const QStringList head = {"/create", "/tn", "VornBackupTask", "/tr",
                                  "\"C:\\Program Files\\Vorn Backup\\vornbackup.exe\" --run-scheduled"};
        QCOMPARE(call_arguments(QStringLiteral("schtasks"), 1), head + tail);
        // The second task catches up a missed time every hour, from the plan's own minute.
        const QStringList catch_up = {
            "/create",
            "/tn",
            "VornBackupCatchUp",
            "/tr",
            "\"C:\\Program Files\\Vorn Backup\\vornbackup.exe\" --run-scheduled --if-missed",
            "/sc",
            "hourly",
            "/st",
            tail.at(tail.indexOf("/st") + 1),
            "/f"};
        QCOMPARE(call_arguments(QStringLiteral("schtasks"), 2), catch_up);
    }

    void windows_task_refusals_data()
    {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("rights");
        QTest::newRow("English rights")
            << QByteArray("ERROR: You need administrator privileges.\r\n") << true;
        QTest::newRow("Spanish rights") << QByteArray("ERROR: ACCESO DENEGADO.\r\n") << true;
        // Letter case counts in recognising the refusal: this text differs from the row above only
        // in case, and it is shown as an ordinary error.
        QTest::newRow("Spanish in other case") << QByteArray("ERROR: Acceso denegado.\r\n") << false;
        QTest::newRow("other refusal") << QByteArray("ERROR: The task XML is malformed.\r\n") << false;
    }

    void windows_task_refusals()
    {
        QFETCH(QByteArray, error);
        QFETCH(bool, rights);
        // Prepared for schtasks as a whole, so the first creation already fails and a single box
        // is expected.
        answer(QStringLiteral("schtasks"), 1, error);
        set_plan(QStringLiteral("daily"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("0"));
        set_time(QStringLiteral("09:05"));

        show_task(program_path);

        if (rights)
            expect_one_box(BoxKind::warning, QStringLiteral("Permisos requeridos"),
                           QStringLiteral("Para crear tareas programadas en Windows, debes ejecutar esta "
                                          "aplicación como administrador."));
        else
            expect_one_box(BoxKind::error, QStringLiteral("Error"),
                           registration_error + QString::fromUtf8(error).trimmed());
    }

    // What --status asks each system's scheduler: the plan's own entry for the running program.
    void the_scheduler_tells_whether_the_plan_is_registered_data()
    {
        QTest::addColumn<QString>("os");
        // The words used are "register" with or without "at 03:00", "user line", "no tools", "tool
        // fails", "fifo" and "load refused". An empty text means that nothing was done.
        QTest::addColumn<QString>("before"); // what was done before the check
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        // The states travel as int, a type Qt Test can store in a column and print when a
        // comparison fails.
        const int registered = int(RegistrationCheck::State::registered);
        const int not_registered = int(RegistrationCheck::State::not_registered);
        const int unknown = int(RegistrationCheck::State::unknown);
        for (const char* os : {"Linux", "Darwin", "Windows"})
            QTest::addRow("%s, registered", os) << os << "register" << registered << "";
        // The Task Scheduler is asked for the task's name only.
        for (const char* os : {"Linux", "Darwin"})
            QTest::addRow("%s, registered at another time", os)
                << os << "register at 03:00" << not_registered << "";
        QTest::newRow("Linux, no table") << "Linux"
                                         << "" << not_registered << "";
        QTest::newRow("Linux, a line of the user's naming the program")
            << "Linux"
            << "user line" << not_registered << "";
        // Without crontab there can be no table, so the answer is a plain "not registered".
        // Windows without schtasks is different: there the state is unknown and a reason is given.
        QTest::newRow("Linux, without crontab") << "Linux"
                                                << "no tools" << not_registered << "";
        QTest::newRow("Linux, the table cannot be read")
            << "Linux"
            << "tool fails" << unknown << "crontab: Permission denied";
        QTest::newRow("Darwin, no agent file") << "Darwin"
                                               << "" << not_registered << "";
        // Opening a FIFO for reading waits until something writes to it, so the check has to look
        // at the kind of file first or it would hang here.
        QTest::newRow("Darwin, a FIFO at the agent file")
            << "Darwin"
            << "fifo" << unknown << "no es un archivo normal, sino una tubería (FIFO)";
        QTest::newRow("Darwin, the load was refused") << "Darwin"
                                                      << "load refused" << not_registered << "";
        // A failing query counts as "no such task", while on Linux a failing "crontab -l" with
        // this error leaves the state unknown.
        QTest::newRow("Windows, no task") << "Windows"
                                          << "tool fails" << not_registered << "";
        QTest::newRow("Windows, without schtasks") << "Windows"
                                                   << "no tools" << unknown << "no se pudo ejecutar";
        // Registering there does not fail but leaves nothing behind, so the plan is still not
        // registered.
        QTest::newRow("another system") << "FreeBSD"
                                        << "register" << not_registered << "";
    }

    void the_scheduler_tells_whether_the_plan_is_registered()
    {
        QFETCH(QString, os);
        QFETCH(QString, before);
        QFETCH(int, state);
        QFETCH(QString, reason);
        QVERIFY(QDir().mkpath(agents_dir()));
        set_plan(QStringLiteral("weekly"), QStringLiteral("7"), QStringLiteral("45"), QStringLiteral("5"));
        // Matches both forms. The copy may get 03:00, while plan keeps 07:45 on Friday and is the
        // one checked below.
        if (before.startsWith(QStringLiteral("register"))) {
            BackupPlan registered = plan;
            if (before.endsWith(QStringLiteral("03:00")))
                registered.schedule.time = QTime(3, 0);
            QVERIFY(register_plan(registered, os).outcome != Registration::Outcome::failed);
        }
        // The line has the plan's own time and weekday and names the program, yet runs echo, so it
        // must not pass for the registration.
        if (before == QStringLiteral("user line"))
            set_table("MAILTO=ana\n45 7 * * 5 echo vornbackup\n");
        if (before == QStringLiteral("no tools"))
            qputenv("PATH", QFile::encodeName(log_dir()));
        // Both answers are written whichever system the row is for; the check on Linux meets the
        // first and the one on Windows the second.
        if (before == QStringLiteral("tool fails")) {
            answer(QStringLiteral("crontab-l"), 1, "crontab: Permission denied\n");
            answer(QStringLiteral("schtasks"), 1, "ERROR: The system cannot find the file specified.\r\n");
        }
        if (before == QStringLiteral("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(agent_file()).constData(), 0600), 0);
        // The refusal is in place before registering, so the registration itself fails; the check
        // afterwards has to notice that the plan is not active.
        if (before == QStringLiteral("load refused")) {
            answer(QStringLiteral("launchctl-load"), 5, "Load failed: 5: Input/output error\n");
            QCOMPARE(register_plan(plan, os).outcome, Registration::Outcome::failed);
        }

        const RegistrationCheck check = check_registration(plan, os);

        QCOMPARE(int(check.state), state);
        QVERIFY2(check.reason.contains(reason), qPrintable(check.reason));
        // Every text contains the empty one, so the line above proves nothing for rows without a
        // reason. This comparison makes an unexpected reason fail.
        QCOMPARE(check.reason.isEmpty(), reason.isEmpty());
        // The number of calls is also the number of the last call, since they count from 1. Any
        // creation calls come before it, and the check must ask about the plan's task, not the
        // catch-up one.
        if (os == QStringLiteral("Windows") && before != QStringLiteral("no tools"))
            QCOMPARE(call_arguments(QStringLiteral("schtasks"), call_count(QStringLiteral("schtasks"))),
                     (QStringList{QStringLiteral("/query"), QStringLiteral("/tn"),
                                  QStringLiteral("VornBackupTask")}));
    }
};

// The class is defined in a source file, so the moc output included below has to come after the
// definition it refers to.
QTEST_MAIN(TestSchedule)
#include "test_schedule.moc"
