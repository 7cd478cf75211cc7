// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/outcome_text.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/previous_snapshot.h"
#include "engine/snapshot.h"
#include "engine/snapshot_index.h"
#include "tests/support/clock_fields.h"
#include "tests/support/files.h"
#include "tests/support/small_file_system.h"
#include "tests/support/tool.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one run reported through its events. `last` starts as failed, so a run that sends no event
// at all cannot pass for a finished one.
struct Outcome
{
    BackupEventKind last = BackupEventKind::failed;
    std::string text;
    // `counted` and `copied` keep the figure from the latest event of their kind, while `copying`
    // is the number of such events; a complete run must bring all three to the number of files.
    std::uint64_t counted = 0;
    std::uint64_t copying = 0;
    std::uint64_t copied = 0;
};

// One run with the clock fixed at 2024-05-06 07:08:`second`, so that each run has a folder of its own.
Outcome run_at(int second, const std::vector<fs::path>& sources, const fs::path& destination,
               unsigned threads = 0)
{
    // The fixed time decides the name of the snapshot folder, which snapshot_at() builds again
    // from the same second.
    set_fixed_clock(local_time(2024, 5, 6, 7, 8, second));
    Outcome outcome;
    // Every event overwrites `last`, so after the run it holds the kind of the final one. The text
    // is taken inside the callback, while the failure the event points to is at hand.
    run_backup({sources, destination, threads}, [&](const BackupEvent& event) {
        outcome.last = event.kind;
        if (event.kind == BackupEventKind::counted)
            outcome.counted = event.count;
        if (event.kind == BackupEventKind::copying)
            ++outcome.copying;
        if (event.kind == BackupEventKind::copied)
            outcome.copied = event.count;
        if (event.kind == BackupEventKind::failed)
            outcome.text = failure_text(*event.failure).toStdString();
        return true;
    });
    return outcome;
}

// Has to agree with the time in run_at(): second 1 gives "backup_20240506_070801". The two digits
// of %02d keep the names equally long.
fs::path snapshot_at(const fs::path& destination, int second)
{
    char name[64];
    std::snprintf(name, sizeof name, "backup_20240506_0708%02d", second);
    return destination / name;
}

// Files changed within the last second are not trusted as unchanged by the next run: the engine's clock
// is put past that second, instead of waiting for it.
void settle()
{
    // The system clock stays fixed at this value until the next call or cleanup(), so files have
    // to be written before settle() and the run started after it.
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::milliseconds(1100));
}

// Puts the extended attributes in one text that can be compared, such as "user.vorn=valor;". The
// file system may list them in a different order for two equal files, hence the sorting. A file
// whose attributes cannot be listed gives an empty text.
std::string xattr_text(const fs::path& path)
{
    char names[4096];
    const ssize_t size = listxattr(path.c_str(), names, sizeof names);
    std::vector<std::string> found;
    // listxattr returns the names one after another, each ended by a zero byte, so the step is the
    // length of the name plus one. With a size of 0 or -1 the loop does not start.
    for (const char* name = names; size > 0 && name < names + size; name += std::strlen(name) + 1) {
        char value[4096];
        const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
        // getxattr returns -1 on failure; the lower bound of 0 keeps that from becoming a huge
        // length.
        found.push_back(std::string(name) + "=" + std::string(value, std::max<ssize_t>(length, 0)));
    }
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string& entry : found)
        text += entry + ";";
    return text;
}

