// The real thing on Linux: a plan registered through the program's own cron registration, run by the
// real cron daemon as an ordinary user, makes its snapshot. Needs root to create that user.

#include "app/dialogs.h"
#include "app/vorn_backup.h"
#include "schedule/cron_entry.h"
#include "settings/plan.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const register_argument = "--register-as-user";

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
    const QString hour = QString::fromLatin1(argv[3]);
    const QString minute = QString::fromLatin1(argv[4]);
    BackupPlan plan;
    plan.folders_to_backup = {QString::fromLocal8Bit(argv[5])};
    plan.backup_destination = QString::fromLocal8Bit(argv[6]);
    plan.schedule_type = QStringLiteral("daily");
    plan.schedule_time = QStringLiteral("%1:%2").arg(hour, 2, u'0').arg(minute, 2, u'0');
    try {
        write_plan_file(config_path(), plan);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "saving the plan failed: %s\n", failure.what());
        return 1;
    }
    auto* root = new QWidget;
    {
        VornBackup backup(root);
        dialogs::start_recording();
        backup.schedule_var.set(plan.schedule_type);
        backup.hour_var.set(hour);
        backup.minute_var.set(minute);
        backup.create_linux_cron(program);
        for (const dialogs::ShownBox& box : dialogs::shown_boxes())
            std::fprintf(stderr, "box %s: %s\n", qPrintable(box.title), qPrintable(box.message));
    }
    delete root;
    return dialogs::shown_boxes().isEmpty() ? 0 : 1;
}

/// Whether a cron daemon runs (a process named "cron" or "crond" that is not a zombie).
bool cron_daemon_running()
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArray name = text.mid(open + 1, close - open - 1);
        const char state = text.size() > close + 2 ? text[close + 2] : '?';
        if ((name == "cron" || name == "crond") && state != 'Z')
            return true;
    }
    return false;
}

/// Everything the test set up on the machine, taken down again however the test ends.
struct Machine
{
    QString user;
    std::unique_ptr<QProcess> daemon;

