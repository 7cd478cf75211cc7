// SPDX-License-Identifier: GPL-3.0-or-later
// Getting files back from snapshots made by the real engine: round trips compared byte for byte, never
// over what is there, versions, the search, destinations shared with another user, links planted in a
// snapshot, a stop, and a destination that nothing changes.
#include "base/outcome_text.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/file_versions.h"
#include "engine/restore.h"
#include "engine/restore_names.h"
#include "engine/snapshot_folders.h"
#include "engine/snapshot_places.h"
#include "engine/snapshot_search.h"
#include "tests/restore_support.h"
#include "tests/support/clock_fields.h"
#include "tests/support/files.h"
#include "tests/support/small_file_system.h"
#include "tests/support/test_user.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace restore_test;

namespace {

// Times here are whole nanoseconds since the epoch in a signed 64-bit number. 1'600'000'000 *
// second is 1.6e18, well below the limit of about 9.2e18, so a date in seconds can be multiplied
// and an odd nanosecond part added without overflow.
constexpr std::int64_t second = 1'000'000'000;

// A folder name of 190 bytes: twenty of them make a path of about 4,000 bytes.
const std::string long_name = std::string(186, 'l') + "_dir";

// Every kind of entry a person's folder holds, with odd times, bits, attributes and names.
void make_source(const fs::path& source)
{
    // These contents are 38 bytes long, 13 in the first line and 25 in the second, and
    // lists_a_snapshot_folder_on_demand compares that size: a change of wording here has to be
    // carried there. A check that fails in this function leaves only this function, not the test
    // that called it.
    QVERIFY(write_all(source / "carta.txt", "Querida Ana:\nte escribo desde el sur.\n"));
    chmod((source / "carta.txt").c_str(), 0640);
    // Set after the contents, since writing moves the modification time. The last argument is the
    // modification time, which lists_a_snapshot_folder_on_demand expects back down to its
    // 987'654'321 nanoseconds, so a restore or a listing that rounds to seconds is noticed.
    set_times(source / "carta.txt", 1'600'000'000 * second + 123'456'789,
              1'500'000'000 * second + 987'654'321);
    QVERIFY(write_all(source / "script.sh", "#!/bin/sh\necho hola\n"));
    chmod((source / "script.sh").c_str(), 0755);
    QVERIFY(write_all(source / "privado" / "nota.txt", "secreto"));
    chmod((source / "privado" / "nota.txt").c_str(), 0600);
    QVERIFY(write_all(source / "privado" / "sub" / "otra.txt", "más"));
    chmod((source / "privado").c_str(), 0700);
    // A folder's times change whenever an entry is made in it, so they are set only once otra.txt
    // is inside.
    set_times(source / "privado" / "sub", 1'400'000'000 * second + 1, 1'400'000'000 * second + 2);
    // The length is given because the contents begin with a zero byte: without it the string would
    // end there and the file would be empty. Four control bytes and the seven of "binario" make
    // 11.
    QVERIFY(write_all(source / "adjunto.bin", std::string("\0\1\2\3binario", 11)));
    set_attribute(source / "adjunto.bin", "user.vorn.etiqueta", "valor con ñ");
    {
        // Six bytes at the start, five at 4 MiB and a length stretched to 8 MiB: the gaps between
        // and after them are never written, so a file system that supports holes stores only a few
        // blocks. The file gives the round trip of a sparse file something to lose.
        const int fd = open((source / "disperso.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(pwrite(fd, "inicio", 6, 0) == 6);
        QVERIFY(pwrite(fd, "medio", 5, 4 << 20) == 5);
        QVERIFY(ftruncate(fd, 8 << 20) == 0);
        close(fd);
    }
    // The two links behave differently in a snapshot. This one leads to a file of the source and
    // is held as that file; "roto" leads nowhere and is held as a link.
    fs::create_symlink("carta.txt", source / "enlace");
    fs::create_symlink("/no/existe/nada", source / "roto");
    // The byte e9 is é in Latin-1 but is not valid UTF-8 before a dot. The name survives only
    // where paths are handled as bytes, and is lost if it passes through a QString.
    QVERIFY(write_all(source / "caf\xe9.txt", "latin-1"));
    QVERIFY(write_all(source / "linea\nnueva.txt", "con salto"));
    // Twenty names of 190 bytes with their separators add 20 * 191 = 3,820 bytes to the path of
    // the source, close to the 4,096 that Linux takes in one path.
    fs::path deep = source / "hondo";
    for (int i = 0; i < 20; ++i)
        deep /= long_name;
    QVERIFY(write_all(deep / "fondo.txt", "al fondo"));
    fs::create_directories(source / "vacia");
    set_times(source / "vacia", 1'300'000'000 * second + 5, 1'300'000'000 * second + 6);
}

// Runs a restore to its end with the given items and, if `events` is not null, appends each event
// to it in the order received. No stop token is passed, so a test that stops a restore calls
// run_restore itself. The one caller that collects events uses one thread.
RestoreOutcome restore(const fs::path& destination, const std::string& snapshot,
                       std::vector<RestoreItem> items, unsigned threads = 1,
                       std::vector<BackupEvent>* events = nullptr)
{
    RestoreOptions options;
    options.destination = destination;
    options.snapshot = snapshot;
    options.items = std::move(items);
    options.threads = threads;
    return run_restore(options, [&](const BackupEvent& event) {
        if (events)
            events->push_back(event);
        return true;
    });
}

// The item that puts `inside` back where it came from, below the source `source` held in the snapshot as
// its last name.
RestoreItem in_place(const fs::path& source, const fs::path& relative)
{
    RestoreItem item;
    // The whole source is a case of its own because joining an empty path adds a trailing
    // separator: "Documentos" / "" is "Documentos/", whose last name is empty. The item would then
    // have no name, and its folder would be the source instead of the source's parent.
    if (relative.empty())
        return RestoreItem{source.filename(), source.parent_path(), source.filename(), 0};
    item.inside = source.filename() / relative;
    const fs::path original = source / relative;
    item.folder = original.parent_path();
    item.name = original.filename();
    // Counts the folders at the end of `folder` that also stand above the item in the snapshot.
    // For "privado/sub", `inside` is "Documentos/privado/sub" with three parts, so the result is
    // 2: Documentos and privado. For "carta.txt" it is 1.
    item.mirrored = static_cast<std::size_t>(std::distance(item.inside.begin(), item.inside.end())) - 1;
    return item;
}

// Puts an entry of the snapshot into an unrelated folder under its own name. The final 0 says that
// no part of `folder` mirrors a folder of the snapshot, unlike what in_place works out.
RestoreItem elsewhere(const fs::path& inside, const fs::path& folder)
{
    return RestoreItem{inside, folder, inside.filename(), 0};
}

// Opens and reads the list of snapshots afresh, so it has to be called after the last
// take_snapshot whose result matters. If the open fails the read is skipped and no error is passed
// on; the caller meets it as a snapshot that is not found.
SnapshotCatalogue read_catalogue(const fs::path& destination)
{
    SnapshotCatalogue catalogue;
    if (catalogue.open(destination, false) == 0)
        catalogue.read();
    return catalogue;
}

// Gives the text for a failed check to print, empty when the outcome carries no failure.
QString failure_of(const RestoreOutcome& outcome)
{
    return outcome.failure ? failure_text(*outcome.failure) : QString();
}

// The entries below `root` named like a restore's temporary files.
QStringList temporary_files(const fs::path& root)
{
    // The walk does not enter folders through links. `root` has to exist, because this form of the
    // iterator throws if it cannot open it. Searching for the prefix from position 0 only makes
    // rfind a test of how the name begins.
    QStringList found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().rfind(".vornbackup_restaurando_", 0) == 0)
            found << QString::fromStdString(entry.path().string());
    return found;
}

} // namespace

// Each test works in a temporary tree of its own: init makes the paths, back_up or the test fills
// the source and takes snapshots, run_restore acts on them, and cleanup removes it all. A slot
// whose name ends in _data supplies rows to the slot of the same name, and init and cleanup run
// around each row. One object serves all the tests, so a member that init does not set keeps its
// value from the test before.
class TestRestore : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init can make a new folder for each row and cleanup can let it go
    // before the next.
    std::unique_ptr<QTemporaryDir> dir;
    fs::path root;
    fs::path source;
    fs::path destination;
    // The name of the snapshot's folder below `destination`. init does not clear it, so a test has
    // to call back_up or assign it before using it or copy().
    std::string snapshot;
    // Fixed so that names can be written out in the checks. The snapshot's name shows it to the
    // second, 20260314_093015, while a restored copy's name stops at the minute, 2026-03-14 09.30.
    const std::tm when = local_time(2026, 3, 14, 9, 30, 15);

    // Fills the source with make_source and takes one snapshot of it at `when`. The name is
    // compared too, because the tests build paths and expected names from it.
    void back_up()
    {
        make_source(source);
        QString error;
        snapshot = take_snapshot({source}, destination, when, &error);
        QVERIFY2(!snapshot.empty(), qPrintable(error));
        QCOMPARE(snapshot, std::string("backup_20260314_093015"));
    }
    // Where the source stands inside the snapshot: `destination`, the snapshot's name, then the
    // last name of the source, "Documentos". It is right only once `snapshot` is set.
    fs::path copy() const { return destination / snapshot / source.filename(); }

private slots:
    // QTemporaryDir makes its folder for its owner alone. The tests that act as another user need
    // to pass through it, hence 0755. The source is only a path at this point: the first write_all
    // below it makes the folders.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        root = dir->path().toStdString();
        ::chmod(root.c_str(), 0755);
        source = root / "casa" / "Documentos";
        destination = root / "copias";
    }

