// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows copy, run for real: the engine built for Windows (tests/windows/copy_runner.cpp) copies trees
// made here, under Wine, and the snapshot is checked here, byte for byte.
#include "base/outcome_text.h"
#include "tests/support/files.h"
#include "tests/windows/wine_session.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>

namespace {

// 2001-02-03 04:05:06.1234567 UTC: Windows keeps times in steps of 100 ns, so this one survives exactly.
constexpr timespec file_time = {981173106, 123456700};

// Makes the same bytes on each call: the seed is fixed and nothing else feeds the sequence, so a
// shorter result is the beginning of a longer one. Size 0 gives an empty array.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The first step
        // turns 12345 into 3554416254, whose top eight bits make the first byte 211 (0xD3).
        state = state * 1103515245u + 12345u;
        // The high bits are taken because the low bits of such a generator repeat after a few
        // steps; the lowest one merely alternates.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Gives a zeroed st_mode when the path cannot be examined. An existing file has its type bits in
// st_mode, so 0 cannot be mistaken for one, and the zeroed times fail a comparison with file_time.
struct stat stat_of(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

/// The major version of the Wine on PATH ("wine-10.0 (Debian 10.0~repack-6)" gives 10), or 0.
int wine_major_version()
{
    QProcess wine;
    wine.start(QStringLiteral("wine"), {QStringLiteral("--version")});
    // False both when wine cannot be started and when it takes more than 30 seconds, so either
    // case gives 0.
    if (!wine.waitForFinished(30000))
        return 0;
    // The dot after the digits is required: "wine-10.0" gives 10, while a text such as "wine-10"
    // alone gives 0.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^wine-(\\d+)\\."))
                                              .match(QString::fromLatin1(wine.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

/// The line of a failed event as the user reads it: "failed " and the sentence that the program makes of
/// the failure that the runner printed, with the Windows system's own reason.
QByteArray failed_line(const QByteArray& printed)
{
    // After the word "failed " come five fields parted by tabs: action, side, error number, path
    // and the system's reason. The first two are the numeric values of the enums, so the runner
    // and this test must be built from the same declarations.
    const QList<QByteArray> fields = printed.mid(qsizetype(std::strlen("failed "))).split('\t');
    // A line of another shape is returned as printed, so that a failing check shows what the
    // runner really wrote.
    if (fields.size() != 5)
        return printed;
    Failure failure;
    failure.action = static_cast<FailedAction>(fields[0].toInt());
    failure.side = static_cast<FailureSide>(fields[1].toInt());
    failure.error = fields[2].toInt();
    failure.path = fields[3].toStdString();
    const QString reason = QString::fromUtf8(fields[4]);
    // For this action the fifth field also goes into the failure itself as its detail; for the
    // others it reaches failure_text() through the reason alone.
    if (failure.action == FailedAction::unexpected)
        failure.detail = fields[4].toStdString();
    return "failed " + failure_text(failure, reason).toUtf8();
}

/// The events a run printed, one a line.
QList<QByteArray> events_of(const WineResult& result)
{
    // Output that ends in a line break splits into one empty piece too many, which is dropped
    // below. A run that printed nothing therefore gives an empty list.
    QList<QByteArray> events = result.output.split('\n');
    if (!events.isEmpty() && events.last().isEmpty())
        events.removeLast();
    // Lines are rewritten in place, so their number and order stay those of the output and the
    // tests can address them by index.
    for (QByteArray& event : events)
        if (event.startsWith("failed "))
            event = failed_line(event);
    return events;
}

/// The snapshot folder a finished run names, as a path on this side.
QString snapshot_of(const QList<QByteArray>& events)
{
    // An empty result means that the run did not end with a finished event; the callers that need
    // a snapshot then fail their checks.
    if (events.isEmpty() || !events.last().startsWith("finished "))
        return {};
    QString folder = QString::fromUtf8(events.last().mid(events.last().indexOf('\t') + 1));
    // Undoes WineSession::windows_path(): "Z:\tmp\x" loses its drive letter and colon and becomes
    // "/tmp/x". This holds because drive Z: stands for the root of this system.
    return folder.mid(2).replace(u'\\', u'/');
}

} // namespace

// Each test builds a source tree in a fresh temporary folder, has copy() run the Windows runner
// under Wine, and then checks two things: the events that it printed, read through events_of() and
// snapshot_of(), and the files that it left below destination(). One Wine session, started in
// initTestCase(), serves all the tests, while init() and cleanup() replace the folder around each
// data row. The helpers that build paths use `dir`, so they are valid only between those two
// calls.
class TestWindowsCopy : public QObject
{
    Q_OBJECT

private:
    WineSession wine;
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& relative) const { return dir->filePath(relative); }
    QString destination() const { return path(QStringLiteral("destination")); }
    /// The snapshot folders under destination(), as paths on this side.
    QStringList snapshots() const
    {
        // Plain files and hidden folders in the destination are left out of the list, so its size
        // counts the visible folders alone.
        QStringList folders;
        for (const QString& name : QDir(destination()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << destination() + u'/' + name;
        return folders;
    }

    /// Runs the engine under Wine over `sources` (paths on this side) into destination().
    WineResult copy(const QStringList& sources, const QStringList& options = {}) const
    {
        // The runner takes its options first, then the destination, then the sources; the order of
        // the arguments tells them apart.
        QStringList arguments = options;
        arguments << WineSession::windows_path(destination());
        for (const QString& source : sources)
            arguments << WineSession::windows_path(source);
        return wine.run(windows_build_dir() + QStringLiteral("/tests/windows/copy_runner.exe"), arguments);
    }

private slots:
    void initTestCase()
    {
        QString problem;
        // A failure here makes QTest leave out all the test functions, so none of them runs
        // without a working Wine.
        QVERIFY2(wine.start(problem), qPrintable(problem));
    }

    void init()
    {
        // QTest calls init() before each data row, so each row starts with an empty destination
        // and the counts of snapshots begin at none.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(destination()));
    }

    void cleanup()
    {
        // Read-only folders and files must not keep the temporary folder from going.
        QProcess::execute(QStringLiteral("chmod"),
                          {QStringLiteral("-R"), QStringLiteral("u+w"), dir->path()});
        // Deleting the QTemporaryDir removes the tree, so this must come after the chmod: entries
        // cannot be removed from a folder without write permission.
        dir.reset();
    }

    void copies_each_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("read_only");
        QTest::newRow("empty file") << "empty" << qsizetype(0) << false;
        QTest::newRow("text") << "notas.txt" << qsizetype(5) << false;
        // 5 << 20 is 5,242,880 bytes.
        QTest::newRow("several megabytes") << "video.bin" << qsizetype(5 << 20) << false;
        QTest::newRow("name beyond ASCII") << "año ñandú 日本.txt" << qsizetype(100) << false;
        QTest::newRow("read-only") << "solo lectura.txt" << qsizetype(100) << true;
        QTest::newRow("folders below") << "a/b/c/d.txt" << qsizetype(100) << false;
        // Windows drops a final dot or blank from each name unless the path is in its long form ("\\?\"),
        // which the copy uses; Wine does the same, so these rows show the long form in use. Wine has no
        // limit of 260 characters on a path, so the last row shows only that long paths work end to end.
        QTest::newRow("name ending in a dot") << "acta." << qsizetype(100) << false;
        QTest::newRow("folder ending in a blank") << "borrador /texto.txt" << qsizetype(100) << false;
        // Five folders of 60 characters, five separators and the 9 characters of "largo.txt" make
        // 314 characters, even before the temporary folder is put in front. Each single name stays
        // well under the usual limit of 255.
        const QString long_folder = QString(60, u'x');
        QTest::newRow("path over 260 characters")
            << QStringList{long_folder, long_folder, long_folder, long_folder, long_folder, "largo.txt"}.join(
                   u'/')
            << qsizetype(1000) << false;
    }

    void copies_each_file()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, size);
        QFETCH(bool, read_only);
        const QString source = path(QStringLiteral("Documentos"));
        const QString file = source + u'/' + name;
        const QByteArray bytes = pattern(size);
        write_bytes(file, bytes);
        // An empty folder beside the file: it must appear in the snapshot, yet it adds nothing to
        // the count of files, which stays at 1 in the events.
        QVERIFY(QDir().mkpath(source + QStringLiteral("/vacía")));
        const timespec times[2] = {file_time, file_time};
        // The times are set after the content, since writing would change them again. The two
        // entries are the access and the modification time; the latter is compared in the copy.
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        if (read_only)
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);

        const WineResult result = copy({source});

        QVERIFY2(!result.crashed && result.exit_code == 0, result.output + result.error);
        const QList<QByteArray> events = events_of(result);
        const QString snapshot = snapshot_of(events);
        QVERIFY2(!snapshot.isEmpty(), result.output);
        // Checked before the events are read by index, so a short list ends the test here.
        QCOMPARE(events.size(), 4);
        QCOMPARE(events[0], "counted 1");
        // The first field is the bare file name and the second the full path. For "a/b/c/d.txt"
        // the first is "d.txt", while the second still holds the folders a, b and c.
        QCOMPARE(events[1], "copying " + QFileInfo(file).fileName().toUtf8() + '\t' +
                                WineSession::windows_path(file).toUtf8());
        QCOMPARE(events[2], "copied 1");
        QCOMPARE(events[3], "finished 1\t" + WineSession::windows_path(snapshot).toUtf8());
        // Eight digits, an underscore and six digits, as in "backup_20010203_040506". The pattern
        // is anchored at both ends, so a suffix after the digits would fail.
        QVERIFY2(QRegularExpression(QStringLiteral("^backup_\\d{8}_\\d{6}$"))
                     .match(QFileInfo(snapshot).fileName())
                     .hasMatch(),
                 qPrintable(snapshot));

        // The source folder keeps its own name inside the snapshot, and what lies below it keeps
        // its relative path.
        const QString target = snapshot + QStringLiteral("/Documentos/") + name;
        QVERIFY2(read_bytes(target) == bytes, qPrintable(target));
        const struct stat info = stat_of(target);
        QCOMPARE(info.st_mtim.tv_sec, file_time.tv_sec);
        QCOMPARE(info.st_mtim.tv_nsec, file_time.tv_nsec);
        QVERIFY(QFileInfo(snapshot + QStringLiteral("/Documentos/vacía")).isDir());
        // Wine shows the read-only attribute as a file without write permission, both ways. Wine 10
        // clears the attribute when a program sets the times of a read-only file (SetFileTime), which
        // Windows never does, and the copy sets the times after CopyFileExW has copied the attribute;
        // a Wine that keeps it is held to it.
        const bool kept_read_only = (info.st_mode & 0222) == 0;
        // The skip comes after the checks of events, content and times, so these have passed by
        // then. A version that could not be read counts as 0 and does not skip: the comparison
        // below decides.
        if (read_only && !kept_read_only && wine_major_version() >= 10)
            QSKIP("Wine 10 clears the read-only attribute when a read-only file's times are set; Windows "
                  "keeps it");
        // Compared in both directions: a read-only file must stay so, and an ordinary one must not
        // become read-only.
        QCOMPARE(kept_read_only, read_only);
    }

    void keeps_apart_names_that_differ_only_in_case_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("ASCII") << "Fotos"
                               << "fotos";
        // The names differ in ñ and Ñ, which a comparison that folds just A to Z would take for
        // different letters, missing the clash.
        QTest::newRow("beyond ASCII") << "Año"
                                      << "AÑO";
        QTest::newRow("Greek") << "Ωμέγα"
                               << "ΩΜΈΓΑ";
    }

