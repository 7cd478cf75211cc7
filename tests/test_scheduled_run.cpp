#include "settings/plan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString incomplete =
    QStringLiteral("Error: Configuración incompleta para realizar la copia de seguridad.\n");

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// The program with `--run-scheduled`, HOME at `home` and no display of any kind.
void start_scheduled(QProcess& process, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORN_PROGRAM), {QStringLiteral("--run-scheduled")});
}

struct Run
{
    int exit_code = -1;
    QString output;
    QString error;
};

Run run_scheduled(const QString& home)
{
    QProcess process;
    start_scheduled(process, home);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

/// The one snapshot folder under `destination`, or empty text when there is not exactly one.
QString only_snapshot(const QString& destination)
{
    const QStringList found = QDir(destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs);
    return found.size() == 1 ? QDir(destination).filePath(found.first()) : QString();
}

} // namespace

class TestScheduledRun : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;

    QString home() const { return dir->filePath(QStringLiteral("home")); }
    QString config() const { return home() + QStringLiteral("/.vornbackup_config.json"); }

    BackupPlan two_folders()
    {
        write_bytes(dir->filePath(QStringLiteral("Fotos/a.jpg")), "jpeg");
        write_bytes(dir->filePath(QStringLiteral("Fotos/viaje/b.jpg")), "otra");
        write_bytes(dir->filePath(QStringLiteral("Documentos/Años/c.txt")), "ñandú\n");
        BackupPlan plan;
        plan.folders_to_backup = {dir->filePath(QStringLiteral("Fotos")),
                                  dir->filePath(QStringLiteral("Documentos/Años"))};
        plan.backup_destination = dir->filePath(QStringLiteral("destino"));
        plan.schedule_type = QStringLiteral("daily");
        plan.schedule_time = QStringLiteral("09:05");
        QDir().mkpath(plan.backup_destination);
        return plan;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(home()));
    }

    void cleanup() { dir.reset(); }

    void copies_the_saved_plan()
    {
        const BackupPlan plan = two_folders();
        write_plan_file(config(), plan);

        const Run run = run_scheduled(home());

        const QString snapshot = only_snapshot(plan.backup_destination);
        QVERIFY(!snapshot.isEmpty());
        QCOMPARE(run.error, QString());
        QCOMPARE(run.output, QStringLiteral("Copia de seguridad completada: 3 archivos en %1\n")
                                 .arg(QDir::toNativeSeparators(snapshot)));
        QCOMPARE(run.exit_code, 0);
        QVERIFY(!QFileInfo::exists(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt")));
        QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/a.jpg")), "jpeg");
        QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/viaje/b.jpg")), "otra");
        QCOMPARE(read_bytes(snapshot + QStringLiteral("/Años/c.txt")), "ñandú\n");
    }

    void uses_what_was_read_before_a_bad_value()
    {
        const BackupPlan plan = two_folders();
        QByteArray text = encode_plan(plan);
        text.replace("\"schedule_type\": \"daily\"", "\"schedule_type\": 5");
        write_bytes(config(), text);

        const Run run = run_scheduled(home());

        QVERIFY2(run.error.startsWith(QStringLiteral("Error al cargar configuración: ")),
                 qPrintable(run.error));
        QCOMPARE(run.error.count(u'\n'), 1);
        QVERIFY(run.output.startsWith(QStringLiteral("Copia de seguridad completada: 3 archivos en ")));
        QCOMPARE(run.exit_code, 0);
    }

    void refuses_an_incomplete_plan_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("load_error");
        QTest::newRow("no settings file") << QByteArray() << false;
        QTest::newRow("no folders") << QByteArray(
                                           R"({"folders_to_backup": [], "backup_destination": "/tmp"})")
                                    << false;
        QTest::newRow("no destination") << QByteArray(R"({"folders_to_backup": ["/tmp"]})") << false;
        QTest::newRow("not JSON") << QByteArray("{esto no es JSON") << true;
    }

    void refuses_an_incomplete_plan()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, load_error);
        if (!file.isEmpty())
            write_bytes(config(), file);

        const Run run = run_scheduled(home());

        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        if (load_error) {
            QVERIFY2(run.error.startsWith(QStringLiteral("Error al cargar configuración: ")),
                     qPrintable(run.error));
            QVERIFY(run.error.endsWith(u'\n' + incomplete));
        } else {
            QCOMPARE(run.error, incomplete);
        }
    }

    void reports_a_failed_copy()
    {
        BackupPlan plan = two_folders();
        plan.backup_destination = dir->filePath(QStringLiteral("destino-es-un-archivo"));
        write_bytes(plan.backup_destination, "no soy una carpeta");
        write_plan_file(config(), plan);

        const Run run = run_scheduled(home());

        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        QVERIFY2(run.error.startsWith(QStringLiteral("Error: ")), qPrintable(run.error));
        QCOMPARE(run.error.count(u'\n'), 1);
    }

    void a_termination_signal_stops_the_copy_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("terminated") << int(SIGTERM) << QByteArray("Esta copia no ha terminado.\n\nMotivo: ");
        // A killed run cannot say why; its snapshot still says that it is not finished.
        QTest::newRow("killed") << int(SIGKILL) << QByteArray("Esta copia no ha terminado.\n");
    }

    void a_termination_signal_stops_the_copy()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, marker);
        const QString source = dir->filePath(QStringLiteral("muchos"));
        constexpr int folders = 40;
        constexpr int per_folder = 1000;
        for (int f = 0; f < folders; ++f) {
            const QString folder = QStringLiteral("%1/%2").arg(source).arg(f);
            QVERIFY(QDir().mkpath(folder));
            for (int i = 0; i < per_folder; ++i) {
                QFile file(QStringLiteral("%1/%2.txt").arg(folder).arg(i));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        BackupPlan plan;
        plan.folders_to_backup = {source};
        plan.backup_destination = dir->filePath(QStringLiteral("destino"));
        QVERIFY(QDir().mkpath(plan.backup_destination));
        write_plan_file(config(), plan);

        QProcess process;
        start_scheduled(process, home());
        QVERIFY(process.waitForStarted());
        // The source's folder in the snapshot comes as the copying starts, long before the forty thousand
        // files are copied (over a second here), so a close watch on it signals the run in mid-copy.
        const auto copying = [&] {
            const QString snapshot = only_snapshot(plan.backup_destination);
            return !snapshot.isEmpty() && QFileInfo::exists(snapshot + QStringLiteral("/muchos"));
        };
        QElapsedTimer waiting;
        waiting.start();
        while (!copying() && waiting.elapsed() < 30000)
            QThread::usleep(500);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QElapsedTimer stopping;
        stopping.start();
        QVERIFY(process.waitForFinished(30000));
        qInfo("stopped %lld ms after the signal", static_cast<long long>(stopping.elapsed()));

        if (signal == SIGTERM) {
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 1);
            QCOMPARE(process.readAllStandardOutput(), QByteArray());
            QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                     QStringLiteral(
                         "Error: La copia de seguridad se interrumpió por una señal de terminación.\n"));
        } else {
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        }
        const QString snapshot = only_snapshot(plan.backup_destination);
        const QByteArray unfinished = read_bytes(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt"));
        QVERIFY2(signal == SIGKILL ? unfinished == marker : unfinished.startsWith(marker),
                 unfinished.constData());
        int copied = 0;
        const QString snapshot_source = snapshot + QStringLiteral("/muchos");
        for (int f = 0; f < folders; ++f)
            copied += QDir(QStringLiteral("%1/%2").arg(snapshot_source).arg(f)).entryList(QDir::Files).size();
        qInfo("%d of %d files copied before the stop", copied, folders * per_folder);
        QVERIFY(copied < folders * per_folder);
    }

    void many_runs_of_one_plan_at_once()
    {
        BackupPlan plan = two_folders();
        write_bytes(dir->filePath(QStringLiteral("Fotos/grande.bin")), QByteArray(4 << 20, 'g'));
        write_plan_file(config(), plan);

        // As cron starts every job of a minute within one second.
        constexpr int runs = 12;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < runs; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            start_scheduled(*processes.back(), home());
        }
        QSet<QString> folders;
        for (auto& process : processes) {
            QVERIFY(process->waitForFinished(60000));
            const QString output = QString::fromUtf8(process->readAllStandardOutput());
            QCOMPARE(QString::fromUtf8(process->readAllStandardError()), QString());
            QCOMPARE(process->exitCode(), 0);
            const QString prefix = QStringLiteral("Copia de seguridad completada: 4 archivos en ");
            QVERIFY2(output.startsWith(prefix) && output.endsWith(u'\n'), qPrintable(output));
            folders.insert(output.mid(prefix.size()).chopped(1));
        }
        QCOMPARE(folders.size(), runs);
        QCOMPARE(QDir(plan.backup_destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs).size(),
                 runs);
        for (const QString& snapshot : folders) {
            QVERIFY(!QFileInfo::exists(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt")));
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/grande.bin")), QByteArray(4 << 20, 'g'));
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Fotos/a.jpg")), "jpeg");
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Años/c.txt")), "ñandú\n");
        }
    }

    void sources_that_cannot_be_read_fail_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("an unplugged disk") << "disco/Fotos"
                                           << "No such file or directory";
        QTest::newRow("a plain file") << "Fotos/a.jpg"
                                      << "Not a directory";
    }

    void sources_that_cannot_be_read_fail()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        BackupPlan plan = two_folders();
        plan.folders_to_backup.append(dir->filePath(source));
        write_plan_file(config(), plan);

        const Run run = run_scheduled(home());

        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        QCOMPARE(run.error, QStringLiteral("Error: No se pudo leer la carpeta \"%1\": %2\n")
                                .arg(dir->filePath(source), reason));
        QCOMPARE(QDir(plan.backup_destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void says_how_many_files_kept_changing()
    {
        BackupPlan plan = two_folders();
        const QString log = dir->filePath(QStringLiteral("Fotos/registro.log"));
        write_bytes(log, QByteArray(16 << 20, 'r'));
        write_plan_file(config(), plan);

        // Another program writes the file all through the run: it grows, and is cut back now and then.
        QProcess writer;
        writer.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import os, sys\n"
                                     "f = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\n"
                                     "print(flush=True)\n"
                                     "while True:\n"
                                     "    os.write(f, b'w' * 65536)\n"
                                     "    if os.fstat(f).st_size > 48 << 20:\n"
                                     "        os.ftruncate(f, 16 << 20)\n"),
                      log});
        QVERIFY(writer.waitForReadyRead(10000));
        const Run run = run_scheduled(home());
        writer.kill();
        writer.waitForFinished();

        const QString snapshot = only_snapshot(plan.backup_destination);
        QCOMPARE(run.error, QString());
        QCOMPARE(
            run.output,
            QStringLiteral("Copia de seguridad completada: 4 archivos en %1\n"
                           "Archivos que cambiaban mientras se copiaban (se guardó su última copia): 1\n")
                .arg(snapshot));
        QCOMPARE(run.exit_code, 0);
    }

    void two_users_share_a_destination()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: it creates a user for the test");
        const QString user = QStringLiteral("vorn-run-%1").arg(::getpid());
        if (::getpwnam(user.toLatin1().constData()))
            QProcess::execute(QStringLiteral("userdel"),
                              {QStringLiteral("--remove"), QStringLiteral("--force"), user});
        QCOMPARE(QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--create-home"), user}), 0);
        const auto remove_user = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("userdel"),
                              {QStringLiteral("--remove"), QStringLiteral("--force"), user});
        });
        const passwd* account = ::getpwnam(user.toLatin1().constData());
        QVERIFY(account);
        const QString user_home = QString::fromLocal8Bit(account->pw_dir);
        const uid_t uid = account->pw_uid;

        // One destination for both, open to both as a shared folder is; the same plan otherwise.
        const QString shared = dir->filePath(QStringLiteral("compartido"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        const auto plan_for = [&](const QString& home_folder, const QByteArray& text) {
            write_bytes(home_folder + QStringLiteral("/Docs/report.txt"), text);
            BackupPlan plan;
            plan.folders_to_backup = {home_folder + QStringLiteral("/Docs")};
            plan.backup_destination = shared;
            write_plan_file(home_folder + QStringLiteral("/.vornbackup_config.json"), plan);
        };
        plan_for(home(), "del administrador");
        plan_for(user_home, "del usuario");
        const QString program = user_home + QStringLiteral("/vornbackup");
        QVERIFY(QFile::copy(QStringLiteral(VORN_PROGRAM), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther));
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), user + u':', user_home}),
                 0);

        QProcess as_root;
        QProcess as_user;
        start_scheduled(as_root, home());
        as_user.start(QStringLiteral("runuser"), {QStringLiteral("-u"), user, QStringLiteral("--"), program,
                                                  QStringLiteral("--run-scheduled")});
        QVERIFY(as_root.waitForFinished(60000));
        QVERIFY(as_user.waitForFinished(60000));
        QCOMPARE(as_root.readAllStandardError(), QByteArray());
        QCOMPARE(as_user.readAllStandardError(), QByteArray());
        QCOMPARE(as_root.exitCode(), 0);
        QCOMPARE(as_user.exitCode(), 0);

        const QStringList folders = QDir(shared).entryList({QStringLiteral("backup_*")}, QDir::Dirs);
        QCOMPARE(folders.size(), 2);
        QStringList texts;
        for (const QString& folder : folders) {
            const QString report = shared + u'/' + folder + QStringLiteral("/Docs/report.txt");
            texts << QString::fromUtf8(read_bytes(report));
            if (texts.last() == QStringLiteral("del usuario"))
                QCOMPARE(QFileInfo(report).ownerId(), uint(uid));
        }
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("del administrador"), QStringLiteral("del usuario")}));
    }
};

QTEST_GUILESS_MAIN(TestScheduledRun)
#include "test_scheduled_run.moc"