// What differs between a source tree and its copy: the names, each file's bytes and, when `metadata`, its
// permission bits, modification time and extended attributes. A link to a file counts as that file.
QStringList differences(const fs::path& source, const fs::path& copy, bool metadata)
{
    QStringList found;
    // The names of both trees go into one set, so a file missing from the copy and one too many in
    // it are both found.
    std::set<fs::path> names;
    for (const fs::path& root : {source, copy}) {
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            names.insert(fs::relative(it->path(), root));
    }
    for (const fs::path& name : names) {
        const QString shown = QString::fromStdString(name.string());
        struct stat a;
        struct stat b;
        // stat follows a link in the source, while lstat sees the copy as it is. A source link to
        // a file is thus compared as that file, and one that leads nowhere is reported as being on
        // one side only.
        if (stat((source / name).c_str(), &a) != 0 || lstat((copy / name).c_str(), &b) != 0) {
            found << shown + ": only on one side";
            continue;
        }
        // Two folders need only both be folders: their times, permission bits and attributes are
        // not compared.
        if (S_ISDIR(a.st_mode) || S_ISDIR(b.st_mode)) {
            if (S_ISDIR(a.st_mode) != S_ISDIR(b.st_mode))
                found << shown + ": a folder on one side only";
            continue;
        }
        if (read_all(source / name) != read_all(copy / name))
            found << shown + ": contents";
        if (!metadata)
            continue;
        // 07777 takes in the set-user-ID, set-group-ID and sticky bits besides the nine usual
        // ones.
        if ((a.st_mode & 07777) != (b.st_mode & 07777))
            found << shown + ": permission bits";
        if (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
            found << shown + ": modification time";
        if (xattr_text(source / name) != xattr_text(copy / name))
            found << shown + ": extended attributes";
    }
    return found;
}

// Whether the file's data blocks are shared with another file's: a clone's extents are marked so.
bool has_shared_extents(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel writes the extents right behind the header, so the buffer has room for the header
    // and eight of them; the alignment makes the cast below usable.
    alignas(fiemap) char buffer[sizeof(fiemap) + 8 * sizeof(fiemap_extent)]{};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    // The whole file is asked for. FIEMAP_FLAG_SYNC has its data written out first, as a file just
    // written may not have its blocks assigned yet.
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    // Equals the room in the buffer and must not exceed it. A file in more than eight extents is
    // judged by its first eight.
    map->fm_extent_count = 8;
    const bool mapped = ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    close(fd);
    // A file system that cannot answer the request counts as one without shared blocks.
    if (!mapped)
        return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
            return true;
    }
    return false;
}

// How the copy `b` came from `a`: the same inode (a hard link), a clone sharing its blocks, or a copy.
QString sharing(const fs::path& a, const fs::path& b)
{
    struct stat sa;
    struct stat sb;
    if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0)
        return "missing";
    // An inode number is unique only within its file system, so the device must match as well.
    // This test comes first, since two names of one inode are a link whatever its blocks say.
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return "linked";
    // The flag says that blocks are shared, not with which file, so `b` is taken as a clone of `a`
    // on the strength of its own extents.
    return has_shared_extents(b) ? "cloned" : "copied";
}

bool shared(const fs::path& a, const fs::path& b)
{
    // Links and clones count alike, so one expectation serves both file systems that can clone and
    // those that only link.
    return sharing(a, b) != "copied";
}

} // namespace

// Each test makes several runs into one destination at different seconds and looks at which files
// the later snapshot took from the earlier one. The names of the files and the clocks are set by
// the test, so the outcome does not depend on the hour.
class TestIncremental : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row; without it the clocks fixed by run_at() and settle() would carry
    // over into the next one.
    void cleanup()
    {
        set_fixed_clock(std::nullopt);
        set_fixed_system_clock(std::nullopt);
    }

    void second_run_shares_only_unchanged_files_data();
    void second_run_shares_only_unchanged_files();
    void the_pool_shares_and_records_each_file_data();
    void the_pool_shares_and_records_each_file();
    void deleting_snapshots_spares_the_last_data();
    void deleting_snapshots_spares_the_last();
    void a_removal_leaves_the_rest_shared();
    void an_index_never_leads_out_of_its_snapshot_data();
    void an_index_never_leads_out_of_its_snapshot();
    void the_index_of_a_deleted_snapshot_goes_with_it_data();
    void the_index_of_a_deleted_snapshot_goes_with_it();
};

void TestIncremental::second_run_shares_only_unchanged_files_data()
{
    // `changed_shared` is about a.txt, the file each change aims at; `others_shared` is about
    // sub/b.txt and otro.txt.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed_shared");
    QTest::addColumn<bool>("others_shared");

    QTest::newRow("nothing changed") << "none" << true << true;
    // With size and modification time as before, what still gives the change away without reading
    // the file is its change time, which programs cannot set back.
    QTest::newRow("contents rewritten, size and times restored") << "rewrite" << false << true;
    QTest::newRow("permission bits changed") << "mode" << false << true;
    QTest::newRow("an extended attribute added") << "xattr" << false << true;
    QTest::newRow("the file replaced by a link to another") << "link" << false << true;
    QTest::newRow("a new source added to the plan") << "source" << true << true;
    QTest::newRow("a second source named like the folder of the indexes") << "named" << true << true;
    // Here the snapshot as a whole is in doubt, so not even the untouched files may be shared with
    // it.
    QTest::newRow("the previous snapshot is unfinished") << "unfinished" << false << false;
    QTest::newRow("the previous snapshot's index is cut short") << "index" << false << false;
    // The source is unchanged in this row and the next; it is the earlier copy that no longer
    // holds the source's bytes, and sharing it would carry the edit into the new snapshot.
    QTest::newRow("the previous copy was edited in place") << "edited" << false << true;
    QTest::newRow("the previous copy was edited in place, its size and times put back")
        << "edited back" << false << true;
}

