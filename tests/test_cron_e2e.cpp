// SPDX-License-Identifier: GPL-3.0-or-later
// The real thing on Linux: a plan registered through the program's own cron registration, run by the
// real cron daemon as an ordinary user, makes its snapshot, and the record in the user's state folder
// says how it went. A second user's plan was due an hour ago, with nothing run: cron's catch-up line
// copies it. Needs root to create the users. The users (named with a fixed prefix), their cron tables
// and the daemon the test started are removed when it ends, and what an earlier run left behind, killed
// or out of time, is removed before it starts (and by test_cron_e2e --remove-leftovers, which CTest runs
// after it).

#include "plan/plan.h"
#include "plan/time_check.h"
#include "runs/run_record.h"
#include "schedule/cron_entry.h"
#include "schedule/registration.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const register_argument = "--register-as-user";
const char* const leftovers_argument = "--remove-leftovers";
/// Every user the test makes is named with this prefix, so that a later run can remove them all.
const QString user_prefix = QStringLiteral("vorn-e2e-");
const QString cron_spool = QStringLiteral("/var/spool/cron/crontabs");

struct Ran
{
    int exit_code = -1;
    QByteArray output;
    QByteArray error;
};

Ran run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        int timeout_ms = 120000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {-1, {}, process.errorString().toUtf8()};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, "timed out"};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

/// Run as the test user: saves the plan in that user's home and registers it through the program's
/// cron registration, as confirming a daily plan on page 4 does.
int register_as_user(char** argv)
{
    const QString program = QString::fromLocal8Bit(argv[2]);
    const BackupPlan plan{
        .folders_to_backup = {QString::fromLocal8Bit(argv[5])},
        .backup_destination = QString::fromLocal8Bit(argv[6]),
        .schedule = {.kind = ScheduleKind::daily,
                     .time = checked_time(QString::fromLatin1(argv[3]), QString::fromLatin1(argv[4]))}};
    if (const Result saved = write_plan_file(config_path(), plan); !saved.ok()) {
        std::fprintf(stderr, "saving the plan failed: %s\n", qPrintable(saved.reason()));
        return 1;
    }
    const Registration registration = create_linux_cron(plan, program);
    if (registration.outcome != Registration::Outcome::registered) {
        std::fprintf(stderr, "registering failed: %s\n", qPrintable(registration.message));
        return 1;
    }
    return 0;
}

/// The device and inode of a file, following links: two processes share a root (or a mount namespace)
/// when /proc/PID/root (or /proc/PID/ns/mnt) of each is the same file.
QPair<dev_t, ino_t> identity(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {0, 0};
    return {info.st_dev, info.st_ino};
}

/// The name of process `pid` and whether it is a zombie.
QPair<QByteArray, bool> process_name(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    return {text.mid(open + 1, close - open - 1), text.size() > close + 2 && text[close + 2] == 'Z'};
}

/// Whether process `pid` sees the same root folder and mounts as this one (a cron daemon of another
/// root, such as the host's seen from a chroot, or another container's, never runs this root's tables).
bool in_this_root(const QString& pid)
{
    const auto root = identity(QStringLiteral("/proc/%1/root").arg(pid));
    const auto mounts = identity(QStringLiteral("/proc/%1/ns/mnt").arg(pid));
    return root.second != 0 && root == identity(QStringLiteral("/proc/self/root")) &&
           mounts == identity(QStringLiteral("/proc/self/ns/mnt"));
}

/// Whether a cron daemon runs in this root (a process named "cron" or "crond" that is not a zombie).
bool cron_daemon_running()
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!entry.front().isDigit())
            continue;
        const auto [name, zombie] = process_name(entry);
        if ((name == "cron" || name == "crond") && !zombie && in_this_root(entry))
            return true;
    }
    return false;
}

/// Where the test notes the cron daemon it started, so that a later run can stop it if this one is killed.
QString daemon_note()
{
    return QCoreApplication::applicationFilePath() + QStringLiteral(".cron-pid");
}

/// Removes what an earlier run left behind: the cron daemon it started, its users, their homes and
/// their cron tables, even of users already gone.
void remove_leftovers()
{
    QFile note(daemon_note());
    if (note.open(QIODevice::ReadOnly)) {
        const QString pid = QString::fromLatin1(note.readAll().trimmed());
        note.close();
        bool number = false;
        const pid_t id = static_cast<pid_t>(pid.toInt(&number));
        if (number && id > 0 && process_name(pid).first == "cron" && in_this_root(pid))
            ::kill(id, SIGTERM);
        note.remove();
    }
    QStringList users;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        const QString name = QString::fromLocal8Bit(entry->pw_name);
        if (name.startsWith(user_prefix))
            users.append(name);
    }
    ::endpwent();
    for (const QString& user : std::as_const(users)) {
        run(QStringLiteral("crontab"), {QStringLiteral("-r"), QStringLiteral("-u"), user});
        run(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), user});
    }
    for (const QString& table : QDir(cron_spool).entryList({user_prefix + u'*'}, QDir::Files))
        QFile::remove(cron_spool + u'/' + table);
}

