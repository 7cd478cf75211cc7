// SPDX-License-Identifier: GPL-3.0-or-later
// A failed scheduled run tells the desktop session at once: the real program against a real session
// bus (dbus-daemon) with a stand-in notification service that writes down each call it gets.
#include "plan/plan.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/waiting.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// main() looks for this argument: the test program starts itself a second time with it to become
// the notification service.
const char* const stand_in_argument = "--stand-in-notifications";

/// The notification service's one method, as desktops offer it; every call goes to a file, one JSON
/// line each.
class StandInNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit StandInNotifications(const QString& log) : log_(log) {}

public slots:
    // The parameter types make up the D-Bus signature a caller must match: uint is "u",
    // QStringList "as", QVariantMap "a{sv}" and int "i". Changing one of them would make the
    // program's call fail to find the method.
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout)
    {
        // JSON values have no unsigned constructor, hence the cast. Of the hints only the urgency
        // is kept, and a missing one reads as 0.
        const QJsonObject call = {{"app_name", app_name},
                                  {"replaces_id", int(replaces_id)},
                                  {"app_icon", app_icon},
                                  {"summary", summary},
                                  {"body", body},
                                  {"actions", QJsonArray::fromStringList(actions)},
                                  {"urgency", hints.value("urgency").toInt()},
                                  {"expire_timeout", expire_timeout}};
        // The file comes into being with the first call, so its absence tells the test that nobody
        // was notified.
        QFile file(log_);
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
        return 1;
    }

private:
    QString log_;
};

int serve_notifications(const QString& log)
{
    // This process finds the bus through DBUS_SESSION_BUS_ADDRESS, which init() sets for it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    StandInNotifications service(log);
    // The object is registered before the name, so whoever sees the name on the bus also finds the
    // object behind it.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "could not serve: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    // Standard output is a pipe here and would be buffered in full; unflushed, "ready" would not
    // reach the init() that waits for it.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

// Each data row gets a folder, a bus and a notification service of its own from init(), and
// cleanup() takes them down again, so a log cannot hold calls from an earlier row.
class TestFailureNotice : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QProcess bus;
    QProcess service;
    QString address;

    QString log() const { return dir->filePath(QStringLiteral("notifications")); }
    QString home() const { return dir->filePath(QStringLiteral("home")); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        if (!QFile::exists(QStringLiteral("/usr/bin/dbus-daemon")))
            QFAIL("the session bus comes from dbus-daemon: run scripts/setup");
        // With --nofork the daemon stays the very process QProcess started, which cleanup() can
        // then stop. The socket is called "bus" because clients without an address look for "bus"
        // inside XDG_RUNTIME_DIR, and one row points that variable at this folder.
        bus.start(QStringLiteral("/usr/bin/dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                   QStringLiteral("--address=unix:path=") + dir->filePath(QStringLiteral("bus"))});
        QVERIFY(bus.waitForStarted());
        // The bus prints its address once it serves it, the stand-in "ready" once it is on the bus.
        address = QString::fromUtf8(read_line(bus)).trimmed();
        QVERIFY2(!address.isEmpty(), "dbus-daemon told no address");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        service.setProcessEnvironment(environment);
        service.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(stand_in_argument), log()});
        QVERIFY(service.waitForStarted());
        QCOMPARE(read_line(service), QByteArray("ready"));
    }

    // QtTest calls this after a failed row too. The service stops before the bus it is connected
    // to, and the folder goes last because it holds the socket and the log.
    void cleanup()
    {
        stop_process(service);
        stop_process(bus);
        dir.reset();
    }

    void a_failed_scheduled_run_notifies_the_session_data()
    {
        QTest::addColumn<QString>("found_through");
        QTest::addColumn<bool>("fails");
        QTest::newRow("the bus address") << "DBUS_SESSION_BUS_ADDRESS" << true;
        QTest::newRow("the runtime folder, as under cron") << "XDG_RUNTIME_DIR" << true;
        QTest::newRow("a run that finished says nothing") << "DBUS_SESSION_BUS_ADDRESS" << false;
        QTest::newRow("no bus at all") << "" << true;
    }

    void a_failed_scheduled_run_notifies_the_session()
    {
        QFETCH(QString, found_through);
        QFETCH(bool, fails);
        QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("Fotos"))));
        write_bytes(dir->filePath(QStringLiteral("Fotos/a.jpg")), "jpeg");
        BackupPlan plan;
        plan.folders_to_backup = {dir->filePath(QStringLiteral("Fotos"))};
        // The run is made to fail by a destination that is a regular file instead of a folder.
        plan.backup_destination =
            dir->filePath(fails ? QStringLiteral("un-archivo") : QStringLiteral("copias"));
        if (fails)
            write_bytes(plan.backup_destination, "no soy una carpeta");
        else
            QVERIFY(QDir().mkpath(plan.backup_destination));
        plan.schedule = {.kind = ScheduleKind::daily, .time = QTime(3, 0)};
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(write_plan_file(home() + QStringLiteral("/.vornbackup_config.json"), plan).ok());

        QProcessEnvironment environment = cron_environment(home());
        environment.remove(QStringLiteral("XDG_STATE_HOME"));
        // The address is given directly, or the folder holding the socket "bus" is, or a folder
        // that was never created, where no socket can be found.
        if (found_through == QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))
            environment.insert(found_through, address);
        else if (found_through == QStringLiteral("XDG_RUNTIME_DIR"))
            environment.insert(found_through, dir->path());
        else
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir->filePath(QStringLiteral("sin-bus")));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral(VORN_PROGRAM), {QStringLiteral("--run-scheduled")});
        QVERIFY(run.waitForFinished(30000));
        const QString error = QString::fromUtf8(run.readAllStandardError());

        QCOMPARE(run.exitCode(), fails ? 1 : 0);
        // The outcome line alone, whether or not a session could be told.
        QCOMPARE(error.count(u'\n'), fails ? 1 : 0);
        QFile calls(log());
        // With nothing to report or no bus to report to, the log must not exist at all.
        if (!fails || found_through.isEmpty()) {
            QVERIFY(!calls.exists());
            return;
        }
        // Another process writes the log, so it may appear only after the program has ended.
        QTRY_VERIFY_WITH_TIMEOUT(calls.exists(), 60000);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        // The newline at the end is trimmed first: split would otherwise return an empty second
        // element and the count would be 2.
        const QList<QByteArray> lines = calls.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const QJsonObject call = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(call["app_name"].toString(), QStringLiteral("Vorn Backup"));
        QCOMPARE(call["summary"].toString(), QStringLiteral("La copia de seguridad programada falló"));
        // The notice must carry the same text as standard error, less the "Error: " before it and
        // the newline after it.
        QCOMPARE(QStringLiteral("Error: ") + call["body"].toString() + u'\n', error);
        // 2 is the critical level of the desktop notification specification.
        QCOMPARE(call["urgency"].toInt(), 2);
    }
};

int main(int argc, char** argv)
{
    // Both roles need the application object: the service for its event loop, the tests for
    // applicationFilePath().
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], stand_in_argument) == 0)
        return serve_notifications(QString::fromLocal8Bit(argv[2]));
    TestFailureNotice test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_failure_notice.moc"