// The first snapshot of a.txt, sub/b.txt and otro.txt, one change, a second snapshot: it is exact, and
// shares with the first exactly the files that did not change.
void TestIncremental::second_run_shares_only_unchanged_files()
{
    QFETCH(QString, change);
    QFETCH(bool, changed_shared);
    QFETCH(bool, others_shared);

    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    // The last part of the path becomes the source's folder in the snapshot, so in the "named" row
    // that folder is called ".vornbackup_indices".
    const fs::path added = change == "named" ? root / "otra" / ".vornbackup_indices" : root / "nuevo";
    const fs::path destination = root / "destino";
    write_all(source / "a.txt", "contenido uno");
    write_all(source / "sub" / "b.txt", "bee");
    write_all(source / "otro.txt", "otro");
    write_all(added / "n.txt", "nuevo");
    // Sets the bits whatever the umask, so that 0600 in the "mode" row is sure to be a change.
    QVERIFY(chmod((source / "a.txt").c_str(), 0644) == 0);
    settle();

    std::vector<fs::path> sources{source};
    // In the "named" row both sources are in the plan from the first run; in the "source" row the
    // second joins after it.
    if (change == "named")
        sources.push_back(added);
    QCOMPARE(run_at(1, sources, destination).last, BackupEventKind::finished);
    const fs::path first = snapshot_at(destination, 1) / "origen";
    const fs::path file = source / "a.txt";
    if (change == "rewrite") {
        // The times are read before the rewrite, to be put back after it. Both texts are 13 bytes
        // long, so the size does not change either.
        struct stat before;
        QVERIFY(stat(file.c_str(), &before) == 0);
        write_all(file, "contenido dos");
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, file.c_str(), times, 0) == 0);
    } else if (change == "mode") {
        QVERIFY(chmod(file.c_str(), 0600) == 0);
    } else if (change == "xattr") {
        if (setxattr(file.c_str(), "user.vorn", "valor", 5, 0) != 0)
            QSKIP("The temporary folder's file system keeps no user extended attributes");
    } else if (change == "link") {
        // The link now resolves to "bee", so the second snapshot must hold those bytes under
        // a.txt, not the ones the first has there.
        fs::remove(file);
        fs::create_symlink("sub/b.txt", file);
    } else if (change == "source") {
        sources.push_back(added);
    } else if (change == "unfinished") {
        write_all(snapshot_at(destination, 1) / "COPIA_INCOMPLETA.txt", "Esta copia no ha terminado.");
    } else if (change == "index") {
        const fs::path index = own_index_folder(destination) / "backup_20240506_070801";
        QVERIFY(fs::exists(index));
        // Half of the index stays in place, so the run meets a file that exists but ends too
        // early.
        fs::resize_file(index, fs::file_size(index) / 2);
    } else if (change == "edited") {
        std::ofstream(first / "a.txt", std::ios::app) << " y algo";
    } else if (change == "edited back") {
        const fs::path copy = first / "a.txt";
        struct stat before;
        QVERIFY(stat(copy.c_str(), &before) == 0);
        {
            // Opening for both reading and writing keeps the contents. Nine bytes are overwritten,
            // "contenido uno" becoming "CONTENIDO uno", still 13 long. The block closes the stream
            // before the times are put back; a later write would move them again.
            std::fstream edited(copy, std::ios::in | std::ios::out | std::ios::binary);
            edited.seekp(0);
            edited << "CONTENIDO";
        }
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(utimensat(AT_FDCWD, copy.c_str(), times, 0) == 0);
        QCOMPARE(fs::file_size(copy), std::uintmax_t(before.st_size));
    }

    const Outcome second = run_at(2, sources, destination);
    QCOMPARE(second.last, BackupEventKind::finished);
    // The first source holds three files and the second one, n.txt.
    const std::uint64_t files = sources.size() == 2 ? 4 : 3;
    // A file shared with the previous snapshot is counted and reported like one copied in full, so
    // the figures do not depend on the change.
    QCOMPARE(second.counted, files);
    QCOMPARE(second.copying, files);
    QCOMPARE(second.copied, files);
    const fs::path copy = snapshot_at(destination, 2) / "origen";
    // Sharing must not cost exactness: bytes, permission bits, times and attributes have to match
    // the source as it is now.
    QCOMPARE(differences(source, copy, true), QStringList());
    if (sources.size() == 2)
        QCOMPARE(differences(added, snapshot_at(destination, 2) / added.filename(), true), QStringList());
    if (change == "named")
        QVERIFY(shared(snapshot_at(destination, 1) / added.filename() / "n.txt",
                       snapshot_at(destination, 2) / added.filename() / "n.txt"));
    QCOMPARE(shared(first / "a.txt", copy / "a.txt"), changed_shared);
    QCOMPARE(shared(first / "otro.txt", copy / "otro.txt"), others_shared);
    QCOMPARE(shared(first / "sub" / "b.txt", copy / "sub" / "b.txt"), others_shared);
    // The snapshot folder holds the sources' folders and nothing else: the index stays beside it.
    std::set<fs::path> held;
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
        held.insert(entry.path().filename());
    std::set<fs::path> expected;
    for (const fs::path& each : sources)
        expected.insert(each.filename());
    QVERIFY(held == expected);
}

