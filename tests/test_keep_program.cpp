// SPDX-License-Identifier: GPL-3.0-or-later
// What the user sees and the record keeps of old copies removed and of a destination short of room: the
// real program's outcome line and --status, the record of runs, the status line and the success box.
#include "engine/clock.h"
#include "engine/snapshot.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "tests/app_fixture.h"
#include "tests/support/small_file_system.h"
#include "widgets/dialogs.h"
#include "wizard/destination_page.h"
#include "wizard/plan_status_line.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void write_all(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ten snapshots of `source` in March 2024, made by real runs with the clock fixed at each; a year and more
// later, the rule keeps only the newest of them, the month's.
void make_march(const fs::path& source, const fs::path& destination)
{
    for (int day = 1; day <= 10; ++day) {
        std::tm when{};
        when.tm_year = 2024 - 1900;
        when.tm_mon = 2;
        when.tm_mday = day;
        when.tm_hour = 3;
        set_fixed_clock(when);
        BackupOptions options;
        options.sources = {source};
        options.destination = destination;
        run_backup(options, [](const BackupEvent&) { return true; });
    }
    set_fixed_clock(std::nullopt);
}

struct Run
{
    int exit_code = -1;
    QString output;
    QString error;
};

// The real program with `arguments`, HOME at `home`, as the scheduler starts it.
Run run_program(const QString& home, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("HOME", home);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORN_PROGRAM), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QStringList snapshots_in(const QString& destination)
{
    return QDir(destination).entryList({QStringLiteral("backup_*")}, QDir::Dirs, QDir::Name);
}

} // namespace

class TestKeepProgram : public QObject, private AppFixture
{
    Q_OBJECT

private:
    QLabel* line() const { return find<QLabel>("plan_status_line"); }

    BackupPlan plan_of(const QString& source, const QString& destination, Keeping keep)
    {
        return {.folders_to_backup = {source},
                .backup_destination = destination,
                .schedule = {.kind = ScheduleKind::daily, .time = QTime(3, 0)},
                .keep = keep};
    }

private slots:
    void init()
    {
        qunsetenv("XDG_STATE_HOME");
        qunsetenv("XDG_CACHE_HOME");
        dialogs::start_recording();
        QVERIFY(open());
    }

    void cleanup()
    {
        close();
        set_fixed_clock(std::nullopt);
    }

    // A scheduled run that thins old copies says so on its line, records each one, and --status then tells
    // the copies, the free space and the rule; the user's cache and trash in the source stay empty.
    void a_scheduled_run_says_what_it_removed()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString destination = elsewhere.filePath("copias");
        write_all(home("Documentos/carta.txt").toStdString(), "carta");
        write_all(home(".cache/miniaturas/a.png").toStdString(), "png");
        write_all(home(".local/share/Trash/files/borrado.txt").toStdString(), "borrado");
        make_march(home("Documentos").toStdString(), destination.toStdString());
        QVERIFY(write_plan_file(config_path(), plan_of(home(), destination, Keeping::smart)).ok());

        const Run run = run_program(home(), {"--run-scheduled"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.error, QString());
        static const QRegularExpression outcome(
            "^Copia de seguridad completada: \\d+ archivos en (.*/backup_\\d{8}_\\d{6}); se eliminaron 9 "
            "copias antiguas y se liberaron \\d+,\\d (MB|GB)\n$");
        const QRegularExpressionMatch said = outcome.match(run.output);
        QVERIFY2(said.hasMatch(), qPrintable(run.output));
        const QString snapshot = said.captured(1);
        QVERIFY(snapshots_in(destination) ==
                (QStringList{"backup_20240310_030000", QFileInfo(snapshot).fileName()}));
        QVERIFY(QDir(snapshot + "/" + QFileInfo(home()).fileName() + "/.cache").isEmpty());
        QVERIFY(QDir(snapshot + "/" + QFileInfo(home()).fileName() + "/.local/share/Trash").isEmpty());
        QCOMPARE(read_file(snapshot + "/" + QFileInfo(home()).fileName() + "/Documentos/carta.txt"),
                 QByteArray("carta"));

        // Each removal is a line of its own, with the folder and the reason; the run's end counts them.
        const QString record = QString::fromUtf8(read_file(record_path()));
        for (int day = 1; day <= 9; ++day)
            QVERIFY2(record.contains(QStringLiteral("\teliminada\t")) &&
                         record.contains(QStringLiteral("\tcarpeta=%1/backup_202403%2_030000\tmotivo=regla\n")
                                             .arg(destination)
                                             .arg(day, 2, 10, QLatin1Char('0'))),
                     qPrintable(record));
        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 1);
        QCOMPARE(history.runs[0].space.removed, quint64(9));
        QVERIFY(history.runs[0].space.written > 0);
        QVERIFY(history.runs[0].space.available > 0);

