// SPDX-License-Identifier: GPL-3.0-or-later
// Getting files back from the command line: the real program with --list, --versions and --restore, a home
// of its own and a saved plan, over snapshots made by the real engine and by a real run of the program;
// what each prints, what it restores where, how it refuses, and a restore stopped by a signal.
#include "plan/plan.h"
#include "tests/restore_support.h"
#include "tests/support/clock_fields.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/held_file.h"
#include "tests/support/waiting.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

#include <unistd.h>

using namespace restore_test;

namespace {

// Nanoseconds in a second. set_times() is handed whole seconds times this: 1'700'000'000 becomes
// 1.7e18, which still fits a signed 64-bit integer (about 9.2e18).
constexpr std::int64_t second = 1'000'000'000;

// The report's three versions: its size and modification time differ each time.
const std::string first_report = "primera versión\n";
// The accented letters take two bytes each in UTF-8, so the sizes version_line() expects are byte
// counts: 17 for the first report, 29 for this one and 11 for the third.
const std::string second_report = "segunda versión, más larga\n";
const std::string third_report = "la tercera\n";
constexpr std::int64_t first_modified = 1'700'000'000;  // 14/11/2023 22:13:20 UTC
constexpr std::int64_t second_modified = 1'710'000'000; // 09/03/2024 16:00:00 UTC
constexpr std::int64_t third_modified = 1'720'000'000;  // 03/07/2024 09:46:40 UTC

// Each name is "backup_" followed by the date and time given to take_snapshot(): 14 March 2026 at
// 09:30 gives backup_20260314_093000. moment_of() and restored_stamp() read the time back out of
// the name, so the names and the times in make_snapshots() have to change together.
const QString first_name = QStringLiteral("backup_20260314_093000");
const QString second_name = QStringLiteral("backup_20260315_093000");
const QString unfinished_name = QStringLiteral("backup_20260316_093000");
const QString fourth_name = QStringLiteral("backup_20260317_093000");

// What one run of the program left behind. The defaults mean that it did not end normally in time;
// no test expects an exit code of -1, so such a run cannot pass for a real one.
struct Ran
{
    int exit_code = -1;
    QString output;
    QString error;
};

// The real program with `arguments`, as cron starts it (no display, no session), with HOME at `home`, its
// clock in UTC so that the times it shows are known here; not waited for.
void start_program(QProcess& process, const QString& home, const QStringList& arguments)
{
    QProcessEnvironment environment = cron_environment(home);
    // moment_of() and version_line() work out their expected texts in UTC; with the machine's own
    // zone the hours, and near midnight the days, would differ from what the program prints.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VORN_PROGRAM), arguments);
}

// The same, run to its end in `folder` (the test's own where empty).
Ran run_program(const QString& home, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    // A relative --to is resolved against the folder the program starts in, so the test that uses
    // one has to fix that folder.
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    start_program(process, home, arguments);
    // A run that takes over two minutes or dies from a signal gives the default Ran. On a timeout
    // the QProcess going out of scope kills the program, so it does not outlive the test.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// "hoy a las 03:00", "ayer a las 03:00", "el 12/12/2026 a las 03:00", of a snapshot's name, with the
// program's clock in UTC.
QString moment_of(const QString& snapshot)
{
    // mid(7) drops "backup_" and leaves "20260314_093000". The result is used for its date and
    // clock fields as written, with no conversion between zones, so the test's own zone does not
    // matter here.
    const QDateTime when = QDateTime::fromString(snapshot.mid(7), QStringLiteral("yyyyMMdd_HHmmss"));
    // Calendar days are counted, not spans of 24 hours: a snapshot of 23:59 is "ayer" two minutes
    // later, at 00:01.
    const qint64 days = when.date().daysTo(QDateTime::currentDateTimeUtc().date());
    const QString time = when.toString(QStringLiteral("HH:mm"));
    if (days == 0)
        return QStringLiteral("hoy a las ") + time;
    if (days == 1)
        return QStringLiteral("ayer a las ") + time;
    // The words are in single quotes because toString() would otherwise read letters such as the
    // "a" of "a las" as format codes.
    return when.toString(QStringLiteral("'el 'dd/MM/yyyy' a las '")) + time;
}

// "la copia de hoy a las 03:00", "la copia del 12/12/2026 a las 03:00".
QString copy_of(const QString& snapshot)
{
    const QString moment = moment_of(snapshot);
    // Spanish contracts "de el" to "del", so the leading "el " is cut off: "el 14/03/2026 a las
    // 09:30" becomes "la copia del 14/03/2026 a las 09:30", while "hoy" and "ayer" simply follow
    // "de".
    return moment.startsWith(QStringLiteral("el ")) ? QStringLiteral("la copia del ") + moment.mid(3)
                                                    : QStringLiteral("la copia de ") + moment;
}

// The "(restaurado AAAA-MM-DD HH.MM)" of a copy restored from `snapshot` beside a different file.
QString restored_stamp(const QString& snapshot)
{
    // backup_20260314_093000 gives "(restaurado 2026-03-14 09.30)": the seconds are dropped, and a
    // dot stands between hour and minute.
    const QDateTime when = QDateTime::fromString(snapshot.mid(7), QStringLiteral("yyyyMMdd_HHmmss"));
    return when.toString(QStringLiteral("'(restaurado 'yyyy-MM-dd HH.mm')'"));
}

// One line of what --versions prints. The second report, held by two snapshots, gives "  desde la
// copia del 15/03/2026 a las 09:30 (backup_20260315_093000): 29 bytes, modificado el 09/03/2024
// 16:00:00; en 2 copias". The caller words the count itself, since one is "1 copia".
QString version_line(const QString& snapshot, const std::string& contents, std::int64_t modified,
                     const QString& copies)
{
    return QStringLiteral("  desde %1 (%2): %3 bytes, modificado el %4; en %5\n")
        .arg(copy_of(snapshot), snapshot)
        .arg(contents.size())
        .arg(QDateTime::fromSecsSinceEpoch(modified, Qt::UTC).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
             copies);
}

} // namespace

// Each test, and each row of a test with data, gets its own home from init(), fills it through
// make_snapshots() or by hand, runs the program there as a separate process and compares its whole
// output and exit code. The tests that restore or are refused also compare the files on disk
// before and after. No test depends on what another left behind.
class TestRestoreCommands : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FreshHome> home;
    // The folder that is backed up. Its last component, "Documentos", is the top folder inside a
    // snapshot, so a file is found at destination / snapshot / "Documentos" / its relative path.
    fs::path source;
    fs::path destination;
    // The snapshot the program's own run made, today: the newest.
    QString newest;