/// Whether a process of the user `uid` still runs (whose real user it is): cron's jobs for the user.
bool runs_as(uid_t uid)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!entry.front().isDigit())
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Uid:") && line.mid(4).simplified().split(' ').value(0).toUInt() == uid &&
                !process_name(entry).second)
                return true;
    }
    return false;
}

/// Everything the test set up on the machine, taken down again however the test ends.
struct Machine
{
    QStringList users;
    std::unique_ptr<QProcess> daemon;

    ~Machine()
    {
        for (const QString& user : std::as_const(users))
            run(QStringLiteral("crontab"), {QStringLiteral("-r"), QStringLiteral("-u"), user});
        if (daemon) {
            daemon->terminate();
            if (!daemon->waitForFinished(10000)) {
                daemon->kill();
                daemon->waitForFinished();
            }
            QFile::remove(daemon_note());
        }
        for (const QString& user : std::as_const(users))
            run(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), user});
    }
};

/// One test user with the program, its registrar, a source folder of two files and a destination.
struct Account
{
    QString user;
    uid_t uid = 0;
    QString home;
    QString program;
    QString registrar;
    QString source;
    QString destination;

    /// The snapshot folders under the destination.
    QStringList snapshots() const
    {
        return QDir(destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs);
    }

    /// Whether a snapshot holds both files of the source, whole.
    bool snapshot_made() const
    {
        for (const QString& name : snapshots()) {
            const QString snapshot = destination + u'/' + name + QStringLiteral("/Fotos de verano");
            QFile a(snapshot + QStringLiteral("/playa.jpg"));
            QFile b(snapshot + QStringLiteral("/día 1/montaña.txt"));
            if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == "arena" &&
                b.readAll() == "ñ\n")
                return true;
        }
        return false;
    }

    /// The runs in the user's record, in its default place, as cron gives no XDG variable.
    RunHistory record() const
    {
        QFile file(home + QStringLiteral("/.local/state/vornbackup/runs.log"));
        return parse_record(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }

    /// Whether every run in the record has ended.
    bool runs_ended() const
    {
        const RunHistory history = record();
        if (history.runs.isEmpty())
            return false;
        for (const RunEntry& entry : history.runs)
            if (!entry.ended.isValid())
                return false;
        return true;
    }
};

} // namespace

class TestCronEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cron_runs_the_registered_plan()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: it creates a user for the test, starts the cron daemon and installs cron if "
                  "missing");
        QVERIFY2(QFile::exists(QStringLiteral("/usr/sbin/cron")) &&
                     QFile::exists(QStringLiteral("/usr/bin/crontab")),
                 "cron is not installed: scripts/setup installs it");
        remove_leftovers();

        Machine machine;
        const auto make_account = [&machine](const QString& user, Account& account) {
            if (::getpwnam(user.toLatin1().constData()))
                run(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), user});
            const Ran added =
                run(QStringLiteral("useradd"), {QStringLiteral("--create-home"), QStringLiteral("--shell"),
                                                QStringLiteral("/bin/sh"), user});
            QVERIFY2(added.exit_code == 0, added.error.constData());
            machine.users.append(user);
            const passwd* entry = ::getpwnam(user.toLatin1().constData());
            QVERIFY(entry);
            account.user = user;
            account.uid = entry->pw_uid;
            account.home = QString::fromLocal8Bit(entry->pw_dir);
            // A folder name that the shell and cron would both misread if the command were not escaped.
            const QString program_dir = account.home + QStringLiteral("/Mis \"programas\" $HOME 100% `x`");
            account.program = program_dir + QStringLiteral("/vornbackup");
            account.registrar = account.home + QStringLiteral("/registrar");
            account.source = account.home + QStringLiteral("/Fotos de verano");
            account.destination = account.home + QStringLiteral("/copias");
            QVERIFY(QDir().mkpath(program_dir));
            QVERIFY(QDir().mkpath(account.source + QStringLiteral("/día 1")));
            QVERIFY(QDir().mkpath(account.destination));
            QVERIFY(QFile::copy(QStringLiteral(VORN_PROGRAM), account.program));
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), account.registrar));
            const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
            QVERIFY(QFile::setPermissions(account.program, executable));
            QVERIFY(QFile::setPermissions(account.registrar, executable));
            QFile a(account.source + QStringLiteral("/playa.jpg"));
            QVERIFY(a.open(QIODevice::WriteOnly));
            a.write("arena");
            QFile b(account.source + QStringLiteral("/día 1/montaña.txt"));
            QVERIFY(b.open(QIODevice::WriteOnly));
            b.write("ñ\n");
            QCOMPARE(
                run(QStringLiteral("chown"), {QStringLiteral("-R"), user + u':', account.home}).exit_code, 0);
        };
        // The user's own table, with text that is not UTF-8, must come back byte for byte.
        const QByteArray own = "# tabla de ña\xff\n0 0 1 1 * /bin/true\n\n";
        const auto register_plan = [&own](const Account& account, int hour, int minute) {
            QCOMPARE(
                run(QStringLiteral("crontab"), {QStringLiteral("-u"), account.user, QStringLiteral("-")}, own)
                    .exit_code,
                0);
            QStringList as_user = {
                QStringLiteral("-u"),
                account.user,
                QStringLiteral("--"),
                QStringLiteral("env"),
                QStringLiteral("-i"),
                QStringLiteral("HOME=") + account.home,
                QStringLiteral("PATH=/usr/bin:/bin"),
                QStringLiteral("LANG=C.UTF-8"),
                QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                QStringLiteral("XDG_RUNTIME_DIR=") + account.home,
            };
            // A sanitizer build's registrar reads the suppressions, which every user can read.
            for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
                if (qEnvironmentVariableIsSet(name))
                    as_user << QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name);
            as_user << QStringList{
                account.registrar,       QString::fromLatin1(register_argument),
                account.program,         QString::number(hour),
                QString::number(minute), account.source,
                account.destination,
            };
            const Ran registered = run(QStringLiteral("runuser"), as_user);
            QVERIFY2(registered.exit_code == 0, registered.error.constData());
            const Ran table =
                run(QStringLiteral("crontab"), {QStringLiteral("-u"), account.user, QStringLiteral("-l")});
            QCOMPARE(table.exit_code, 0);
            QCOMPARE(table.output, own + QByteArray::number(minute) + ' ' + QByteArray::number(hour) +
                                       " * * * " + cron_command(account.program) + '\n' +
                                       QByteArray::number(minute) + " * * * * " +
                                       cron_command(account.program) + " --if-missed\n");
        };

        Account on_time;
        make_account(user_prefix + QString::number(::getpid()), on_time);
        Account missed;
        make_account(user_prefix + QString::number(::getpid()) + QStringLiteral("-b"), missed);
        if (QTest::currentTestFailed())
            return;

        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime due = now.addSecs(now.time().second() < 45 ? 60 : 120);
        // The first user's plan is due at the coming minute, when cron starts its line and the catch-up
        // line together; the second user's was due an hour before, when "the machine was off".
        register_plan(on_time, due.time().hour(), due.time().minute());
        const QDateTime missed_due = due.addSecs(-3600);
        register_plan(missed, missed_due.time().hour(), missed_due.time().minute());
        if (QTest::currentTestFailed())
            return;

        if (!cron_daemon_running()) {
            machine.daemon = std::make_unique<QProcess>();
            machine.daemon->setProcessChannelMode(QProcess::ForwardedChannels);
            machine.daemon->start(QStringLiteral("/usr/sbin/cron"), {QStringLiteral("-f")});
            QVERIFY(machine.daemon->waitForStarted());
            QFile note(daemon_note());
            QVERIFY(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
            note.write(QByteArray::number(machine.daemon->processId()));
        }

        // Cron starts the lines in the first seconds of the due minute; the copies take a second or two.
        const QDateTime due_minute(due.date(), QTime(due.time().hour(), due.time().minute()));
        const int wait_ms = std::max(1000, int(QDateTime::currentDateTime().msecsTo(due_minute.addSecs(90))));
        QTRY_VERIFY_WITH_TIMEOUT(on_time.snapshot_made() && missed.snapshot_made(), wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(on_time.runs_ended() && missed.runs_ended(), 30000);
        // Whichever of the two lines came second found the due time taken and ended at once: cron started
        // both as the minute began, so once no process of either user is left, every start has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!runs_as(on_time.uid) && !runs_as(missed.uid), 60000);
        for (const Account* account : {&on_time, &missed}) {
            QCOMPARE(account->snapshots().size(), 1);
            struct stat made = {};
            const QString snapshot = account->destination + u'/' + account->snapshots().first();
            QCOMPARE(::stat(QFile::encodeName(snapshot).constData(), &made), 0);
            QCOMPARE(made.st_uid, account->uid);
            const RunHistory history = account->record();
            QCOMPARE(history.runs.size(), 1);
            QCOMPARE(history.runs[0].result, RunResult::finished);
            QCOMPARE(history.runs[0].count, 2u);
            QCOMPARE(history.runs[0].folder, snapshot);
            qInfo("%s: snapshot %s made by cron (%s)", qPrintable(account->user), qPrintable(snapshot),
                  qPrintable(trigger_word(history.runs[0].trigger)));
        }
        // On time, the copy is the plan's own line's; the catch-up line left the minute to it.
        QCOMPARE(on_time.record().runs[0].trigger, RunTrigger::scheduled);
        const RunEntry caught_up = missed.record().runs[0];
        QCOMPARE(caught_up.trigger, RunTrigger::catch_up);
        QCOMPARE(caught_up.due,
                 QDateTime(missed_due.date(), QTime(missed_due.time().hour(), missed_due.time().minute())));
        QVERIFY(caught_up.started >= QDateTime(due.date(), QTime(due.time().hour(), due.time().minute())));
    }
};

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], register_argument) == 0) {
        QApplication app(argc, argv);
        return register_as_user(argv);
    }
    if (argc == 2 && std::strcmp(argv[1], leftovers_argument) == 0) {
        QCoreApplication app(argc, argv);
        if (::geteuid() == 0)
            remove_leftovers();
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestCronEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cron_e2e.moc"