void TestIncremental::the_pool_shares_and_records_each_file_data()
{
    QTest::addColumn<unsigned>("threads");
    QTest::newRow("2 threads") << 2u;
    QTest::newRow("8 threads") << 8u;
}

// More files than the pool takes ahead, over several folders: a run on the pool takes each unchanged file
// from the previous snapshot and copies the changed ones, and the index it writes serves the next run, one
// file after the other, for every file.
void TestIncremental::the_pool_shares_and_records_each_file()
{
    QFETCH(unsigned, threads);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    std::vector<fs::path> files;
    for (int d = 0; d < 4; ++d) {
        // Four folders with 90 files and 60 more in a subfolder each: 4 x 150 = 600.
        for (int i = 0; i < 90; ++i)
            files.push_back(source / ("c" + std::to_string(d)) / ("f" + std::to_string(i)));
        for (int i = 0; i < 60; ++i)
            files.push_back(source / ("c" + std::to_string(d)) / "sub" / ("g" + std::to_string(i)));
    }
    for (const fs::path& file : files)
        write_all(file, "primera " + file.filename().string());
    settle();
    QCOMPARE(run_at(1, {source}, destination, threads).last, BackupEventKind::finished);

    // Positions in `files`, 150 to a folder: 3 is c0/f3, 200 is c1/f50 (200 - 150), and 599 is
    // c3/sub/g59, the very last.
    const std::set<std::size_t> changed = {3, 200, 599};
    for (const std::size_t i : changed)
        write_all(files[i], "segunda");
    // The rewritten files are newer than the first settle() allows for; without this second call
    // the third run would have reason to copy them again instead of sharing them.
    settle();
    const Outcome second = run_at(2, {source}, destination, threads);
    QCOMPARE(second.last, BackupEventKind::finished);
    QCOMPARE(second.copied, files.size());
    // Nothing changes before this run, so it has to share all 600 files. A file the pool left out
    // of its index, or recorded wrongly, would come out as a copy.
    const Outcome third = run_at(3, {source}, destination, 1);
    QCOMPARE(third.last, BackupEventKind::finished);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Relative to the root, so it begins with the source's own folder: "origen/c0/f3".
        const fs::path relative = files[i].lexically_relative(root);
        const fs::path first_copy = snapshot_at(destination, 1) / relative;
        const fs::path second_copy = snapshot_at(destination, 2) / relative;
        QCOMPARE(shared(first_copy, second_copy), !changed.contains(i));
        QVERIFY2(shared(second_copy, snapshot_at(destination, 3) / relative), relative.c_str());
    }
    QCOMPARE(differences(source, snapshot_at(destination, 3) / "origen", true), QStringList());
}