    // Tells the program which folder is backed up and where the snapshots are, so it has to come
    // before any run that needs a plan. A QVERIFY that fails in a helper like this one leaves just
    // the helper: the test is marked as failed, but its caller goes on.
    void save_plan()
    {
        // All snapshots are kept, because the scheduled run in make_snapshots() must leave the
        // four earlier ones in place for the tests that list them or restore from them.
        const BackupPlan plan{.folders_to_backup = {text(source)},
                              .backup_destination = text(destination),
                              .keep = Keeping::all};
        QVERIFY(write_plan_file(config_path(), plan).ok());
    }

    void write_report(const std::string& contents, std::int64_t modified)
    {
        QVERIFY(write_all(source / "informe.txt", contents));
        // The times are set after the writing, which would otherwise leave the present moment as
        // the modification time.
        set_times(source / "informe.txt", modified * second, modified * second);
    }

    /// Five snapshots of a folder with a report in it: on 14 and 15 March the report's first and second
    /// versions, on 16 March an unfinished one without it, on 17 March the second version again, and today
    /// the third, made by the program's own scheduled run.
    void make_snapshots()
    {
        QVERIFY(write_all(source / "carta.txt", "Querida Ana:\n"));
        set_times(source / "carta.txt", 1'600'000'000 * second, 1'600'000'000 * second);
        QVERIFY(write_all(source / "fotos" / "playa.jpg", std::string(5000, 'p')));
        // The extra 7 nanoseconds give this photo a time that is not a whole number of seconds,
        // unlike the other files, so the restores of "fotos" also cover the part below a second.
        set_times(source / "fotos" / "playa.jpg", 1'650'000'000 * second + 7, 1'650'000'000 * second + 7);
        write_report(first_report, first_modified);
        QString error;
        QCOMPARE(take_snapshot({source}, destination, local_time(2026, 3, 14, 9, 30), &error),
                 first_name.toStdString());
        write_report(second_report, second_modified);
        QCOMPARE(take_snapshot({source}, destination, local_time(2026, 3, 15, 9, 30), &error),
                 second_name.toStdString());
        // Out of the way and back under the same identity: the version held on the 17th is the 15th's.
        const fs::path aside = source.parent_path() / "informe.txt";
        // A rename within the home keeps the file's inode and modification time, where a copy
        // would make a new file. The version list counts on this: it expects the second report
        // once, in two snapshots, not as two versions.
        fs::rename(source / "informe.txt", aside);
        // The report is away at this moment, so this snapshot lacks it; the failing --from case
        // relies on that. The marker file checked next confirms that the snapshot was left
        // unfinished.
        QCOMPARE(take_snapshot({source}, destination, local_time(2026, 3, 16, 9, 30), nullptr, 1),
                 unfinished_name.toStdString());
        QVERIFY(fs::exists(destination / unfinished_name.toStdString() / "COPIA_INCOMPLETA.txt"));
        fs::rename(aside, source / "informe.txt");
        QCOMPARE(take_snapshot({source}, destination, local_time(2026, 3, 17, 9, 30), &error),
                 fourth_name.toStdString());
        write_report(third_report, third_modified);
        // The program learns the folder and the destination from the plan, so it is saved before
        // the scheduled run. Tests that call make_snapshots() therefore have a plan as well.
        save_plan();
        const Ran run = run_program(home->path(), {QStringLiteral("--run-scheduled")});
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exit_code, 0);
        // The three files are carta.txt, fotos/playa.jpg and informe.txt. The run names its
        // snapshot from the real clock, so the name can't be written down beforehand and is
        // captured from the message.
        static const QRegularExpression said(
            QStringLiteral("^Copia de seguridad completada: 3 archivos en .*/(backup_\\d{8}_\\d{6})\n$"));
        const QRegularExpressionMatch match = said.match(run.output);
        QVERIFY2(match.hasMatch(), qPrintable(run.output));
        newest = match.captured(1);
    }