    ~Machine()
    {
        if (!user.isEmpty())
            run(QStringLiteral("crontab"), {QStringLiteral("-r"), QStringLiteral("-u"), user});
        if (daemon) {
            daemon->terminate();
            if (!daemon->waitForFinished(10000)) {
                daemon->kill();
                daemon->waitForFinished();
            }
        }
        if (!user.isEmpty())
            run(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), user});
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
        if (!QFile::exists(QStringLiteral("/usr/sbin/cron")) ||
            !QFile::exists(QStringLiteral("/usr/bin/crontab"))) {
            qputenv("DEBIAN_FRONTEND", "noninteractive");
            const QStringList install = {QStringLiteral("-qq"), QStringLiteral("-y"),
                                         QStringLiteral("install"), QStringLiteral("cron")};
            Ran installed = run(QStringLiteral("apt-get"), install, {}, 240000);
            if (installed.exit_code != 0) {
                run(QStringLiteral("apt-get"), {QStringLiteral("-qq"), QStringLiteral("update")}, {}, 240000);
                installed = run(QStringLiteral("apt-get"), install, {}, 240000);
            }
            QVERIFY2(installed.exit_code == 0, installed.error.constData());
        }

        Machine machine;
        const QString user = QStringLiteral("vorn-e2e-%1").arg(::getpid());
        if (::getpwnam(user.toLatin1().constData()))
            run(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), user});
        const Ran added =
            run(QStringLiteral("useradd"), {QStringLiteral("--create-home"), QStringLiteral("--shell"),
                                            QStringLiteral("/bin/sh"), user});
        QVERIFY2(added.exit_code == 0, added.error.constData());
        machine.user = user;
        const passwd* account = ::getpwnam(user.toLatin1().constData());
        QVERIFY(account);
        const uid_t uid = account->pw_uid;
        const QString home = QString::fromLocal8Bit(account->pw_dir);

        // A folder name that the shell and cron would both misread if the command were not escaped.
        const QString program_dir = home + QStringLiteral("/Mis \"programas\" $HOME 100% `x`");
        const QString program = program_dir + QStringLiteral("/vornbackup");
        const QString registrar = home + QStringLiteral("/registrar");
        const QString source = home + QStringLiteral("/Fotos de verano");
        const QString destination = home + QStringLiteral("/copias");
        QVERIFY(QDir().mkpath(program_dir));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/día 1")));
        QVERIFY(QDir().mkpath(destination));
        QVERIFY(QFile::copy(QStringLiteral(VORN_PROGRAM), program));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), registrar));
        const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(program, executable));
        QVERIFY(QFile::setPermissions(registrar, executable));
        {
            QFile a(source + QStringLiteral("/playa.jpg"));
            QVERIFY(a.open(QIODevice::WriteOnly));
            a.write("arena");
            QFile b(source + QStringLiteral("/día 1/montaña.txt"));
            QVERIFY(b.open(QIODevice::WriteOnly));
            b.write("ñ\n");
        }
        QCOMPARE(run(QStringLiteral("chown"), {QStringLiteral("-R"), user + u':', home}).exit_code, 0);

        // The user's own table, with text that is not UTF-8, must come back byte for byte.
        const QByteArray own = "# tabla de ña\xff\n0 0 1 1 * /bin/true\n\n";
        QCOMPARE(
            run(QStringLiteral("crontab"), {QStringLiteral("-u"), user, QStringLiteral("-")}, own).exit_code,
            0);

        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime due = now.addSecs(now.time().second() < 45 ? 60 : 120);
        const QStringList as_user = {
            QStringLiteral("-u"),
            user,
            QStringLiteral("--"),
            QStringLiteral("env"),
            QStringLiteral("-i"),
            QStringLiteral("HOME=") + home,
            QStringLiteral("PATH=/usr/bin:/bin"),
            QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            QStringLiteral("XDG_RUNTIME_DIR=") + home,
            registrar,
            QString::fromLatin1(register_argument),
            program,
            QString::number(due.time().hour()),
            QString::number(due.time().minute()),
            source,
            destination,
        };
        const Ran registered = run(QStringLiteral("runuser"), as_user);
        QVERIFY2(registered.exit_code == 0, registered.error.constData());
        const Ran table = run(QStringLiteral("crontab"), {QStringLiteral("-u"), user, QStringLiteral("-l")});
        QCOMPARE(table.exit_code, 0);
        QCOMPARE(table.output, own + '\n' + QByteArray::number(due.time().minute()) + ' ' +
                                   QByteArray::number(due.time().hour()) + " * * * " + cron_command(program) +
                                   '\n');

        if (!cron_daemon_running()) {
            machine.daemon = std::make_unique<QProcess>();
            machine.daemon->setProcessChannelMode(QProcess::ForwardedChannels);
            machine.daemon->start(QStringLiteral("/usr/sbin/cron"), {QStringLiteral("-f")});
            QVERIFY(machine.daemon->waitForStarted());
        }

        const auto snapshot_made = [&] {
            for (const QString& name :
                 QDir(destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs)) {
                const QString snapshot = destination + u'/' + name + QStringLiteral("/Fotos de verano");
                QFile a(snapshot + QStringLiteral("/playa.jpg"));
                QFile b(snapshot + QStringLiteral("/día 1/montaña.txt"));
                if (a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == "arena" &&
                    b.readAll() == "ñ\n")
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(snapshot_made(), 180000);
        struct stat made = {};
        const QString snapshot =
            destination + u'/' +
            QDir(destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs).first();
        QCOMPARE(::stat(QFile::encodeName(snapshot).constData(), &made), 0);
        QCOMPARE(made.st_uid, uid);
        qInfo("snapshot %s made by cron, due %s", qPrintable(snapshot), qPrintable(due.toString(u"HH:mm")));
    }
};

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], register_argument) == 0) {
        QApplication app(argc, argv);
        return register_as_user(argv);
    }
    QCoreApplication app(argc, argv);
    TestCronEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cron_e2e.moc"