    void cleanup()
    {
        // Folders a test made read-only must not keep its folder from going.
        std::error_code error;
        // A folder's bits are widened before the iterator moves on, which is when it would open
        // that folder, so a closed one can still be entered. is_directory follows links, and the
        // second condition keeps chmod from reaching what a link leads to. The error code keeps a
        // failed step from throwing.
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error))
                ::chmod(it->path().c_str(), 0755);
        // Qt cannot name a file whose name is not UTF-8: the tree goes through the standard library.
        fs::remove_all(root, error);
        // Comes after remove_all, so that by the time QTemporaryDir deletes its folder the names
        // Qt cannot express are gone.
        dir.reset();
    }

    void round_trips_data()
    {
        QTest::addColumn<QString>("change");
        // Raw bytes and not a QString, because one row holds a name that is not UTF-8. An empty
        // value stands for the whole source.
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<bool>("to_elsewhere");
        QTest::newRow("a deleted file, in place") << "delete" << QByteArray("carta.txt") << false;
        QTest::newRow("a deleted folder, in place") << "delete" << QByteArray("privado") << false;
        QTest::newRow("a renamed file, in place") << "rename" << QByteArray("carta.txt") << false;
        QTest::newRow("a renamed folder, in place") << "rename" << QByteArray("privado") << false;
        QTest::newRow("the whole source deleted, in place") << "delete" << QByteArray("") << false;
        QTest::newRow("a folder whose parent is gone")
            << "delete_parent" << QByteArray("privado/sub") << false;
        QTest::newRow("the whole source, elsewhere") << "none" << QByteArray("") << true;
        QTest::newRow("a folder, elsewhere") << "none" << QByteArray("privado") << true;
        QTest::newRow("a sparse file, elsewhere") << "none" << QByteArray("disperso.img") << true;
        QTest::newRow("extended attributes, elsewhere") << "none" << QByteArray("adjunto.bin") << true;
        QTest::newRow("a link, elsewhere") << "none" << QByteArray("roto") << true;
        QTest::newRow("a link, in place") << "delete" << QByteArray("roto") << false;
        // The snapshot holds "enlace" as the file it led to, so what comes back in place of the
        // deleted link is a regular file, and the comparison is made against that.
        QTest::newRow("a file a link led to, in place") << "delete" << QByteArray("enlace") << false;
        QTest::newRow("a name that is not UTF-8, in place") << "delete" << QByteArray("caf\xe9.txt") << false;
        QTest::newRow("a name with a newline, elsewhere") << "none" << QByteArray("linea\nnueva.txt") << true;
        QTest::newRow("a path of 4,000 bytes, in place") << "delete" << QByteArray("hondo") << false;
        QTest::newRow("an empty folder, in place") << "delete" << QByteArray("vacia") << false;
    }

    // Backs up, applies the row's change to the source, restores one item and compares the result
    // with the snapshot's own tree. Along the way it checks that nothing had to take another name
    // and that the destination is the same before and after.
    void round_trips()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, relative);
        QFETCH(bool, to_elsewhere);
        back_up();
        const fs::path relative_path = relative.toStdString();
        const fs::path original = relative_path.empty() ? source : source / relative_path;
        // For a link, remove_all deletes the link and leaves what it leads to, so the "enlace" row
        // keeps carta.txt.
        if (change == "delete")
            fs::remove_all(original);
        else if (change == "delete_parent")
            fs::remove_all(original.parent_path());
        else if (change == "rename")
            fs::rename(original, original.parent_path() / "renombrado");

        const fs::path elsewhere_folder = root / "otro sitio";
        // The same care as in in_place: an empty relative path must not be joined, or
        // inside.filename() below would be empty and the restored path wrong.
        const fs::path inside = relative_path.empty() ? source.filename() : source.filename() / relative_path;
        const RestoreItem item =
            to_elsewhere ? elsewhere(inside, elsewhere_folder) : in_place(source, relative_path);
        // The whole source goes back into its parent under its own name. Were the folder the
        // source itself, the result would be Documentos/Documentos.
        if (relative_path.empty() && !to_elsewhere) {
            QCOMPARE(item.folder, source.parent_path());
            QCOMPARE(item.mirrored, std::size_t(0));
        }
        // Taken after the snapshot and before the restore, so that any entry the restore adds,
        // removes or alters in the destination shows up as a difference.
        const std::vector<std::string> before = tree_state(destination);
        const RestoreOutcome outcome = restore(destination, snapshot, {item});
        QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
        // The original place is empty in the in-place rows and the folder is new in the others, so
        // no entry meets a taken name.
        QCOMPARE(outcome.renamed, std::uint64_t(0));
        const fs::path restored = to_elsewhere ? elsewhere_folder / inside.filename() : original;
        // Every folder compared was made by the restore, with the snapshot's times.
        const QStringList differences = tree_differences(destination / snapshot / inside, restored);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
        const std::vector<std::string> after = tree_state(destination);
        QVERIFY2(after == before, qPrintable(changed_lines(before, after)));
        QVERIFY(temporary_files(root / "casa").isEmpty());
        // The restored entry takes its old name and the renamed one stays beside it.
        // symlink_status looks at the entry itself and does not follow a link.
        if (change == "rename")
            QVERIFY(fs::exists(fs::symlink_status(original.parent_path() / "renombrado")));
    }

    void keeps_what_is_there_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("an identical file") << "identical";
        QTest::newRow("a different file") << "different";
        QTest::newRow("a folder with both") << "folder";
        QTest::newRow("a file where the snapshot has a folder") << "file_for_folder";
        QTest::newRow("a link where the snapshot has a file") << "link_for_file";
    }

    // Each case puts something at the place an item goes back to and checks that it is still there
    // afterwards. What equals the snapshot is counted as unchanged; what differs stays, and the
    // snapshot's version goes beside it under a name with the stamp.
    void keeps_what_is_there()
    {
        QFETCH(QString, case_name);
        back_up();
        // Comes from the time of the snapshot, `when`, and not from the time of the restore. That
        // is why a second restore of the same snapshot looks for the same name.
        const std::string stamp = " (restaurado 2026-03-14 09.30)";
        if (case_name == "identical") {
            // The inode number tells a file left alone from one replaced by an equal copy, which a
            // comparison of contents would miss.
            const std::uint64_t inode = inode_of(source / "carta.txt");
            const RestoreOutcome outcome = restore(destination, snapshot, {in_place(source, "carta.txt")});
            QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
            QCOMPARE(outcome.unchanged, std::uint64_t(1));
            QCOMPARE(outcome.restored + outcome.renamed, std::uint64_t(0));
            QCOMPARE(inode_of(source / "carta.txt"), inode);
            QVERIFY(!fs::exists(source / ("carta" + stamp + ".txt")));
        } else if (case_name == "different") {
            QVERIFY(write_all(source / "carta.txt", "Querida Ana: cambié de idea.\n"));
            const std::uint64_t inode = inode_of(source / "carta.txt");
            // The first round finds a different file and writes "carta (restaurado 2026-03-14
            // 09.30).txt": renamed 1, unchanged 0. The second finds that copy equal to the
            // snapshot's and adds no other: renamed 0, unchanged 1.
            for (int round = 0; round < 2; ++round) {
                const RestoreOutcome outcome =
                    restore(destination, snapshot, {in_place(source, "carta.txt")});
                QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
                // The second time the restored copy stands there already, as the snapshot holds it.
                QCOMPARE(outcome.renamed, std::uint64_t(round == 0 ? 1 : 0));
                QCOMPARE(outcome.unchanged, std::uint64_t(round == 0 ? 0 : 1));
            }
            QCOMPARE(read_itself(source / "carta.txt"), std::string("Querida Ana: cambié de idea.\n"));
            QCOMPARE(inode_of(source / "carta.txt"), inode);
            const QStringList differences = tree_differences(
                destination / snapshot / "Documentos" / "carta.txt", source / ("carta" + stamp + ".txt"));
            QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
            // A third name is taken by yet another file: the number follows.
            QVERIFY(write_all(source / ("carta" + stamp + ".txt"), "otra distinta"));
            // Both carta.txt and the stamped name now hold something else, so the copy goes to the
            // stamped name with " (2)" before the extension, and that path is the one listed in
            // renamed_paths.
            const RestoreOutcome third = restore(destination, snapshot, {in_place(source, "carta.txt")});
            QCOMPARE(third.renamed, std::uint64_t(1));
            QCOMPARE(read_itself(source / ("carta" + stamp + " (2).txt")), read_itself(copy() / "carta.txt"));
            QCOMPARE(third.renamed_paths, std::vector<fs::path>{source / ("carta" + stamp + " (2).txt")});
        } else if (case_name == "folder") {
            QVERIFY(write_all(source / "privado" / "nota.txt", "cambiada"));
            fs::remove(source / "privado" / "sub" / "otra.txt");
            QVERIFY(write_all(source / "privado" / "mia.txt", "nueva, no está en la copia"));
            // Folders are merged entry by entry. nota.txt differs and gets a stamped copy (renamed
            // 1), sub/otra.txt is missing and returns under its own name (restored 1), and mia.txt
            // is not in the snapshot, so it stays and is not counted.
            const RestoreOutcome outcome = restore(destination, snapshot, {in_place(source, "privado")});
            QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
            QCOMPARE(outcome.renamed, std::uint64_t(1));
            QCOMPARE(outcome.restored, std::uint64_t(1));
            QCOMPARE(outcome.unchanged, std::uint64_t(0));
            QCOMPARE(read_itself(source / "privado" / "nota.txt"), std::string("cambiada"));
            QCOMPARE(read_itself(source / "privado" / ("nota" + stamp + ".txt")), std::string("secreto"));
            QCOMPARE(read_itself(source / "privado" / "sub" / "otra.txt"), std::string("más"));
            QCOMPARE(read_itself(source / "privado" / "mia.txt"), std::string("nueva, no está en la copia"));
        } else if (case_name == "file_for_folder") {
            fs::remove_all(source / "privado");
            QVERIFY(write_all(source / "privado", "un archivo en su lugar"));
            // A file holds the folder's name, so there is nothing to merge with: the folder as a
            // whole gets the stamped name, and the entries in it keep theirs.
            const RestoreOutcome outcome = restore(destination, snapshot, {in_place(source, "privado")});
            QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
            QCOMPARE(read_itself(source / "privado"), std::string("un archivo en su lugar"));
            const QStringList differences =
                tree_differences(copy() / "privado", source / ("privado" + stamp));
            QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
        } else {
            fs::remove(source / "carta.txt");
            // The link leads to a folder that exists. A restore that followed it would write into
            // or over "casa"; the link itself has to count as a taken name and still have the same
            // target afterwards.
            fs::create_symlink(root / "casa", source / "carta.txt");
            const RestoreOutcome outcome = restore(destination, snapshot, {in_place(source, "carta.txt")});
            QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
            QCOMPARE(outcome.renamed, std::uint64_t(1));
            QCOMPARE(fs::read_symlink(source / "carta.txt"), root / "casa");
            QCOMPARE(read_itself(source / ("carta" + stamp + ".txt")), read_itself(copy() / "carta.txt"));
        }
        QVERIFY(temporary_files(root / "casa").isEmpty());
    }

    void names_a_restored_copy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        // Number 1 is the plain stamped name and shows no number; from 2 on it follows the stamp
        // in brackets.
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a file") << "informe.odt" << false << 1 << "informe (restaurado 2026-03-14 09.30).odt";
        QTest::newRow("the last dot")
            << "datos.tar.gz" << false << 1 << "datos.tar (restaurado 2026-03-14 09.30).gz";
        QTest::newRow("no extension") << "LEEME" << false << 1 << "LEEME (restaurado 2026-03-14 09.30)";
        // A dot at the start does not begin an extension, so the stamp goes after the whole name.
        // Otherwise the result would be " (restaurado 2026-03-14 09.30).bashrc".
        QTest::newRow("a hidden file") << ".bashrc" << false << 1 << ".bashrc (restaurado 2026-03-14 09.30)";
        // A folder has no extension: the same name for a file would put the stamp before ".2020".
        QTest::newRow("a folder") << "fotos.2020" << true << 1 << "fotos.2020 (restaurado 2026-03-14 09.30)";
        QTest::newRow("taken once") << "informe.odt" << false << 2
                                    << "informe (restaurado 2026-03-14 09.30) (2).odt";
    }

    void names_a_restored_copy()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(int, number);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(restored_name(name.toStdString(), when, number, folder)), expected);
    }

    // Linux allows 255 bytes in one name. The stamp takes 30 and a number such as " (3)" another
    // 4, so the stem of a long name has to be shortened, while the stamp, the number and the
    // extension stay whole.
    void keeps_a_restored_name_within_a_name_s_length()
    {
        // The byte c3 opens a two-byte character whose second byte never comes, so this name is
        // not UTF-8. It has 184 bytes, 214 with the stamp, and only its length is checked.
        const std::string name = std::string(120, 'a') + std::string(60, '\xc3') + ".txt";
        std::string utf8_name;
        // 125 letters of two bytes and ".txt" make 254 bytes. The stamp, " (3)" and ".txt" need
        // 38, which leaves 217 for the stem: an odd number, so a cut by bytes alone would split a
        // letter, and 108 whole letters (216 bytes) are the most that fit.
        for (int i = 0; i < 125; ++i)
            utf8_name += "ñ";
        utf8_name += ".txt";
        const std::string made = restored_name(utf8_name, when, 3, false);
        QVERIFY(made.size() <= 255);
        QVERIFY(made.ends_with(" (restaurado 2026-03-14 09.30) (3).txt"));
        // Decoding replaces a broken character with another one, so the name comes back the same
        // only if no letter was cut in half.
        QCOMPARE(QString::fromUtf8(made.data(), qsizetype(made.size())).toUtf8().toStdString(), made);
        QVERIFY(restored_name(name, when, 1, false).size() <= 255);
    }

    void refuses_a_read_only_folder_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::newRow("a folder its user may not write") << false;
        QTest::newRow("a file system mounted read-only") << true;
    }

    // Both rows ask for a file in a folder that exists but cannot be written, and expect the
    // failure to name that folder, with EACCES for the permission bits and EROFS for the mount.
    // Root is needed either way, to create the user or to mount.
    void refuses_a_read_only_folder()
    {
        QFETCH(bool, mounted);
        if (geteuid() != 0)
            QSKIP("needs root: a user made for the test, or a mount");
        back_up();
        const fs::path target = root / "solo_lectura";
        RestoreOutcome outcome;
        // Declared outside the branch so that the mounted file system lasts until the last check,
        // which lists the names in it.
        std::optional<SmallFileSystem> small;
        if (mounted) {
            small.emplace(target, QStringLiteral("1m"));
            QVERIFY(small->mounted());
            QVERIFY(small->make_read_only());
            outcome = restore(destination, snapshot, {elsewhere("Documentos/carta.txt", target)});
        } else {
            // Permission bits do not hold root back, so the row without a mount needs an ordinary
            // user. The process number in the name keeps two runs at the same time from asking for
            // the same user.
            TestUser user(QStringLiteral("vornrst%1").arg(getpid()));
            QVERIFY(user.made());
            fs::create_directories(target);
            ::chmod(target.c_str(), 0755);
            as_user(user.uid(), user.gid(), [&] {
                // script.sh is chosen because its mode, 0755, lets the other user read it. With
                // carta.txt, which is 0640, the reading would fail before the writing was tried.
                outcome = restore(destination, snapshot, {elsewhere("Documentos/script.sh", target)});
            });
        }
        QVERIFY(!outcome.finished);
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->path, target);
        // What a restore writes to is reported as the `snapshot` side, and the text that goes with
        // it speaks of writing.
        QCOMPARE(outcome.failure->side, FailureSide::snapshot);
        QCOMPARE(failure_text(*outcome.failure),
                 QStringLiteral("No se pudo escribir \"%1\": %2")
                     .arg(QString::fromStdString(target.string()),
                          QString::fromStdString(native::error_text(mounted ? EROFS : EACCES))));
        QVERIFY(names_in(target).empty());
    }

    void leaves_nothing_on_a_full_file_system()
    {
        if (geteuid() != 0)
            QSKIP("needs root: it mounts a small file system");
        std::string big(2 << 20, '\0');
        // The values repeat every 251 bytes, with a single zero in each round, so no block of the
        // file is all zeros. It therefore cannot be stored as holes and really needs its 2 MiB,
        // four times what the target holds.
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 7919) % 251);
        QVERIFY(write_all(source / "grande.bin", big));
        QString error;
        snapshot = take_snapshot({source}, destination, when, &error);
        QVERIFY2(!snapshot.empty(), qPrintable(error));
        const fs::path target = root / "pequeno";
        SmallFileSystem small(target, QStringLiteral("512k"));
        QVERIFY(small.mounted());
        const RestoreOutcome outcome =
            restore(destination, snapshot, {elsewhere("Documentos/grande.bin", target)});
        QVERIFY(!outcome.finished);
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failure->error, ENOSPC);
        // The failure names the file as the user would know it, not the temporary name.
        QCOMPARE(outcome.failure->path, target / "grande.bin");
        QVERIFY(failure_text(*outcome.failure)
                    .startsWith(QStringLiteral("No se pudo escribir \"%1/grande.bin\": ")
                                    .arg(QString::fromStdString(target.string()))));
        // Neither the real name nor the temporary one stays.
        QVERIFY(names_in(target).empty());
    }

    // A run of snapshots that hold the same version becomes one FileVersion, newest first, with
    // the first and last snapshot of the run and their number.
    void tells_the_versions_of_a_file()
    {
        // Ten snapshots an hour apart; the file changes before the 3rd, the 6th and the 9th.
        QVERIFY(write_all(source / "informe.txt", "versión 1"));
        set_times(source / "informe.txt", 1'700'000'000 * second, 1'700'000'000 * second);
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i) {
            if (i == 2 || i == 5 || i == 8) {
                QVERIFY(write_all(source / "informe.txt", "versión " + std::to_string(i) + " más larga"));
                // The three later texts have the same length, so size alone could not separate
                // them. The time moves with i: 1'700'000'002, then 005, then 008 seconds.
                set_times(source / "informe.txt", (1'700'000'000 + i) * second, (1'700'000'000 + i) * second);
            }
            names.push_back(take_snapshot({source}, destination, local_time(2026, 3, 14, i, 0)));
            QVERIFY(!names.back().empty());
        }
        const SnapshotCatalogue catalogue = read_catalogue(destination);
        const std::vector<FileVersion> versions = file_versions(catalogue, source / "informe.txt", {source});
        QCOMPARE(versions.size(), std::size_t(4));
        // With changes before snapshots 2, 5 and 8 (counted from 0), the runs are 8-9, 5-7, 2-4
        // and 0-1. The three arrays give, newest first, where each run begins, where it ends and
        // how many snapshots it has.
        const std::size_t firsts[] = {8, 5, 2, 0};
        const std::size_t lasts[] = {9, 7, 4, 1};
        const std::size_t counts[] = {2, 3, 3, 2};
        for (std::size_t i = 0; i < 4; ++i) {
            QCOMPARE(versions[i].first, names[firsts[i]]);
            QCOMPARE(versions[i].last, names[lasts[i]]);
            QCOMPARE(versions[i].snapshots, counts[i]);
            QVERIFY(versions[i].identity.has_value());
            QCOMPARE(versions[i].inside, fs::path("Documentos/informe.txt"));
        }
        // The size is in bytes, and the accented letter takes two: "versión 1" has 9 letters and
        // signs but 10 bytes.
        QCOMPARE(versions[3].size, std::uint64_t(std::string("versión 1").size()));
        QCOMPARE(versions[0].modified_ns, (1'700'000'000 + 8) * second);
    }

    // The file is in snapshots 0 and 1, missing from 2 and 3, and back in 4 and 5 as a new file.
    // Two versions are expected, and the gap between them makes none of its own.
    void tells_a_deleted_and_recreated_file()
    {
        QVERIFY(write_all(source / "foto.jpg", "píxeles"));
        set_times(source / "foto.jpg", 1'700'000'000 * second, 1'700'000'000 * second);
        QVERIFY(write_all(source / "otra.txt", "para que la fuente no quede vacía"));
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i) {
            if (i == 2) {
                // Kept alive elsewhere, so that the new file cannot take its inode's number.
                fs::create_hard_link(source / "foto.jpg", root / "guardada.jpg");
                fs::remove(source / "foto.jpg");
            }
            if (i == 4) {
                // The same contents and times in a new file: the identity tells it apart.
                QVERIFY(write_all(source / "foto.jpg", "píxeles"));
                set_times(source / "foto.jpg", 1'700'000'000 * second, 1'700'000'000 * second);
            }
            names.push_back(take_snapshot({source}, destination, local_time(2026, 3, 15, i, 0)));
        }
        const std::vector<FileVersion> versions =
            file_versions(read_catalogue(destination), source / "foto.jpg", {source});
        QCOMPARE(versions.size(), std::size_t(2));
        QCOMPARE(versions[0].first, names[4]);
        QCOMPARE(versions[0].snapshots, std::size_t(2));
        QCOMPARE(versions[1].first, names[0]);
        QCOMPARE(versions[1].last, names[1]);
        QVERIFY(!(*versions[0].identity == *versions[1].identity));
    }

    void tells_the_version_of_an_unfinished_snapshot()
    {
        QVERIFY(write_all(source / "informe.txt", "primera"));
        set_times(source / "informe.txt", 1'700'000'000 * second, 1'700'000'000 * second);
        const std::string complete = take_snapshot({source}, destination, local_time(2026, 3, 16, 1, 0));
        QVERIFY(write_all(source / "informe.txt", "segunda, más larga"));
        // The last argument makes take_snapshot leave the snapshot unfinished, as the state
        // checked below confirms. Its version is still listed, with a size but without an
        // identity.
        const std::string unfinished =
            take_snapshot({source}, destination, local_time(2026, 3, 16, 2, 0), nullptr, 1);
        QVERIFY(!unfinished.empty() && unfinished != complete);
        const SnapshotCatalogue catalogue = read_catalogue(destination);
        QCOMPARE(find_snapshot(catalogue, unfinished)->state, SnapshotState::unfinished);
        const std::vector<FileVersion> versions = file_versions(catalogue, source / "informe.txt", {source});
        QCOMPARE(versions.size(), std::size_t(2));
        QCOMPARE(versions[0].first, unfinished);
        QVERIFY(!versions[0].identity);
        QCOMPARE(versions[0].size, std::uint64_t(std::string("segunda, más larga").size()));
        QCOMPARE(versions[1].first, complete);
        // By default a restore takes the newest complete snapshot.
        const std::optional<HeldCopy> newest = newest_copy(catalogue, source / "informe.txt", {source});
        QVERIFY(newest);
        QCOMPARE(newest->snapshot, complete);
        // A finished snapshot tells how many files it holds, here the single informe.txt. For an
        // unfinished one there is no number, which is not the same as zero.
        QCOMPARE(indexed_files(catalogue, *find_snapshot(catalogue, complete)),
                 std::optional<std::uint64_t>(1));
        QCOMPARE(indexed_files(catalogue, *find_snapshot(catalogue, unfinished)), std::nullopt);
    }

    // Two finished snapshots and an unfinished one are searched by name without regard to
    // capitals. Only the finished ones are looked into, and the third is counted as unsearched, so
    // a caller can tell that the answer is not the whole story.
    void searches_every_snapshot()
    {
        QVERIFY(write_all(source / "Informe anual.odt", "a"));
        QVERIFY(write_all(source / "viejo" / "informe-2.txt", "b"));
        QVERIFY(write_all(source / "INFORMES" / "enero.txt", "c"));
        QVERIFY(write_all(source / "caf\xe9 informe", "d"));
        QVERIFY(write_all(source / "ÑANDÚ.txt", "e"));
        QVERIFY(write_all(source / "nada.txt", "f"));
        const std::string first = take_snapshot({source}, destination, local_time(2026, 3, 17, 1, 0));
        fs::remove(source / "viejo" / "informe-2.txt");
        QVERIFY(write_all(source / "nuevo informe.txt", "g"));
        const std::string second_name = take_snapshot({source}, destination, local_time(2026, 3, 17, 2, 0));
        take_snapshot({source}, destination, local_time(2026, 3, 17, 3, 0), nullptr, 1);
        const SnapshotCatalogue catalogue = read_catalogue(destination);

        const SearchResult result = search_snapshots(catalogue, "INFORME", 100);
        QCOMPARE(result.searched, std::size_t(2));
        QCOMPARE(result.unsearched, std::size_t(1));
        QVERIFY(!result.more);
        std::map<fs::path, SearchHit> hits;
        // Keyed by original path, so the checks do not depend on the order of the hits. The five
        // are the two files first written with "informe" in their names, the folder INFORMES, the
        // Latin-1 name and the later "nuevo informe.txt". enero.txt is absent: a match in the
        // folder above it does not count.
        for (const SearchHit& hit : result.hits)
            hits[hit.original] = hit;
        QCOMPARE(hits.size(), std::size_t(5));
        // A hit names the newest searched snapshot that holds the path. This file was deleted
        // before the second one, so the first is given; "Informe anual.odt" is in both and the
        // second is given.
        QCOMPARE(hits.at(source / "viejo" / "informe-2.txt").snapshot, first);
        QCOMPARE(hits.at(source / "viejo" / "informe-2.txt").inside,
                 fs::path("Documentos/viejo/informe-2.txt"));
        QCOMPARE(hits.at(source / "nuevo informe.txt").snapshot, second_name);
        QCOMPARE(hits.at(source / "Informe anual.odt").snapshot, second_name);
        QVERIFY(hits.at(source / "INFORMES").folder);
        QVERIFY(hits.count(source / "caf\xe9 informe"));

        // The only match is "ÑANDÚ.txt", so capitals are ignored beyond the plain Latin letters
        // too.
        QCOMPARE(search_snapshots(catalogue, "ñandú", 100).hits.size(), std::size_t(1));
        QCOMPARE(search_snapshots(catalogue, "DOCUMENTOS", 100).hits.at(0).original, source);
        QVERIFY(search_snapshots(catalogue, "", 100).hits.empty());
        QVERIFY(search_snapshots(catalogue, "no aparece", 100).hits.empty());
        // More than two names contain an "o", so the limit cuts the list and `more` says so.
        const SearchResult limited = search_snapshots(catalogue, "o", 2);
        QCOMPARE(limited.hits.size(), std::size_t(2));
        QVERIFY(limited.more);
    }

    void lists_a_snapshot_folder_on_demand()
    {
        back_up();
        const SnapshotCatalogue catalogue = read_catalogue(destination);
        const CataloguedSnapshot* held = find_snapshot(catalogue, snapshot);
        QVERIFY(held);
        std::vector<SnapshotEntry> entries;
        // An empty path lists the top of the snapshot, which holds one folder for the one source.
        QCOMPARE(list_snapshot_folder(catalogue, *held, {}, entries), 0);
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].name, std::string("Documentos"));
        QCOMPARE(list_snapshot_folder(catalogue, *held, "Documentos", entries), 0);
        std::vector<std::string> names;
        for (const SnapshotEntry& entry : entries)
            names.push_back(entry.name);
        // Folders come first and then the rest, each group by name. The checks below go by
        // position: 5 is carta.txt, 7 is enlace and 9 is roto, so an entry added to make_source
        // can shift them.
        const std::vector<std::string> expected = {
            "hondo",  "privado",          "vacia", "adjunto.bin", "caf\xe9.txt", "carta.txt", "disperso.img",
            "enlace", "linea\nnueva.txt", "roto",  "script.sh"};
        QCOMPARE(names, expected);
        // A link to a file of the source is copied as the file; one that leads nowhere stays a link.
        QCOMPARE(entries[7].info.type, native::EntryType::file);
        QCOMPARE(entries[9].info.type, native::EntryType::link);
        QCOMPARE(entries[5].info.size, std::uint64_t(38));
        QCOMPARE(entries[5].info.modified_ns, 1'500'000'000 * second + 987'654'321);
        // The sources tie the snapshot's top folders to where they came from. original_path goes
        // from the snapshot outward and inside_path goes back; a path outside the sources has no
        // answer.
        const std::vector<SnapshotSource> sources = snapshot_sources(catalogue, *held, {});
        QCOMPARE(original_path(sources, "Documentos/privado/nota.txt"),
                 std::optional(source / "privado" / "nota.txt"));
        QCOMPARE(inside_path(sources, source / "privado"), std::optional(fs::path("Documentos/privado")));
        QCOMPARE(inside_path(sources, root / "otra"), std::nullopt);
    }

    // Root's snapshot and one handed over to a second user lie in the same destination. The test
    // goes through who owns each, what each user can restore, and what changes once root's
    // snapshot is closed to others.
    void shares_a_destination_with_another_user()
    {
        if (geteuid() != 0)
            QSKIP("needs root: it creates a user for the test");
        TestUser user(QStringLiteral("vornshr%1").arg(getpid()));
        QVERIFY(user.made());
        back_up();
        ::chmod(destination.c_str(), 0755);
        // The other user's own snapshot, as that user's run leaves it.
        const std::string theirs = take_snapshot({source}, destination, local_time(2026, 3, 14, 10, 0));
        // The colon with nothing after it also gives the files the user's login group. Ownership
        // is what decides `own` in the checks that follow.
        QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                                   {QStringLiteral("-R"), user.name() + u':',
                                    QString::fromStdString((destination / theirs).string())}),
                 0);
        const SnapshotCatalogue catalogue = read_catalogue(destination);
        const CataloguedSnapshot* listed = find_snapshot(catalogue, theirs);
        QVERIFY(listed);
        QVERIFY(!listed->own);
        QCOMPARE(listed->owner, std::uint32_t(user.uid()));
        QVERIFY(find_snapshot(catalogue, snapshot)->own);

        // Readable: root restores from the other user's snapshot.
        const RestoreOutcome from_theirs =
            restore(destination, theirs, {elsewhere("Documentos/carta.txt", root / "a")});
        QVERIFY2(from_theirs.finished, qPrintable(failure_of(from_theirs)));
        QCOMPARE(read_itself(root / "a" / "carta.txt"), read_itself(copy() / "carta.txt"));

        // The user restores from root's snapshot while it is readable, and not once it is private.
        const fs::path target = root / "del_usuario";
        fs::create_directories(target);
        // The user owns the folder written to, so the refusal further down can come only from
        // reading the snapshot.
        QVERIFY(::chown(target.c_str(), user.uid(), user.gid()) == 0);
        RestoreOutcome readable;
        as_user(user.uid(), user.gid(), [&] {
            readable = restore(destination, snapshot, {elsewhere("Documentos/script.sh", target)});
        });
        QVERIFY2(readable.finished, qPrintable(failure_of(readable)));
        QCOMPARE(read_itself(target / "script.sh"), read_itself(copy() / "script.sh"));
        ::chmod((destination / snapshot).c_str(), 0700);
        // Mode 0700 on the snapshot's folder shuts out everything below it, whatever the bits of
        // the files. The failure therefore names that folder and not adjunto.bin.
        RestoreOutcome refused;
        as_user(user.uid(), user.gid(), [&] {
            refused = restore(destination, snapshot, {elsewhere("Documentos/adjunto.bin", target)});
        });
        QVERIFY(!refused.finished);
        QVERIFY(refused.failure);
        QCOMPARE(refused.failure->error, EACCES);
        QCOMPARE(refused.failure->path, destination / snapshot);
        QVERIFY(!fs::exists(target / "adjunto.bin"));
        // The user's own listing says whose each one is.
        bool theirs_own = false;
        // Both start with the opposite of what is expected, so the checks fail if the block below
        // does not run to its end.
        bool ours_own = true;
        as_user(user.uid(), user.gid(), [&] {
            const SnapshotCatalogue seen = read_catalogue(destination);
            theirs_own = find_snapshot(seen, theirs) && find_snapshot(seen, theirs)->own;
            // Once root's snapshot is closed, the user's catalogue may leave it out or list it as
            // someone else's. Both are accepted; being listed as the user's own is not.
            ours_own = !find_snapshot(seen, snapshot) || find_snapshot(seen, snapshot)->own;
        });
        QVERIFY(theirs_own);
        QVERIFY(!ours_own);
    }

    void follows_no_link_planted_in_a_snapshot()
    {
        back_up();
        QVERIFY(write_all(root / "secreto" / "clave.txt", "no debe salir"));
        // Someone with the snapshot's folder in reach swaps a file and a folder for links outward.
        fs::remove(copy() / "carta.txt");
        fs::create_symlink(root / "secreto" / "clave.txt", copy() / "carta.txt");
        fs::remove_all(copy() / "privado");
        fs::create_symlink(root / "secreto", copy() / "privado");
        const fs::path target = root / "destino";
        const RestoreOutcome whole = restore(destination, snapshot, {elsewhere("Documentos", target)}, 4);
        QVERIFY2(whole.finished, qPrintable(failure_of(whole)));
        // The link comes back as a link with the same target. What it leads to is neither read nor
        // copied.
        QCOMPARE(fs::read_symlink(target / "Documentos" / "carta.txt"), root / "secreto" / "clave.txt");
        QVERIFY(fs::is_symlink(target / "Documentos" / "privado"));
        // The walk does not enter linked folders, but is_regular_file follows a link to a file, so
        // links are left out by hand. What remains are the files the restore itself wrote, and
        // none may hold the text from outside.
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file() && !entry.is_symlink())
                QVERIFY(read_itself(entry.path()) != "no debe salir");
        // Nothing is reached through the linked folder either.
        const RestoreOutcome through =
            restore(destination, snapshot, {elsewhere("Documentos/privado/clave.txt", root / "otro")});
        // Here the link is a folder in the middle of the path. clave.txt could be reached by
        // following "privado", so the item has to fail and leave nothing behind.
        QVERIFY(!through.finished);
        QVERIFY(through.failure);
        QVERIFY(!fs::exists(root / "otro" / "clave.txt"));
    }

    // privado holds nota.txt and sub/otra.txt. With one thread the expected order is counted with
    // 2, then a copying and a copied event for each file, then finished with 2. The order of such
    // pairs is checked only for one thread.
    void reports_events_as_a_run_does()
    {
        back_up();
        std::vector<BackupEvent> events;
        const RestoreOutcome outcome =
            restore(destination, snapshot, {elsewhere("Documentos/privado", root / "x")}, 1, &events);
        QVERIFY(outcome.finished);
        QVERIFY(events.size() >= 2);
        QCOMPARE(events.front().kind, BackupEventKind::counted);
        QCOMPARE(events.front().count, std::uint64_t(2));
        QCOMPARE(events.back().kind, BackupEventKind::finished);
        QCOMPARE(events.back().count, std::uint64_t(2));
        int copying = 0;
        std::uint64_t copied = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            if (events[i].kind == BackupEventKind::copying) {
                ++copying;
                QCOMPARE(events[i + 1].kind, BackupEventKind::copied);
            } else {
                QCOMPARE(events[i].kind, BackupEventKind::copied);
                // The count in a copied event is a running total, 1 and then 2, not an amount for
                // that file.
                QCOMPARE(events[i].count, ++copied);
            }
        }
        QCOMPARE(copying, 2);
        // The folders privado and sub have a total of their own and do not enter the text, which
        // speaks of 2 files.
        QCOMPARE(outcome.folders, std::uint64_t(2));
        QCOMPARE(restore_done_text(outcome, QStringLiteral("/x")),
                 QStringLiteral("Restauración completada: 2 archivos en /x"));
    }

    void stops_between_files_data()
    {
        QTest::addColumn<unsigned>("threads");
        QTest::newRow("one thread") << 1u;
        QTest::newRow("eight threads") << 8u;
    }

    // Asks for a stop when the 50th file is reported and checks three things: no event follows, no
    // temporary file stays, and each file found is complete.
    void stops_between_files()
    {
        QFETCH(unsigned, threads);
        // 400 files in seven folders, each a byte longer than the one before, from 100 to 499. A
        // file cut short or swapped with another would differ from its counterpart.
        for (int i = 0; i < 400; ++i)
            QVERIFY(
                write_all(source / ("carpeta" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt"),
                          std::string(100 + i, 'x')));
        snapshot = take_snapshot({source}, destination, when);
        QVERIFY(!snapshot.empty());
        const fs::path target = root / "parada";
        RestoreOptions options;
        options.destination = destination;
        options.snapshot = snapshot;
        options.items = {elsewhere("Documentos", target)};
        options.threads = threads;
        std::stop_source stop;
        int copied = 0;
        bool after_stop = false;
        const RestoreOutcome outcome = run_restore(
            options,
            [&](const BackupEvent& event) {
                // Looked at before the stop is asked for, so the 50th event itself does not count.
                // Any later event, a closing one included, sets the flag. The flag and the counter
                // have no lock, so the test needs run_restore to deliver events one at a time.
                after_stop = after_stop || stop.stop_requested();
                if (event.kind == BackupEventKind::copied && ++copied == 50)
                    stop.request_stop();
                return true;
            },
            stop.get_token());
        QVERIFY(outcome.stopped);
        QVERIFY(!outcome.finished);
        QVERIFY(!after_stop);
        QVERIFY(temporary_files(target).isEmpty());
        // What was restored is whole.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            if (!entry.is_regular_file())
                continue;
            ++files;
            // `target` holds Documentos just as the snapshot does, so the path below one is also
            // the path below the other.
            const fs::path inside = fs::relative(entry.path(), target);
            QCOMPARE(read_itself(entry.path()), read_itself(destination / snapshot / inside));
        }
        // With several threads, other files may be under way when the stop is asked for and may
        // still be completed, so the number can pass 50. It must stay below 400, or nothing was
        // stopped.
        QVERIFY(files >= 50 && files < 400);
    }

    void restores_with_threads_as_with_one()
    {
        // Sizes go from 0 to 299 * 13 = 3,887 bytes, with an empty file among them, spread over
        // two levels of folders so that the threads meet in the same ones.
        for (int i = 0; i < 300; ++i)
            QVERIFY(write_all(source / ("d" + std::to_string(i % 11)) / ("e" + std::to_string(i / 11)) /
                                  ("g" + std::to_string(i)),
                              std::string(i * 13, char('a' + i % 26))));
        snapshot = take_snapshot({source}, destination, when);
        QVERIFY(!snapshot.empty());
        // Half of it already there, a tenth different.
        const fs::path target = root / "hilos";
        // The folder has to exist first: cp then puts Documentos inside it, where the restore will
        // look, and does not give the copy the name "hilos". The -a option keeps times and modes,
        // so an untouched copy equals the snapshot's file.
        fs::create_directories(target);
        QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                                   {QStringLiteral("-a"), QString::fromStdString(copy().string()),
                                    QString::fromStdString(target.string())}),
                 0);
        int i = 0;
        // The paths are gathered before anything is changed, because removing files during the
        // walk could affect what it visits.
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        for (const fs::path& file : files) {
            // Of 300 files, the 30 at multiples of ten are overwritten, the other 120 at even
            // places are removed and the 150 at odd places stay. These are the renamed, restored
            // and unchanged totals below, whatever order the walk gave. "distinto" has 8 bytes and
            // the sizes are multiples of 13, so it never equals the original.
            if (i % 10 == 0)
                QVERIFY(write_all(file, "distinto"));
            else if (i % 2 == 0)
                fs::remove(file);
            ++i;
        }
        const RestoreOutcome outcome = restore(destination, snapshot, {elsewhere("Documentos", target)}, 8);
        QVERIFY2(outcome.finished, qPrintable(failure_of(outcome)));
        QCOMPARE(outcome.renamed, std::uint64_t(30));
        QCOMPARE(outcome.restored, std::uint64_t(120));
        QCOMPARE(outcome.unchanged, std::uint64_t(150));
        QVERIFY(temporary_files(target).isEmpty());
    }

    // An unknown snapshot and an unknown file are both refused, with the failure naming the path
    // looked for in the destination. The folder to restore into must not have been created by
    // then.
    void refuses_what_the_destination_does_not_hold()
    {
        back_up();
        const RestoreOutcome no_snapshot =
            restore(destination, "backup_20200101_000000", {elsewhere("Documentos/carta.txt", root / "x")});
        QVERIFY(no_snapshot.failure);
        QCOMPARE(no_snapshot.failure->path, destination / "backup_20200101_000000");
        QCOMPARE(no_snapshot.failure->error, ENOENT);
        const RestoreOutcome no_file =
            restore(destination, snapshot, {elsewhere("Documentos/no_está.txt", root / "x")});
        QVERIFY(no_file.failure);
        QCOMPARE(no_file.failure->path, destination / snapshot / "Documentos/no_está.txt");
        QVERIFY(!fs::exists(root / "x"));
    }
};

// Runs the slots with an application object that needs no display. The include after it brings in
// the code moc generates for a Q_OBJECT class defined in a .cpp file, and has to follow the class.
QTEST_GUILESS_MAIN(TestRestore)
#include "test_restore.moc"