private slots:
    // QtTest calls this before each test function and each data row. It only works out the paths:
    // the source appears when a test writes into it, and the destination when a snapshot is taken
    // or a test creates it.
    void init()
    {
        home = std::make_unique<FreshHome>();
        QVERIFY(home->valid());
        source = home->path(QStringLiteral("Documentos")).toStdString();
        destination = home->path(QStringLiteral("Copias")).toStdString();
        newest.clear();
    }

    void cleanup() { home.reset(); }

    // The order expected is by snapshot time, with the unfinished one in its place among the
    // others and without a file count. The whole output is compared, so an extra or a missing line
    // fails too.
    void lists_the_snapshots_newest_first()
    {
        make_snapshots();
        const Ran run = run_program(home->path(), {QStringLiteral("--list")});
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exit_code, 0);
        // The program's own run tells its count in the record of runs; the others, their indexes.
        const QString expected =
            QStringLiteral("Copias en %1, la más reciente primero:\n").arg(text(destination)) +
            QStringLiteral("  %1  %2  completa  3 archivos\n").arg(newest, moment_of(newest)) +
            QStringLiteral("  %1  el 17/03/2026 a las 09:30  completa  al menos 3 archivos\n")
                .arg(fourth_name) +
            QStringLiteral("  %1  el 16/03/2026 a las 09:30  sin terminar\n").arg(unfinished_name) +
            QStringLiteral("  %1  el 15/03/2026 a las 09:30  completa  al menos 3 archivos\n")
                .arg(second_name) +
            QStringLiteral("  %1  el 14/03/2026 a las 09:30  completa  al menos 3 archivos\n")
                .arg(first_name);
        QCOMPARE(run.output, expected);
    }

    void lists_an_empty_destination()
    {
        // Nothing has created this folder yet, and the case is a destination that exists but holds
        // no snapshot.
        fs::create_directories(destination);
        save_plan();
        const Ran run = run_program(home->path(), {QStringLiteral("--list")});
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.output, QStringLiteral("No hay ninguna copia en %1.\n").arg(text(destination)));
    }

    void shows_the_versions_of_a_changed_file()
    {
        make_snapshots();
        const Ran run =
            run_program(home->path(), {QStringLiteral("--versions"), text(source / "informe.txt")});
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exit_code, 0);
        // Five snapshots give three lines. The second report is in those of 15 and 17 March and is
        // shown under the earlier one with "2 copias"; the unfinished one of the 16th has no
        // report and adds nothing to any count.
        const QString expected =
            QStringLiteral("Versiones de %1, la más reciente primero:\n").arg(text(source / "informe.txt")) +
            version_line(newest, third_report, third_modified, QStringLiteral("1 copia")) +
            version_line(second_name, second_report, second_modified, QStringLiteral("2 copias")) +
            version_line(first_name, first_report, first_modified, QStringLiteral("1 copia"));
        QCOMPARE(run.output, expected);
    }

    // QtTest calls this before init(), when there is no home and no newest snapshot yet. That is
    // why the rows hold places such as "{home}" and "{stamp}", which restores() fills in once it
    // has made the snapshots.
    void restores_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("landed");
        QTest::addColumn<QString>("files");
        // `from` empty: the newest complete snapshot, the program's run of today; "{stamp}" is its
        // "(restaurado ...)"; the program is started in the home folder, "{home}".
        QTest::newRow("a deleted file, in place") << "delete"
                                                  << "informe.txt"
                                                  << ""
                                                  << ""
                                                  << "informe.txt"
                                                  << "1 archivo";
        QTest::newRow("a deleted folder, in place") << "delete"
                                                    << "fotos"
                                                    << ""
                                                    << ""
                                                    << "fotos"
                                                    << "1 archivo";
        QTest::newRow("beside a different file") << "replace"
                                                 << "carta.txt"
                                                 << ""
                                                 << ""
                                                 << "carta {stamp}.txt"
                                                 << "1 archivo";
        // Nothing is changed on disk here: the report in place is already the third version, which
        // differs from the first one held on 14 March, so the restored file must take another
        // name.
        QTest::newRow("from a named snapshot, beside the newer file")
            << "none"
            << "informe.txt" << first_name << ""
            << "informe (restaurado 2026-03-14 09.30).txt"
            << "1 archivo";
        QTest::newRow("a file from a named snapshot, in place") << "delete"
                                                                << "informe.txt" << second_name << ""
                                                                << "informe.txt"
                                                                << "1 archivo";
        QTest::newRow("into a folder") << "none"
                                       << "fotos"
                                       << ""
                                       << "{home}/otro sitio"
                                       << "fotos"
                                       << "1 archivo";
        // "restaurado" is a relative folder that does not exist yet. With the program started in
        // the home, the files must land in {home}/restaurado/Documentos.
        QTest::newRow("the whole source into a folder named from here") << "none"
                                                                        << "" << fourth_name << "restaurado"
                                                                        << "Documentos"
                                                                        << "3 archivos";
    }

    void restores()
    {
        QFETCH(QString, change);
        QFETCH(QString, relative);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, landed);
        QFETCH(QString, files);
        make_snapshots();
        // Joining an empty path would leave a trailing slash, and filename() of that is empty; the
        // name comparison below needs "Documentos".
        const fs::path original = relative.isEmpty() ? source : source / relative.toStdString();
        const std::string different = "Querida Ana: otra cosa.\n";
        if (change == QStringLiteral("delete"))
            fs::remove_all(original);
        else if (change == QStringLiteral("replace"))
            QVERIFY(write_all(original, different));
        // Read after the change, so that it is the state the restore finds. When the original was
        // deleted this value is not used.
        const std::string before_there = read_itself(original);
        const std::vector<std::string> destination_before = tree_state(destination);

        QStringList arguments = {QStringLiteral("--restore"), text(original)};
        if (!from.isEmpty())
            arguments << QStringLiteral("--from") << from;
        to.replace(QStringLiteral("{home}"), home->path());
        if (!to.isEmpty())
            arguments << QStringLiteral("--to") << to;
        const Ran run = run_program(home->path(), arguments, home->path());
        QCOMPARE(run.error, QString());
        QCOMPARE(run.exit_code, 0);

        const QString snapshot = from.isEmpty() ? newest : from;
        // Without --to the restore goes back to the folder the original was in. Joining an
        // absolute path replaces the left side, so "{home}/otro sitio" stands as it is, while the
        // relative "restaurado" is put under the home.
        const fs::path folder =
            to.isEmpty() ? original.parent_path() : fs::path(home->path().toStdString()) / to.toStdString();
        const fs::path made =
            folder / landed.replace(QStringLiteral("{stamp}"), restored_stamp(snapshot)).toStdString();
        QString expected = QStringLiteral("Restauración completada: %1 en %2, desde %3 (%4)\n")
                               .arg(files, text(folder), copy_of(snapshot), snapshot);
        // True where the expected name carries the stamp, as with "carta (restaurado ...).txt"
        // against "carta.txt". The program then has two more lines to print, with the count and
        // the full path.
        const bool renamed = made.filename() != original.filename();
        if (renamed)
            expected +=
                QStringLiteral("Restaurados con otro nombre, junto al archivo distinto que ya había: 1\n"
                               "  con otro nombre: ") +
                text(made) + u'\n';
        QCOMPARE(run.output, expected);

        // What the snapshot holds, byte for byte, with its bits, times and attributes.
        const fs::path inside =
            relative.isEmpty() ? source.filename() : source.filename() / relative.toStdString();
        const QStringList differences = tree_differences(destination / snapshot.toStdString() / inside, made);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
        // What stood there stays as it was, and nothing in the destination changed.
        if (change != QStringLiteral("delete"))
            QCOMPARE(read_itself(original), before_there);
        if (change == QStringLiteral("replace"))
            QCOMPARE(read_itself(original), different);
        // Restoring must only read the destination, so its state is compared with the one taken
        // just before the program ran.
        const std::vector<std::string> destination_after = tree_state(destination);
        QVERIFY2(destination_after == destination_before,
                 qPrintable(changed_lines(destination_before, destination_after)));
    }

    // Like the other data function, this one runs before init(), when the source and destination
    // paths are still empty, so they are written as places. The two messages for a missing path
    // differ on purpose: --versions speaks of any snapshot, --restore without --from of complete
    // ones.
    void fails_with_one_line_data()
    {
        QTest::addColumn<bool>("plan");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // "{source}" and "{destination}" stand for the plan's folders.
        const QString no_plan = QStringLiteral("Error: No hay ningún plan guardado.");
        QTest::newRow("--list, no plan saved") << false << QStringList{"--list"} << no_plan;
        QTest::newRow("--versions, no plan saved")
            << false << QStringList{"--versions", "{source}/informe.txt"} << no_plan;
        QTest::newRow("--restore, no plan saved")
            << false << QStringList{"--restore", "{source}/informe.txt"} << no_plan;
        QTest::newRow("--versions, a path in no snapshot")
            << true << QStringList{"--versions", "{source}/nunca.txt"}
            << "Error: Ninguna copia tiene \"{source}/nunca.txt\".";
        QTest::newRow("--restore, a path in no snapshot")
            << true << QStringList{"--restore", "{source}/nunca.txt"}
            << "Error: Ninguna copia completa tiene \"{source}/nunca.txt\".";
        QTest::newRow("--from a snapshot that does not exist")
            << true << QStringList{"--restore", "{source}/carta.txt", "--from", "backup_20200101_000000"}
            << "Error: No hay ninguna copia llamada backup_20200101_000000 en {destination}.";
        // The unfinished snapshot exists, and the message expected is about the missing report,
        // not about its being unfinished.
        QTest::newRow("--from a snapshot without the path")
            << true << QStringList{"--restore", "{source}/informe.txt", "--from", unfinished_name}
            << "Error: La copia " + unfinished_name + " no tiene \"{source}/informe.txt\".";
    }

    void fails_with_one_line()
    {
        QFETCH(bool, plan);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        if (plan)
            make_snapshots();
        // The argument is taken by value, so the replacements change a copy. It serves both for
        // the command's arguments and for the expected message, which must name the same paths.
        const auto placed = [&](QString text_with_places) {
            return text_with_places.replace(QStringLiteral("{source}"), text(source))
                .replace(QStringLiteral("{destination}"), text(destination));
        };
        for (QString& argument : arguments)
            argument = placed(argument);
        // The state of the whole home, source, destination and saved plan included, is taken after
        // the preparation: a command that fails must leave no trace in it.
        const std::vector<std::string> home_before = tree_state(home->path().toStdString());
        const Ran run = run_program(home->path(), arguments);
        QCOMPARE(run.output, QString());
        QCOMPARE(run.error, placed(error) + u'\n');
        // A well-formed command that can't be carried out ends with 1; a command line that is not
        // understood ends with 2, as refuses_a_bad_command_line() checks.
        QCOMPARE(run.exit_code, 1);
        const std::vector<std::string> home_after = tree_state(home->path().toStdString());
        QVERIFY2(home_after == home_before, qPrintable(changed_lines(home_before, home_after)));
    }

    void a_termination_signal_stops_a_restore()
    {
        // The files are restored in the walk's order: the folder's own, then its sub-folder's, where one
        // is held; more of them come after it than the restore takes ahead.
        constexpr int before_held = 100;
        // Together with the held file this makes 100 + 1 + 400 = 501 files. This part must stay
        // larger than what the restore prepares ahead, or everything could be restored before the
        // signal has any effect.
        constexpr int after_held = 400;
        for (int i = 0; i < before_held; ++i)
            QVERIFY(write_all(source / "muchos" / ("a" + std::to_string(i)), "antes"));
        QVERIFY(write_all(source / "muchos" / "sub" / "retenido", "retenido"));
        for (int i = 0; i < after_held; ++i)
            QVERIFY(write_all(source / "muchos" / "sub" / "resto" / std::to_string(i), "después"));
        QString error;
        const std::string snapshot =
            take_snapshot({source}, destination, local_time(2026, 3, 14, 9, 30), &error);
        QVERIFY2(!snapshot.empty(), qPrintable(error));
        save_plan();
        const fs::path inside = fs::path(snapshot) / "Documentos" / "muchos";
        // The file held is the snapshot's copy, which the restore has to open, not the one in the
        // source. The hold is set after the snapshot is made and before the program starts; where
        // it can't be set, the test is skipped.
        HeldFile held(QFile::encodeName(text(destination / inside / "sub" / "retenido")));
        if (!held.problem().isEmpty())
            QSKIP(qPrintable("needs root to hold a file's opening: " + held.problem()));

        const fs::path target = home->path(QStringLiteral("vuelta")).toStdString();
        QProcess process;
        start_program(
            process, home->path(),
            {QStringLiteral("--restore"), text(source / "muchos"), QStringLiteral("--to"), text(target)});
        QVERIFY(process.waitForStarted());
        // The restore is held at the file: it is under way when the signal comes, and goes on only once
        // the program has asked it to stop.
        QVERIFY2(held.wait_for_events(), "the restore never reached the held file");
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        // kill() returns once the signal is sent, not when the program has handled it. If the file
        // were released before that, the restore could run on to its end and the test would depend
        // on timing.
        QVERIFY2(wait_until_signal_taken(process.processId(), SIGTERM), "the program never took the signal");
        held.release();
        QVERIFY2(process.waitForFinished(60000), "the program goes on after the signal");
        // QProcess reports a process killed by a signal as CrashExit. A normal exit with code 1
        // shows that the program caught SIGTERM and ended by itself, with its message.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("Error: La restauración se interrumpió por una señal de terminación.\n"));
        QCOMPARE(process.exitCode(), 1);

        // What was restored is whole, under its own name, and the rest was left.
        int restored = 0;
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            // rfind() with position 0 looks only at the start of the name, so this refuses any
            // file still under the temporary prefix, which would be a half-made one.
            QVERIFY2(entry.path().filename().string().rfind(".vornbackup_restaurando_", 0) != 0,
                     entry.path().c_str());
            if (!entry.is_regular_file())
                continue;
            ++restored;
            // target/muchos/sub/resto/7 gives "sub/resto/7", which is then looked up under the
            // snapshot's own "muchos".
            const fs::path relative = fs::relative(entry.path(), target / "muchos");
            QCOMPARE(read_itself(entry.path()), read_itself(destination / inside / relative));
        }
        qInfo("%d of %d files restored before the stop", restored, before_held + 1 + after_held);
        // How many files were done before the stop varies between runs, so no exact number is
        // asked for, just fewer than the 501.
        QVERIFY(restored < before_held + 1 + after_held);
    }

    // The paths under /tmp need not exist: these lines must be refused for their form. The order
    // counts too, since --from is accepted after --restore and its path but not before.
    void refuses_a_bad_command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--from without --restore") << QStringList{"--from", first_name};
        QTest::newRow("--to without --restore") << QStringList{"--to", "/tmp"};
        QTest::newRow("--from before --restore") << QStringList{"--from", first_name, "--restore", "/tmp/a"};
        QTest::newRow("--restore without a path") << QStringList{"--restore"};
        QTest::newRow("--restore with an empty path") << QStringList{"--restore", ""};
        QTest::newRow("--to without a folder") << QStringList{"--restore", "/tmp/a", "--to"};
        QTest::newRow("--from twice")
            << QStringList{"--restore", "/tmp/a", "--from", first_name, "--from", second_name};
        QTest::newRow("--versions with --from") << QStringList{"--versions", "/tmp/a", "--from", first_name};
        QTest::newRow("--list with a path") << QStringList{"--list", "/tmp/a"};
        QTest::newRow("an unknown option") << QStringList{"--restaurar", "/tmp/a"};
    }

    void refuses_a_bad_command_line()
    {
        QFETCH(QStringList, arguments);
        // With a plan and snapshots in place, a refusal can't come from their absence.
        make_snapshots();
        // The refusal is expected to end with the same text as --help, so it is taken from the
        // program instead of being written out here. Checking its beginning keeps an empty help
        // from passing.
        const Ran help = run_program(home->path(), {QStringLiteral("--help")});
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.output.startsWith(QStringLiteral("Uso: vornbackup ")));
        const std::vector<std::string> home_before = tree_state(home->path().toStdString());
        const Ran run = run_program(home->path(), arguments);
        QCOMPARE(run.output, QString());
        // The arguments are repeated as given, joined by spaces; with an empty path the message
        // ends in "--restore " and its trailing space.
        QCOMPARE(run.error, QStringLiteral("vornbackup: no se reconoce: ") + arguments.join(u' ') +
                                QStringLiteral("\n\n") + help.output);
        QCOMPARE(run.exit_code, 2);
        const std::vector<std::string> home_after = tree_state(home->path().toStdString());
        QVERIFY2(home_after == home_before, qPrintable(changed_lines(home_before, home_after)));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestRestoreCommands)
#include "test_restore_commands.moc"