void TestIncremental::deleting_snapshots_spares_the_last_data()
{
    // `kind` is the file system to mount on the destination, empty for none, or "moved" for the
    // row that mounts one over the first snapshot. `unchanged` is the answer expected from
    // sharing(), where "shared" stands for either a link or a clone.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("unchanged");

    QTest::newRow("the temporary folder's file system") << ""
                                                        << "shared";
    QTest::newRow("a tmpfs: hard links") << "tmpfs"
                                         << "linked";
    QTest::newRow("XFS: hard links before clones") << "xfs"
                                                   << "linked";
    QTest::newRow("FAT: no links, everything copied in full") << "vfat"
                                                              << "copied";
    QTest::newRow("the previous snapshot on another file system") << "moved"
                                                                  << "copied";
}

// Three snapshots with changes between them; the first and the middle one deleted, the last is intact.
void TestIncremental::deleting_snapshots_spares_the_last()
{
    QFETCH(QString, kind);
    QFETCH(QString, unchanged);

    if (!kind.isEmpty() && geteuid() != 0)
        QSKIP("Mounting a file system for the destination needs root");
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    fs::create_directories(destination);
    // Declared after `folder`, so the file system is unmounted before the temporary folder is
    // deleted.
    std::optional<SmallFileSystem> mounted;
    if (!kind.isEmpty() && kind != "moved")
        mounted.emplace(destination, kind == "xfs" ? "320M" : "64M", kind);
    if (mounted && !mounted->mounted())
        QSKIP(qPrintable("Cannot mount the destination's file system here: " + mounted->problem()));
    // FAT has no place for Unix permission bits or extended attributes and keeps times coarsely,
    // so only names and contents are compared there.
    const bool fat = kind == "vfat";
    write_all(source / "a.txt", "primera versión");
    write_all(source / "sub" / "b.txt", "bee");
    write_all(source / "otro.txt", std::string(100000, 'o'));
    settle();

    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    QCOMPARE(differences(source, snapshot_at(destination, 1) / "origen", !fat), QStringList());
    std::optional<SmallFileSystem> moved;
    if (kind == "moved") {
        // The first snapshot goes to a tmpfs mounted at its own place, times and all.
        const fs::path held = root / "apartado";
        // Moved aside first, because the mount will cover whatever lies at that place.
        fs::rename(snapshot_at(destination, 1), held);
        moved.emplace(snapshot_at(destination, 1), "64M");
        if (!moved->mounted())
            QSKIP(qPrintable("Cannot mount a tmpfs here: " + moved->problem()));
        // `-a` keeps the times and permission bits, and "/." copies what the folder holds instead
        // of the folder itself. The files look the same but now sit on another device, where
        // neither a hard link nor a clone can reach them.
        QCOMPARE(run_tool("cp", {"-a", QString::fromStdString((held / ".").string()),
                                 QString::fromStdString(snapshot_at(destination, 1).string())}),
                 QString());
    }
    write_all(source / "a.txt", "segunda versión, más larga");
    write_all(source / "c.txt", "nuevo");
    settle();

    QCOMPARE(run_at(2, {source}, destination).last, BackupEventKind::finished);
    const fs::path first = snapshot_at(destination, 1) / "origen";
    const fs::path second = snapshot_at(destination, 2) / "origen";
    QCOMPARE(differences(source, second, !fat), QStringList());
    const QString how = sharing(first / "otro.txt", second / "otro.txt");
    // In the "shared" row a link or a clone is read as "shared" while "copied" stays and fails the
    // comparison; the other rows must give their exact answer.
    QCOMPARE(unchanged == "shared" ? (how == "copied" ? how : "shared") : how, unchanged);
    QCOMPARE(sharing(first / "a.txt", second / "a.txt"), QString("copied"));
    // The third run thus has a file to copy afresh for its permission bits and one to leave out,
    // while a.txt and c.txt stay as the second run found them.
    QVERIFY(chmod((source / "otro.txt").c_str(), 0600) == 0);
    fs::remove(source / "sub" / "b.txt");

    QCOMPARE(run_at(3, {source}, destination).last, BackupEventKind::finished);
    const fs::path third = snapshot_at(destination, 3) / "origen";
    // c.txt first appears in the second snapshot, so this sharing rests on the index written by
    // the second run.
    if (unchanged != "copied")
        QVERIFY(shared(second / "c.txt", third / "c.txt"));
    // A folder with something mounted on it cannot be removed, so the tmpfs goes first.
    moved.reset();
    fs::remove_all(snapshot_at(destination, 2));
    fs::remove_all(snapshot_at(destination, 1));
    // Deleting the earlier names must leave the shared data whole: an inode lives on while one
    // name remains, and cloned blocks while one file uses them.
    QCOMPARE(differences(source, third, !fat), QStringList());
}