        const Run status = run_program(home(), {"--status"});
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QVERIFY2(status.output.contains("\nConservar copias: Inteligente\n"), qPrintable(status.output));
        QVERIFY2(
            status.output.contains("\nCopias en el destino: 2 (la más antigua del 2024-03-10 03:00, la más "
                                   "reciente del " +
                                   today),
            qPrintable(status.output));
        QVERIFY2(QRegularExpression("\nEspacio libre en el destino: \\d+,\\d (MB|GB) de \\d+,\\d (MB|GB)\n")
                     .match(status.output)
                     .hasMatch(),
                 qPrintable(status.output));
    }

    // A destination short of room for the next copy, with every copy kept: the run fails before it copies,
    // leaves no folder, and its line, the record and the status line say why.
    void no_room_is_said()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString destination = elsewhere.filePath("copias");
        // 64 MiB are always kept free: 40 MiB more do not fit in 100.
        SmallFileSystem disk(destination.toStdString(), QStringLiteral("100M"), QStringLiteral("ext4"));
        if (!disk.mounted())
            QSKIP(qPrintable("Cannot mount an ext4 image here: " + disk.problem()));
        write_all(home("Fotos/grande.bin").toStdString(), std::string(40 << 20, 'f'));
        QVERIFY(write_plan_file(config_path(), plan_of(home("Fotos"), destination, Keeping::all)).ok());

        const Run run = run_program(home(), {"--run-scheduled"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
        static const QRegularExpression failed(
            "^Error: No hay espacio en el destino: se necesitan \\d+,\\d MB y hay \\d+,\\d MB libres\n$");
        QVERIFY2(failed.match(run.error).hasMatch(), qPrintable(run.error));
        QVERIFY(snapshots_in(destination).isEmpty());
        const RunHistory history = read_record();
        QCOMPARE(history.runs.size(), 1);
        QCOMPARE(history.runs[0].result, RunResult::failed);
        QCOMPARE(QStringLiteral("Error: ") + history.runs[0].text + u'\n', run.error);

        app().status_line->refresh();
        QVERIFY(line()->isVisible());
        QCOMPARE(line()->toolTip(), "La última copia falló: " + history.runs[0].text);
        QVERIFY(line()->property("trouble").toBool());
    }

    void warns_when_two_more_runs_will_not_fit_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<bool>("warned");
        // The last run wrote 300 MB and keeps 100 MB free beside what it writes.
        QTest::newRow("room for two more") << qint64(700'000'000) << false;
        QTest::newRow("room for one more only") << qint64(699'000'000) << true;
    }

    // The status line warns in the accent colour when the free space the last run left will not hold two
    // more runs like it.
    void warns_when_two_more_runs_will_not_fit()
    {
        QFETCH(qint64, available);
        QFETCH(bool, warned);
        QVERIFY(write_plan_file(config_path(), plan_of(home("Fotos"), home("copias"), Keeping::smart)).ok());
        const QDateTime started = QDateTime::currentDateTime().addSecs(-600);
        const QString when = started.toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate);
        const QString ended =
            started.addSecs(60).toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate);
        QDir().mkpath(state_folder());
        QFile file(record_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((when + "\tinicio\tid=r1\tmodo=programada\n" + ended +
                    "\tfin\tid=r1\tmodo=programada\tinicio=" + when +
                    "\tresultado=completada\tarchivos=3\tcarpeta=/x\ttexto=\tescrito=300000000\treserva="
                    "100000000\tlibre=" +
                    QString::number(available) + "\n")
                       .toUtf8());
        file.close();

        app().status_line->refresh();
        const QString text = line()->toolTip();
        QCOMPARE(text.startsWith(QStringLiteral("Queda poco espacio en el destino (")), warned);
        if (warned) {
            QVERIFY2(text.startsWith(QStringLiteral("Queda poco espacio en el destino (699,0 MB libres): no "
                                                    "caben dos copias más como la última. ")),
                     qPrintable(text));
            QVERIFY(line()->property("trouble").toBool());
            QVERIFY(line()->styleSheet().contains(app().palette.accent_color.name()));
        }
    }

    // A copy at once that thins old copies says so in its success box.
    void the_success_box_says_what_was_removed()
    {
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString destination = elsewhere.filePath("copias");
        write_all(home("Documentos/carta.txt").toStdString(), "carta");
        make_march(home("Documentos").toStdString(), destination.toStdString());
        app().selection_page->folders_to_backup = {home("Documentos")};
        app().destination_page->backup_destination = destination;
        app().schedule_page->schedule_var.set("once");
        QCOMPARE(app().schedule_page->keep_var.get(), QStringLiteral("inteligente"));

        app().start_backup();
        QPointer<QPushButton> close_button;
        QTRY_VERIFY_WITH_TIMEOUT((close_button = root()->findChild<QPushButton*>("close_button")), 60000);
        QTest::mouseClick(close_button, Qt::LeftButton);
        QTRY_COMPARE(dialogs::shown_boxes().size(), 1);
        const dialogs::ShownBox box = dialogs::shown_boxes().first();
        QCOMPARE(box.title, QStringLiteral("Éxito"));
        QVERIFY2(QRegularExpression("\nSe eliminaron 9 copias antiguas y se liberaron \\d+,\\d (MB|GB)\\.$")
                     .match(box.message)
                     .hasMatch(),
                 qPrintable(box.message));
        QCOMPARE(snapshots_in(destination).size(), 2);
    }
};

QTEST_MAIN(TestKeepProgram)
#include "test_keep_program.moc"
