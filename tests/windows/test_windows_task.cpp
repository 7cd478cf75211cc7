// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows task registration against Windows' own command-line rules: the program builds the arguments
// of schtasks and runs it through QProcess; a bridge first on PATH (schtasks_bridge.cpp) turns them into
// the command line QProcess on Windows would build and starts the schtasks.exe stand-in with it under
// Wine, which reads it back with CommandLineToArgvW and answers with the exit status and error text the
// test chose.
#include "plan/time_check.h"
#include "schedule/registration.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/windows/wine_session.h"
#include "widgets/dialogs.h"
#include "wizard/failure_boxes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using dialogs::BoxKind;

namespace {

// Reads a list in which each word ends with a NUL: "a\0b\0" gives a and b. Empty input means no
// words at all, while a lone NUL means one empty word, so an empty argument is not lost.
QStringList nul_ended(QByteArray bytes)
{
    QStringList words;
    if (bytes.isEmpty())
        return words;
    // Without this the last NUL would split off one more, empty word.
    bytes.chop(1);
    for (const QByteArray& word : bytes.split('\0'))
        words.append(QString::fromUtf8(word));
    return words;
}

} // namespace

class TestWindowsTask : public QObject
{
    Q_OBJECT

private:
    WineSession wine;
    std::unique_ptr<QTemporaryDir> dir;
    BackupPlan plan;
    std::unique_ptr<ScopedEnvironment> environment;

    QString log(const QString& name) const { return dir->filePath(QStringLiteral("schtasks.") + name); }
    int call_count() const { return read_bytes(log(QStringLiteral("count"))).trimmed().toInt(); }

    /// The plan named in the settings file's words.
    void set_plan(const QString& kind, const QString& schedule_time, const QString& weekday)
    {
        // The kind and the weekday must be words that the lookups know, because their results are
        // dereferenced unchecked.
        plan.schedule = {
            .kind = *kind_named(kind), .time = parsed_time(schedule_time), .day = *weekday_named(weekday)};
    }
    /// What the wizard shows for a registration's answer, recorded on the dialog seam.
    static void show(const Registration& registration) { show_registration(nullptr, registration); }

private slots:
    void initTestCase()
    {
        QString problem;
        QVERIFY2(wine.start(problem), qPrintable(problem));
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        environment = std::make_unique<ScopedEnvironment>();
        // The bridge's folder comes first so that its schtasks is the one found; the rest of PATH
        // stays, since wine must still be found there.
        environment->set("PATH", VORN_BRIDGE_DIR ":" + qgetenv("PATH"));
        environment->set("VORN_FAKE_TOOL_DIR", QFile::encodeName(dir->path()));
        // A registration that works is recorded in the state folder under this home.
        environment->set("HOME", QFile::encodeName(dir->path()));
        // By the XDG convention this variable takes precedence over HOME, so a value from the
        // user's session would lead the state out of the test's folder.
        environment->unset("XDG_STATE_HOME");
        plan = {};
        dialogs::start_recording();
    }

    void cleanup()
    {
        // The variables name the folder, so they go before it is deleted.
        environment.reset();
        dir.reset();
    }