// Removing a snapshot takes a name from each file it shared, which the file's change time shows: the next
// run still shares every unchanged file with the snapshots that stay, none of them altered.
void TestIncremental::a_removal_leaves_the_rest_shared()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    write_all(source / "a.txt", "uno");
    write_all(source / "sub" / "b.txt", std::string(70000, 'b'));
    settle();
    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    QCOMPARE(run_at(2, {source}, destination).last, BackupEventKind::finished);
    // Without this sharing the removal below would not touch the files of the second snapshot, and
    // the test would show nothing.
    QVERIFY(shared(snapshot_at(destination, 1) / "origen" / "a.txt",
                   snapshot_at(destination, 2) / "origen" / "a.txt"));

    {
        // The block ends the lock and the catalogue before the next run starts. The lock is taken
        // before the catalogue is read, so what is read cannot be changed by another holder before
        // the removal, which asks for the lock as proof.
        SnapshotCatalogue catalogue;
        QCOMPARE(catalogue.open(destination, false), 0);
        int error = 0;
        const DestinationLock lock = catalogue.lock(LockMode::exclusive, {}, error);
        QVERIFY(lock.held());
        catalogue.read();
        QVERIFY(catalogue.remove(snapshot_at(destination, 1).filename().string(), lock).removed());
    }

    write_all(source / "c.txt", "nuevo");
    settle();
    QCOMPARE(run_at(3, {source}, destination).last, BackupEventKind::finished);
    const fs::path second = snapshot_at(destination, 2) / "origen";
    const fs::path third = snapshot_at(destination, 3) / "origen";
    QCOMPARE(differences(source, third, true), QStringList());
    // Both files lost a name with the first snapshot, which moved their change time, though not
    // their contents.
    QVERIFY(shared(second / "a.txt", third / "a.txt"));
    QVERIFY(shared(second / "sub" / "b.txt", third / "sub" / "b.txt"));
}

void TestIncremental::an_index_never_leads_out_of_its_snapshot_data()
{
    QTest::addColumn<QString>("held_in");
    QTest::addColumn<bool>("taken");
    // The one row where the file is taken. It shows that the index written by hand is accepted and
    // used, so the refusals in the other rows come from the path and not from a badly made index.
    QTest::newRow("the source's own folder in the snapshot") << "origen" << true;
    QTest::newRow("an absolute path") << "%1/fuera" << false;
    // From root/destino/backup_... two steps up lead to the root, and so to root/fuera. The next
    // row needs three because it first goes down into "origen".
    QTest::newRow("a path up and out") << "../../fuera" << false;
    QTest::newRow("a path down, then up and out") << "origen/../../../fuera" << false;
    QTest::newRow("a link in the snapshot to a folder outside it") << "enlace" << false;
}

// An index of the user's own that names the folder holding the source as a path out of its snapshot, with
// records that fit the files there: nothing is taken from outside the snapshot.
void TestIncremental::an_index_never_leads_out_of_its_snapshot()
{
    QFETCH(QString, held_in);
    QFETCH(bool, taken);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    write_all(source / "a.txt", "uno");
    // As long as "uno" but with other bytes, so taking this file by mistake would show in the
    // contents.
    write_all(root / "fuera" / "a.txt", "dos");
    settle();
    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    const fs::path first = snapshot_at(destination, 1);
    fs::create_directory_symlink(root / "fuera", first / "enlace");
    // The absolute row alone holds "%1"; the other texts come through unchanged.
    const fs::path held = held_in.arg(QString::fromStdString(root.string())).toStdString();
    // The record describes the file its path leads to, so all its figures fit and the path is the
    // one thing left to object to.
    const fs::path copy = taken ? first / "origen" / "a.txt" : root / "fuera" / "a.txt";
    // Builds from stat() the state the engine compares. Times become nanoseconds: 2 s and 5 ns
    // give 2000000005. The seconds are widened to 64 bits before the multiplication, which would
    // overflow 32.
    const auto state = [](const fs::path& path) {
        struct stat st;
        stat(path.c_str(), &st);
        native::FileState state;
        state.device = st.st_dev;
        state.inode = st.st_ino;
        state.size = static_cast<std::uint64_t>(st.st_size);
        state.modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        state.changed_ns = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
        state.mode = st.st_mode & 07777;
        return state;
    };
    {
        int error = 0;
        const native::Folder indexes = native::open_destination(own_index_folder(destination), error);
        QVERIFY(indexes);
        IndexWriter index;
        // Named like the first snapshot, so it takes the place of the index the first run wrote
        // there.
        QVERIFY(index.open(indexes, first.filename().c_str()));
        index.add_source(source_key(source), held);
        index.begin_folder(folder_key(0, ""));
        // Filed under the source and folder named just before, so these calls have to keep their
        // order, with finish() last.
        index.add("a.txt", FileRecord::of(state(source / "a.txt"), state(copy)));
        QVERIFY(index.finish());
    }

    QCOMPARE(run_at(2, {source}, destination).last, BackupEventKind::finished);
    const fs::path second = snapshot_at(destination, 2) / "origen";
    QCOMPARE(read_all(second / "a.txt"), std::string("uno"));
    QCOMPARE(shared(copy, second / "a.txt"), taken);
    // Nor may the run write to the file outside.
    QCOMPARE(read_all(root / "fuera" / "a.txt"), std::string("dos"));
}

