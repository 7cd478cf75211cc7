#include "settings/plan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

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

    // Whatever stands at the settings path, the run answers at once with one Spanish line about it.
    void refuses_a_settings_path_that_is_no_plan_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo"
                              << "no es un archivo normal, sino una tubería (FIFO)";
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "no es un archivo normal, sino un dispositivo";
        QTest::newRow("folder") << "folder"
                                << "no es un archivo normal, sino una carpeta";
        QTest::newRow("over 64 MiB") << "large"
                                     << "ocupa 67108865 bytes, más que el máximo de 64 MiB";
        QTest::newRow("valid JSON, not an object") << "null"
                                                   << "";
    }

    void refuses_a_settings_path_that_is_no_plan_file()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QByteArray path = QFile::encodeName(config());
        if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "zero")
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(config()));
        else if (kind == "large") {
            write_bytes(config(), encode_plan(two_folders()));
            QCOMPARE(::truncate(path.constData(), 64 << 20 | 1), 0);
        } else
            write_bytes(config(), "null");

        QProcess process;
        start_scheduled(process, home());
        QVERIFY2(process.waitForFinished(20000), "the run waits on the settings path");

        const QString line = kind == "null"
                                 ? QStringLiteral("el archivo no contiene un objeto JSON sino null")
                                 : QStringLiteral("no se pudo leer %1: %2").arg(config(), reason);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("Error al cargar configuración: ") + line + u'\n' + incomplete);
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

    void a_termination_signal_stops_the_copy()
    {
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
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QElapsedTimer stopping;
        stopping.start();
        QVERIFY(process.waitForFinished(30000));
        qInfo("stopped %lld ms after the signal", static_cast<long long>(stopping.elapsed()));

        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(
            QString::fromUtf8(process.readAllStandardError()),
            QStringLiteral("Error: La copia de seguridad se interrumpió por una señal de terminación.\n"));
        int copied = 0;
        const QString snapshot_source = only_snapshot(plan.backup_destination) + QStringLiteral("/muchos");
        for (int f = 0; f < folders; ++f)
            copied += QDir(QStringLiteral("%1/%2").arg(snapshot_source).arg(f)).entryList(QDir::Files).size();
        qInfo("%d of %d files copied before the stop", copied, folders * per_folder);
        QVERIFY(copied < folders * per_folder);
    }
};

QTEST_GUILESS_MAIN(TestScheduledRun)
#include "test_scheduled_run.moc"