    void arguments_arrive_as_built_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("tail");
        const QStringList daily = {"/sc", "daily", "/st", "09:05", "/f"};
        // Weekday 3 must arrive as WED, and /d with its day stands before /st.
        const QStringList wednesday = {"/sc", "weekly", "/d", "WED", "/st", "09:05", "/f"};
        QTest::newRow("Program Files") << "daily"
                                       << "0"
                                       << "C:\\Program Files\\Vorn Backup\\vornbackup.exe" << daily;
        QTest::newRow("weekly, no blank") << "weekly"
                                          << "3"
                                          << "C:\\Apps\\vornbackup.exe" << wednesday;
        QTest::newRow("letters beyond ASCII") << "weekly"
                                              << "3"
                                              << "C:\\Users\\José Núñez\\日本\\vornbackup.exe" << wednesday;
        // These characters mean something to a command shell, and two blanks in a row are easily
        // merged; the path must come through with none of them changed.
        QTest::newRow("two blanks, percent, ampersand, caret")
            << "daily"
            << "0"
            << "D:\\copias  100%\\a&b ^c\\vornbackup.exe" << daily;
        QTest::newRow("network share") << "daily"
                                       << "0"
                                       << "\\\\servidor\\apps\\Vorn Backup\\vornbackup.exe" << daily;
    }

    void arguments_arrive_as_built()
    {
        QFETCH(QString, kind);
        QFETCH(QString, weekday);
        QFETCH(QString, path);
        QFETCH(QStringList, tail);
        // The hour is given with one digit and expected as "09:05" in the arguments, so the
        // padding is covered too.
        set_plan(kind, QStringLiteral("9:05"), weekday);

        show(create_windows_task(plan, path));

        QVERIFY2(dialogs::shown_boxes().isEmpty(), qPrintable(dialogs::shown_boxes().value(0).message));
        // One registration makes two calls, the backup task and then the catch-up task.
        QCOMPARE(call_count(), 2);
        // The value of /tr is one argument that itself holds quotes: "C:\Program Files\Vorn
        // Backup\vornbackup.exe" --run-scheduled. The inner quotes keep a path with blanks in one
        // piece when the task's command is split later.
        const QStringList built = QStringList{"/create", "/tn", "VornBackupTask", "/tr",
                                              u'"' + path + QStringLiteral("\" --run-scheduled")} +
                                  tail;
        // What the program handed to QProcess, what the stand-in read back with Windows' rules, and the
        // command line both ends saw.
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("1.sent")))), built);
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("1.args")))), built);
        QCOMPARE(read_bytes(log(QStringLiteral("1.command_line"))),
                 read_bytes(log(QStringLiteral("1.command_line_sent"))));
        // The task starts the program at that path with the one argument.
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("1.task_command")))),
                 (QStringList{path, QStringLiteral("--run-scheduled")}));
        // The catch-up task, every hour from the plan's time, starts it with --if-missed as well.
        const QStringList catch_up = {"/create",
                                      "/tn",
                                      "VornBackupCatchUp",
                                      "/tr",
                                      u'"' + path + QStringLiteral("\" --run-scheduled --if-missed"),
                                      "/sc",
                                      "hourly",
                                      "/st",
                                      "09:05",
                                      "/f"};
        // The catch-up task is hourly for weekly plans as well, so it has no /d.
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("2.sent")))), catch_up);
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("2.args")))), catch_up);
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("2.task_command")))),
                 (QStringList{path, QStringLiteral("--run-scheduled"), QStringLiteral("--if-missed")}));
    }

    void dispatch_reaches_schtasks()
    {
        set_plan(QStringLiteral("daily"), QStringLiteral("21:30"), QStringLiteral("0"));

        // Goes through the choice by system name, where the other tests call create_windows_task()
        // directly; the program's path is then its own and not one given by the test.
        show(register_plan(plan, QStringLiteral("Windows")));

        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(call_count(), 2);
        // Converting separators changes nothing on a system that uses slashes; the expected path
        // is simply that of this test program.
        const QString self = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        QCOMPARE(nul_ended(read_bytes(log(QStringLiteral("1.task_command")))),
                 (QStringList{self, QStringLiteral("--run-scheduled")}));
    }

    void refusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("rights");
        QTest::newRow("English rights")
            << 1 << QByteArray("ERROR: You need administrator privileges.\r\n") << true;
        QTest::newRow("Spanish rights") << 1 << QByteArray("ERROR: ACCESO DENEGADO.\r\n") << true;
        // Differs from the row above in its letter case, and it is expected as an ordinary error:
        // the Spanish words are recognised in capitals alone.
        QTest::newRow("Spanish in other case") << 1 << QByteArray("ERROR: Acceso denegado.\r\n") << false;
        QTest::newRow("other refusal, other status")
            << 2 << QByteArray("ERROR: The task XML is malformed.\r\n") << false;
    }

    void refusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, error);
        QFETCH(bool, rights);
        write_bytes(log(QStringLiteral("status")), QByteArray::number(status));
        write_bytes(log(QStringLiteral("stderr")), error);
        set_plan(QStringLiteral("daily"), QStringLiteral("09:05"), QStringLiteral("0"));

        show(create_windows_task(plan, QStringLiteral("C:\\Program Files\\Vorn Backup\\vornbackup.exe")));

        // A refused first task ends the registration: the catch-up task is not tried.
        QCOMPARE(call_count(), 1);
        const QList<dialogs::ShownBox>& boxes = dialogs::shown_boxes();
        // One box for one refusal; the check also makes the access to boxes[0] below valid.
        QCOMPARE(boxes.size(), 1);
        if (rights) {
            QCOMPARE(boxes[0].kind, BoxKind::warning);
            QCOMPARE(boxes[0].title, QStringLiteral("Permisos requeridos"));
        } else {
            QCOMPARE(boxes[0].kind, BoxKind::error);
            // The system's text is shown without its final line break: "ERROR: Acceso
            // denegado.\r\n" ends the message as "ERROR: Acceso denegado."
            QCOMPARE(boxes[0].message, QStringLiteral("No se pudo crear la tarea programada: ") +
                                           QString::fromUtf8(error).trimmed());
        }
    }
};

// Unlike the copy test, this one uses the program's dialog code, so it takes the main function
// that can create a GUI application.
QTEST_MAIN(TestWindowsTask)
#include "test_windows_task.moc"