    void keeps_apart_names_that_differ_only_in_case()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        // Two parent folders let both names exist as sources; the clash arises when their last
        // parts meet in one snapshot.
        const QString one = path(QStringLiteral("uno/") + first);
        const QString two = path(QStringLiteral("dos/") + second);
        write_bytes(one + QStringLiteral("/x.txt"), "primera");
        write_bytes(two + QStringLiteral("/x.txt"), "segunda");

        const WineResult result = copy({one, two});

        QVERIFY2(!result.crashed && result.exit_code == 0, result.output + result.error);
        const QString snapshot = snapshot_of(events_of(result));
        QCOMPARE(read_bytes(snapshot + u'/' + first + QStringLiteral("/x.txt")), "primera");
        // The source given second gets the suffix and keeps its own spelling: "Fotos" and "fotos"
        // become "Fotos" and "fotos (2)". The differing contents show that neither was merged into
        // the other.
        QCOMPARE(read_bytes(snapshot + u'/' + second + QStringLiteral(" (2)/x.txt")), "segunda");
    }

    void each_run_has_a_folder_of_its_own_and_ends_complete()
    {
        const QString source = path(QStringLiteral("Documentos"));
        write_bytes(source + QStringLiteral("/a.txt"), "uno");
        write_bytes(source + QStringLiteral("/sub/b.txt"), "dos");

        const WineResult first = copy({source});
        const WineResult second = copy({source});

        QVERIFY2(!first.crashed && first.exit_code == 0, first.output + first.error);
        QVERIFY2(!second.crashed && second.exit_code == 0, second.output + second.error);
        const QString one = snapshot_of(events_of(first));
        const QString two = snapshot_of(events_of(second));
        // The digits in a folder name reach no further than those checked in copies_each_file(),
        // and two short runs can follow each other closely, so different names are not a matter of
        // course.
        QVERIFY(one != two);
        QCOMPARE(snapshots().size(), 2);
        for (const QString& snapshot : {one, two}) {
            // A run that finished must leave no such marker in its snapshot, whichever of the two
            // it was.
            QVERIFY(!QFileInfo::exists(snapshot + QStringLiteral("/COPIA_INCOMPLETA.txt")));
            QCOMPARE(read_bytes(snapshot + QStringLiteral("/Documentos/sub/b.txt")), "dos");
        }
    }

    void a_missing_source_fails_before_copying()
    {
        const QString source = path(QStringLiteral("Documentos"));
        write_bytes(source + QStringLiteral("/a.txt"), "uno");

        const WineResult result = copy({source, path(QStringLiteral("desenchufado"))});

        QVERIFY2(!result.crashed && result.exit_code == 1, result.output + result.error);
        const QList<QByteArray> events = events_of(result);
        // The first source exists and could be copied, yet the failure is the sole event: not even
        // a count comes before it.
        QCOMPARE(events.size(), 1);
        QVERIFY2(events.last().startsWith("failed No se pudo leer la carpeta ") &&
                     events.last().contains("desenchufado"),
                 events.last());
        QCOMPARE(snapshots(), QStringList());
    }

    void tells_the_kind_of_a_disk_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("expected");
        // Wine's drive Z: is a folder of this system, so any of the three answers is the system's own.
        QTest::newRow("a folder on Wine's drive") << "destination" << QString();
        QTest::newRow("a file on Wine's drive") << "destination/a.txt" << QString();
        QTest::newRow("a path that does not exist") << "desenchufado/carpeta"
                                                    << "unknown";
    }

    void tells_the_kind_of_a_disk()
    {
        QFETCH(QString, relative);
        QFETCH(QString, expected);
        write_bytes(destination() + QStringLiteral("/a.txt"), "uno");

        // Calls the runner directly, since copy() would put the destination among the arguments.
        const WineResult result =
            wine.run(windows_build_dir() + QStringLiteral("/tests/windows/copy_runner.exe"),
                     {QStringLiteral("--disk-kind"), WineSession::windows_path(path(relative))});

        QVERIFY2(!result.crashed && result.exit_code == 0, result.output + result.error);
        const QString answer = QString::fromUtf8(result.output).trimmed();
        // An empty expectation stands for a row whose answer depends on the machine, so any of the
        // three words passes.
        if (expected.isEmpty())
            QVERIFY2(QStringList({"rotational", "solid", "unknown"}).contains(answer), qPrintable(answer));
        else
            QCOMPARE(answer, expected);
    }

    void refuses_names_windows_forbids_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("colon, a stream on NTFS") << "hora 10:30.txt";
        QTest::newRow("question mark") << "¿qué?.txt";
        QTest::newRow("asterisk") << "nota*.txt";
        // Here the forbidden character is in the folder and the file name itself is allowed.
        QTest::newRow("folder with a colon") << "10:30/dentro.txt";
    }

    void refuses_names_windows_forbids()
    {
        QFETCH(QString, name);
        const QString source = path(QStringLiteral("Documentos"));
        write_bytes(source + u'/' + name, "contenido");

        const WineResult result = copy({source});

        QVERIFY2(!result.crashed && result.exit_code == 1, result.output + result.error);
        const QList<QByteArray> events = events_of(result);
        QVERIFY(events.last().startsWith("failed "));
        // The first part of the relative path: "10:30/dentro.txt" gives "10:30", and a name
        // without a slash is taken whole. In each row this is the part with the forbidden
        // character.
        const QString bad_name = name.section(u'/', 0, 0);
        QVERIFY2(events.last().contains(bad_name.toUtf8()), events.last());
        // Nothing was copied before the failure, so the run leaves no snapshot folder behind.
        QCOMPARE(snapshots(), QStringList());
    }

    void fails_naming_a_locked_file()
    {
        const QString source = path(QStringLiteral("Documentos"));
        const QString locked = source + QStringLiteral("/abierto.docx");
        write_bytes(locked, "en uso");
        QProcess holder;
        holder.start(QStringLiteral("wine"),
                     {windows_build_dir() + QStringLiteral("/tests/windows/hold_file.exe"),
                      WineSession::windows_path(locked)});
        // The copy must not begin until the holder has reported "held"; without this wait it could
        // read the file before it is locked.
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readLine().trimmed(), "held");

        const WineResult result = copy({source});

        // Closing its standard input lets the holder end. This is done before the result is
        // checked, so the file is released even when a check fails.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(60000));
        QVERIFY2(!result.crashed && result.exit_code == 1, result.output + result.error);
        const QByteArray failure = events_of(result).last();
        // Compared up to the colon, because the system's own reason follows it.
        QVERIFY2(failure.startsWith("failed No se pudo copiar \"" +
                                    WineSession::windows_path(locked).toUtf8() + "\": "),
                 failure);
    }

    void stops_inside_a_large_file()
    {
        const QString source = path(QStringLiteral("Documentos"));
        // 64 << 20 is 67,108,864 bytes, large enough for a stop to arrive while the file is being
        // copied.
        const QByteArray large = pattern(64 << 20);
        write_bytes(source + QStringLiteral("/grande.bin"), large);
        // The small files may come before or after the large one, so the checks below count the
        // copied events and do not assume an order.
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            write_bytes(source + u'/' + QLatin1String(name), name);

        const WineResult result = copy({source}, {QStringLiteral("--stop-at"), QStringLiteral("grande.bin")});

        // Nothing is sent after the stop: no further file, no finished, no failed.
        QVERIFY2(!result.crashed && result.exit_code == 2, result.output + result.error);
        const QList<QByteArray> events = events_of(result);
        QVERIFY2(events.last().startsWith("copying grande.bin\t"), result.output);
        QCOMPARE(snapshots().size(), 1);
        const QString target = snapshots()[0] + QStringLiteral("/Documentos");
        const QStringList copied = QDir(target).entryList(QDir::Files);
        const auto finished_before = std::count_if(events.begin(), events.end(), [](const QByteArray& event) {
            return event.startsWith("copied ");
        });
        // The large file is either absent or whole; a partial one under its final name fails here.
        QVERIFY(!copied.contains(QStringLiteral("grande.bin")) ||
                read_bytes(target + QStringLiteral("/grande.bin")) == large);
        // With two small files copied before the stop there are two copied events; a large file
        // that was completed all the same makes three files, one more than the events tell of.
        if (copied.contains(QStringLiteral("grande.bin"))) {
            QCOMPARE(copied.size(), finished_before + 1);
            QSKIP("Wine's CopyFileExW never calls its progress routine, so a copy under way cannot be "
                  "cancelled there; on Windows the partial file is removed");
        }
        QCOMPARE(copied.size(), finished_before);
    }
};

// Gives the tests a QCoreApplication without a GUI, so no display is needed. The moc output is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestWindowsCopy)
#include "test_windows_copy.moc"