void TestIncremental::the_index_of_a_deleted_snapshot_goes_with_it_data()
{
    // `entry` picks what is planted before the third run, and `removed` says whether that run must
    // clear it away.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("removed");
    QTest::newRow("the index of a snapshot deleted by hand") << "deleted" << true;
    QTest::newRow("an index under way of a snapshot that is gone") << "under way" << true;
    QTest::newRow("the user's index where earlier versions kept it") << "earlier" << true;
    QTest::newRow("the index of a snapshot still there") << "kept" << false;
    QTest::newRow("a link named like the index of a snapshot that is gone") << "link" << false;
    QTest::newRow("a folder named like the index of a snapshot that is gone") << "folder" << false;
}

// After a run, what the user's folder of indexes holds for snapshots that are gone is removed; only
// regular files of the user's, and nothing through a link.
void TestIncremental::the_index_of_a_deleted_snapshot_goes_with_it()
{
    QFETCH(QString, entry);
    QFETCH(bool, removed);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    QVERIFY(write_all(source / "a.txt", "a"));
    settle();
    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    QCOMPARE(run_at(2, {source}, destination).last, BackupEventKind::finished);
    const fs::path own = own_index_folder(destination);
    // Has the form of a snapshot's name, but no snapshot of that date was ever made here.
    const fs::path gone = "backup_20200101_000000";
    const fs::path outside = root / "fuera" / "nota.txt";
    QVERIFY(write_all(outside, "nota"));
    fs::path planted;
    if (entry == "deleted") {
        // Deleting the folder directly, without the catalogue, leaves its index behind.
        planted = own / snapshot_at(destination, 1).filename();
        QVERIFY(fs::is_regular_file(planted));
        fs::remove_all(snapshot_at(destination, 1));
    } else if (entry == "under way") {
        planted = own / "backup_20200101_000000.tmp";
        QVERIFY(write_all(planted, "VORNIDX2"));
    } else if (entry == "earlier") {
        planted = destination / index_folder_name / gone;
        QVERIFY(write_all(planted, "VORNIDX1"));
    } else if (entry == "kept") {
        planted = own / snapshot_at(destination, 1).filename();
    } else if (entry == "link") {
        planted = own / gone;
        // Its name alone would mark it for removal; being a link, it has to stay, and so does the
        // note it points to.
        fs::create_symlink(outside, planted);
    } else {
        planted = own / gone;
        // The inner folder makes it non-empty, so a clean-up that went into folders would have
        // something to lose.
        fs::create_directories(planted / "dentro");
    }

    QCOMPARE(run_at(3, {source}, destination).last, BackupEventKind::finished);
    // symlink_status looks at the entry itself; a plain exists() would follow the link and answer
    // for its target.
    QCOMPARE(fs::exists(fs::symlink_status(planted)), !removed);
    QCOMPARE(read_all(outside), std::string("nota"));
    // The clean-up must spare the index the same run has just written.
    QVERIFY(fs::is_regular_file(own / snapshot_at(destination, 3).filename()));
}

QTEST_GUILESS_MAIN(TestIncremental)
#include "test_incremental.moc"
