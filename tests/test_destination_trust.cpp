// SPDX-License-Identifier: GPL-3.0-or-later
// What a run reads back from its destination is trusted only once it is the running user's own. A backup
// folder is shared with another local user, an account the test makes (root only) whose own processes
// plant what they can there; a start is killed outright. The account has a fixed name, so that a run of the
// test that was killed leaves nothing the next one does not remove.
#include "base/outcome_text.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/previous_snapshot.h"
#include "engine/snapshot.h"
#include "engine/snapshot_folders.h"
#include "engine/snapshot_index.h"
#include "plan/plan.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/small_file_system.h"
#include "tests/support/test_user.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Ran
{
    int exit_code = -1;
    QByteArray output;
    QByteArray error;
};

Ran run_process(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ran.error = program.toUtf8() + " did not finish";
        return ran;
    }
    ran.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.output = process.readAllStandardOutput();
    ran.error = process.readAllStandardError();
    return ran;
}

/// Another local user, made for the test and removed with it, whose own processes act in the destination.
class OtherUser
{
public:
    explicit OtherUser(const QString& name) : user_(name), uid(user_.uid()), gid(user_.gid()) {}

    bool made() const { return user_.made(); }

    /// Runs the shell's `script` as a process of this user's, with `arguments` as $1, $2...
    Ran act(const QString& script, const QStringList& arguments = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QStringList command =
            past_user_switch(environment, QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                                      QStringLiteral("sh")} +
                                              arguments);
        return run_process(QStringLiteral("setpriv"),
                           QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                       QStringLiteral("--regid=%1").arg(gid),
                                       QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                               command,
                           environment);
    }

private:
    TestUser user_;

public:
    const uid_t uid;
    const gid_t gid;
};

QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644)
{
    QVERIFY(write_all(path, bytes));
    QVERIFY(::chmod(path.c_str(), mode) == 0);
}

struct stat status_of(const fs::path& path)
{
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// The folder of `user`'s own indexes in the destination.
fs::path own_index_folder(const fs::path& destination, uid_t user)
{
    return destination / ".vornbackup_indices" / std::to_string(user);
}

// One run of the engine as `user` (root when 0), the clock fixed at 2024-05-06 07:08:`second`.
struct Outcome
{
    BackupEventKind last = BackupEventKind::failed;
    std::string text;
};

Outcome run_at(int second, const std::vector<fs::path>& sources, const fs::path& destination, uid_t user = 0,
               gid_t group = 0)
{
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = second;
    set_fixed_clock(when);
    Outcome outcome;
    // The run's threads take on the identity of the thread that starts it.
    std::jthread([&] {
        if (user != 0) {
            setfsgid(group);
            setfsuid(user);
        }
        run_backup({sources, destination, 1}, [&](const BackupEvent& event) {
            outcome.last = event.kind;
            if (event.kind == BackupEventKind::failed)
                outcome.text = failure_text(*event.failure).toStdString();
            return true;
        });
    }).join();
    return outcome;
}

fs::path snapshot_at(const fs::path& destination, int second)
{
    char name[64];
    std::snprintf(name, sizeof name, "backup_20240506_0708%02d", second);
    return destination / name;
}

// Files changed within the last second are not trusted as unchanged by the next run: the engine's clock is
// put past that second, instead of waiting for it.
void settle()
{
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::milliseconds(1100));
}

// Whether the file's data blocks are shared with another file's: a clone's extents are marked so.
bool has_shared_extents(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    alignas(fiemap) char buffer[sizeof(fiemap) + 8 * sizeof(fiemap_extent)]{};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 8;
    const bool mapped = ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    close(fd);
    for (unsigned i = 0; mapped && i < map->fm_mapped_extents; ++i)
        if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)
            return true;
    return false;
}

// Whether `b` came from `a` as a hard link or as a clone.
bool shared(const fs::path& a, const fs::path& b)
{
    const struct stat sa = status_of(a);
    const struct stat sb = status_of(b);
    return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) || has_shared_extents(b);
}

// What differs between the files of a source tree and its copy: names, bytes and owners (the copy's must
// be `owner`).
QStringList differences(const fs::path& source, const fs::path& copy, uid_t owner)
{
    QStringList found;
    std::set<fs::path> names;
    for (const fs::path& top : {source, copy})
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top))
            names.insert(entry.path().lexically_relative(top));
    for (const fs::path& name : names) {
        const struct stat from = status_of(source / name);
        const struct stat to = status_of(copy / name);
        if (from.st_mode == 0 || to.st_mode == 0)
            found << text(name) + ": only on one side";
        else if (to.st_uid != owner)
            found << text(name) + ": another owner's";
        else if (S_ISREG(from.st_mode) && read_all(source / name) != read_all(copy / name))
            found << text(name) + ": contents";
    }
    return found;
}

// The state of a file as a snapshot's index keeps it.
native::FileState state_of(const fs::path& path)
{
    const struct stat st = status_of(path);
    native::FileState state;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.modified_ns = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    state.changed_ns = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    state.mode = st.st_mode & 07777;
    return state;
}

// The names and bytes of the files in `folder`, one per line.
QByteArray listing(const fs::path& folder)
{
    if (!fs::is_directory(fs::symlink_status(folder)))
        return "<no folder>";
    QStringList names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names << text(entry.path().filename()) +
                     (entry.is_regular_file()
                          ? QStringLiteral("=") + QString::fromStdString(read_all(entry.path()))
                          : QStringLiteral("/"));
    names.sort();
    return names.join(u'\n').toUtf8();
}

} // namespace

class TestDestinationTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("Needs root: it makes another user's account");
        other_.emplace(QStringLiteral("vorn-trust"));
        QVERIFY2(other_->made(), "useradd failed");
    }

    void init()
    {
        QVERIFY(folder_.emplace().isValid());
        root_ = folder_->path().toStdString();
        // Reached by the other user, as a shared disk's folder is.
        QVERIFY(::chmod(root_.c_str(), 0755) == 0);
    }

    void cleanup()
    {
        set_fixed_clock(std::nullopt);
        set_fixed_system_clock(std::nullopt);
        folder_.reset();
    }

    void a_copy_or_an_index_of_another_user_is_never_taken_data();
    void a_copy_or_an_index_of_another_user_is_never_taken();
    void a_link_planted_as_the_folder_of_the_indexes_is_never_followed();
    void a_link_of_another_user_is_kept_as_a_link_data();
    void a_link_of_another_user_is_kept_as_a_link();
    void the_indexes_are_readable_by_their_owner_only();
    void each_user_keeps_a_chain_of_their_own_data();
    void each_user_keeps_a_chain_of_their_own();
    void a_fifo_at_an_index_is_never_waited_on_data();
    void a_fifo_at_an_index_is_never_waited_on();
    void a_start_killed_outright_leaves_no_snapshot_data();
    void a_start_killed_outright_leaves_no_snapshot();

private:
    std::optional<OtherUser> other_;
    std::optional<QTemporaryDir> folder_;
    fs::path root_;
};

void TestDestinationTrust::a_copy_or_an_index_of_another_user_is_never_taken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("attack");
    for (const QString& kind : {QStringLiteral("ext4"), QStringLiteral("xfs")}) {
        const QByteArray where = kind == QStringLiteral("xfs") ? "XFS, clones: " : "ext4, hard links: ";
        QTest::newRow(where + "a copy replaced with a file of the other user's, size, time and bits alike")
            << kind << "copy";
        QTest::newRow(where + "the folder of the indexes made by the other user, an index of theirs in it")
            << kind << "index";
    }
}

// The destination is open to everyone; root's source has a drop folder open to everyone, whose copy in the
// snapshot is open to everyone too. Nothing the other user puts in the destination becomes part of root's
// next snapshot: its every file is root's, with the source's bytes.
void TestDestinationTrust::a_copy_or_an_index_of_another_user_is_never_taken()
{
    QFETCH(QString, kind);
    QFETCH(QString, attack);
    const SmallFileSystem disk(root_ / "disco", QStringLiteral("320M"), kind);
    if (!disk.mounted())
        QSKIP(
            qPrintable(QStringLiteral("Cannot mount ") + kind + QStringLiteral(" here: ") + disk.problem()));
    const fs::path destination = root_ / "disco" / "copias";
    fs::create_directories(destination);
    QVERIFY(::chmod(destination.c_str(), 0777) == 0);
    const fs::path source = root_ / "origen";
    write_file(source / "nota.txt", "nota de root");
    write_file(source / "buzon" / "carta.txt", "carta de root");
    QVERIFY(::chmod((source / "buzon").c_str(), 0777) == 0);
    // A private folder of root's on the destination's disk, named by the other user's index.
    const fs::path secret = root_ / "disco" / "secreto";
    write_file(secret / "buzon" / "carta.txt", "carta secreta");
    QVERIFY(::chmod(secret.c_str(), 0700) == 0);
    const fs::path indexes = destination / ".vornbackup_indices";
    if (attack == QStringLiteral("index"))
        QCOMPARE(other_->act(QStringLiteral("mkdir -m 0777 \"$1\""), {text(indexes)}).exit_code, 0);
    settle();

    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    const fs::path first = snapshot_at(destination, 1) / "origen";
    const fs::path planted = first / "buzon" / "carta.txt";
    if (attack == QStringLiteral("copy")) {
        const struct stat copy = status_of(planted);
        const QString time =
            QStringLiteral("@%1.%2").arg(copy.st_mtim.tv_sec).arg(copy.st_mtim.tv_nsec, 9, 10, QChar(u'0'));
        const Ran ran = other_->act(
            QStringLiteral("rm -f \"$1\" && printf %s 'carta de otro' > \"$1\" && chmod 0644 \"$1\" && "
                           "touch -m -d \"$2\" \"$1\""),
            {text(planted), time});
        QVERIFY2(ran.exit_code == 0, ran.error.constData());
        QCOMPARE(status_of(planted).st_uid, other_->uid);
        QCOMPARE(status_of(planted).st_size, copy.st_size);
    } else {
        // Root's index stands in a folder of root's own that nobody else reads, whoever made the one above.
        const fs::path own = own_index_folder(destination, 0);
        const struct stat folder = status_of(own);
        QVERIFY2(S_ISDIR(folder.st_mode), own.c_str());
        QCOMPARE(folder.st_uid, uid_t(0));
        QCOMPARE(folder.st_mode & 07777, mode_t(0700));
        const struct stat index = status_of(own / snapshot_at(destination, 1).filename());
        QVERIFY(S_ISREG(index.st_mode));
        QCOMPARE(index.st_mode & 07777, mode_t(0600));
        // An index of the other user's: root's source held in root's private folder, its file unchanged.
        const fs::path crafted = root_ / "indice";
        {
            fs::create_directories(crafted);
            int error = 0;
            const native::Folder folder_of_index = native::open_destination(crafted, error);
            QVERIFY(folder_of_index);
            IndexWriter writer;
            QVERIFY(writer.open(folder_of_index, "falso"));
            writer.add_source(source_key(source), secret);
            writer.begin_folder(folder_key(0, "buzon"));
            const native::FileState copy = state_of(secret / "buzon" / "carta.txt");
            writer.add("carta.txt",
                       FileRecord{state_of(source / "buzon" / "carta.txt"), copy.size, copy.modified_ns});
            QVERIFY(writer.finish());
            QVERIFY(::chmod((crafted / "falso").c_str(), 0644) == 0);
        }
        const Ran ran = other_->act(
            QStringLiteral("cd \"$1\" && { [ ! -d 0 ] || mv 0 viejo; } && rm -f backup_* && mkdir 0 && "
                           "cp \"$2\" \"0/$3\" && cp \"$2\" \"$3\""),
            {text(indexes), text(crafted / "falso"), text(snapshot_at(destination, 1).filename())});
        QVERIFY2(ran.exit_code == 0, ran.error.constData());
    }

    QCOMPARE(run_at(2, {source}, destination).last, BackupEventKind::finished);
    const fs::path second = snapshot_at(destination, 2) / "origen";
    QCOMPARE(differences(source, second, 0), QStringList());
    QCOMPARE(read_all(second / "buzon" / "carta.txt"), std::string("carta de root"));
    QVERIFY(!shared(planted, second / "buzon" / "carta.txt"));
    // What passed the checks is still shared; with no index of root's own, nothing is.
    QCOMPARE(shared(first / "nota.txt", second / "nota.txt"), attack == QStringLiteral("copy"));
}

// A link that the other user plants as the folder of the indexes, into a folder of root's own source,
// is never followed: that folder is copied whole into every snapshot, and nothing of it is removed or
// written to.
void TestDestinationTrust::a_link_planted_as_the_folder_of_the_indexes_is_never_followed()
{
    const fs::path destination = root_ / "copias";
    fs::create_directories(destination);
    QVERIFY(::chmod(destination.c_str(), 0777) == 0);
    const fs::path source = root_ / "origen";
    const fs::path data = source / "datos";
    write_file(source / "a.txt", "a");
    write_file(data / "notas.txt", "notas");
    // Named like indexes of snapshots that are gone, and like one under way.
    write_file(data / "backup_20200101_000000", "no es un índice");
    write_file(data / "backup_20240506_070803", "tampoco");
    write_file(data / "backup_20240506_070804.tmp", "ni este");
    const QByteArray before = listing(data);
    const fs::path indexes = destination / ".vornbackup_indices";
    QCOMPARE(other_->act(QStringLiteral("ln -s \"$1\" \"$2\""), {text(data), text(indexes)}).exit_code, 0);
    settle();

    for (const int second : {1, 2}) {
        QCOMPARE(run_at(second, {source}, destination).last, BackupEventKind::finished);
        QCOMPARE(listing(snapshot_at(destination, second) / "origen" / "datos"), before);
        QCOMPARE(listing(data), before);
    }
    QVERIFY(fs::is_symlink(fs::symlink_status(indexes)));
    QCOMPARE(fs::read_symlink(indexes), data);
}

void TestDestinationTrust::a_link_of_another_user_is_kept_as_a_link_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("followed");
    QTest::addColumn<bool>("readable");
    QTest::newRow("the other user's link to root's file behind a private folder")
        << "other"
        << "secret" << false << false;
    QTest::newRow("the other user's link to a file of theirs") << "other"
                                                               << "theirs" << false << true;
    QTest::newRow("the other user's link that leads nowhere") << "other"
                                                              << "nowhere" << false << false;
    QTest::newRow("root's own link in the other user's folder") << "root"
                                                                << "secret" << true << true;
}

// Root copies a folder of homes: a link there is followed only when it is root's own. Another user's link
// is kept as a link with the same target text, so the copy of their folder never holds what they could
// not read.
void TestDestinationTrust::a_link_of_another_user_is_kept_as_a_link()
{
    QFETCH(QString, owner);
    QFETCH(QString, target);
    QFETCH(bool, followed);
    QFETCH(bool, readable);
    const fs::path homes = root_ / "home";
    const fs::path theirs = homes / "otro";
    fs::create_directories(theirs);
    QVERIFY(::chown(theirs.c_str(), other_->uid, other_->gid) == 0);
    const fs::path secret = root_ / "privado" / "secreto.txt";
    write_file(secret, "el secreto de root");
    QVERIFY(::chmod(secret.parent_path().c_str(), 0700) == 0);
    fs::path points_to = secret;
    if (target == QStringLiteral("theirs")) {
        points_to = theirs / "propio.txt";
        QCOMPARE(other_->act(QStringLiteral("printf suyo > \"$1\""), {text(points_to)}).exit_code, 0);
    } else if (target == QStringLiteral("nowhere")) {
        points_to = root_ / "no" / "hay";
    }
    const fs::path link = theirs / "enlace";
    if (owner == QStringLiteral("other"))
        QCOMPARE(other_->act(QStringLiteral("ln -s \"$1\" \"$2\""), {text(points_to), text(link)}).exit_code,
                 0);
    else
        fs::create_symlink(points_to, link);
    const fs::path destination = root_ / "copias";

    QCOMPARE(run_at(1, {homes}, destination).last, BackupEventKind::finished);
    const fs::path copy = snapshot_at(destination, 1) / "home" / "otro" / "enlace";
    if (followed) {
        QVERIFY(fs::is_regular_file(fs::symlink_status(copy)));
        QCOMPARE(read_all(copy), read_all(points_to));
    } else {
        QVERIFY(fs::is_symlink(fs::symlink_status(copy)));
        QCOMPARE(fs::read_symlink(copy), points_to);
    }
    // What the other user reads through the snapshot is what they could read without it.
    const Ran ran = other_->act(QStringLiteral("cat \"$1\""), {text(copy)});
    QCOMPARE(ran.exit_code == 0, readable);
    if (target == QStringLiteral("secret") && !readable)
        QVERIFY(!ran.output.contains("secreto"));
}

// The indexes name the files below root's private folders: nobody else reads them, nor lists their folder.
void TestDestinationTrust::the_indexes_are_readable_by_their_owner_only()
{
    const fs::path destination = root_ / "copias";
    fs::create_directories(destination);
    QVERIFY(::chmod(destination.c_str(), 0777) == 0);
    const fs::path source = root_ / "origen";
    write_file(source / "privado" / "nombre revelador.txt", "x");
    QVERIFY(::chmod((source / "privado").c_str(), 0700) == 0);
    settle();

    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    const fs::path own = own_index_folder(destination, 0);
    const fs::path index = own / snapshot_at(destination, 1).filename();
    QCOMPARE(status_of(own).st_mode & 07777, mode_t(0700));
    QVERIFY(S_ISREG(status_of(index).st_mode));
    QCOMPARE(status_of(index).st_mode & 07777, mode_t(0600));
    // The folder above is open to each user who can write into the destination, for their own folder, and
    // none of them takes another's.
    QCOMPARE(status_of(own.parent_path()).st_mode & 07777, mode_t(01777));
    QVERIFY(other_->act(QStringLiteral("cat \"$1\""), {text(index)}).exit_code != 0);
    QVERIFY(other_->act(QStringLiteral("ls \"$1\""), {text(own)}).exit_code != 0);
    QVERIFY(other_->act(QStringLiteral("mv \"$1\" \"$1.otro\""), {text(own)}).exit_code != 0);
}

void TestDestinationTrust::each_user_keeps_a_chain_of_their_own_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("a new destination") << false;
    // Open to root only, with root's index of a snapshot in it.
    QTest::newRow("the folder of the indexes as an earlier version of root's made it") << true;
}

// Root and the other user copy into one destination: each next run shares with the user's own previous
// snapshot, never with the other's.
void TestDestinationTrust::each_user_keeps_a_chain_of_their_own()
{
    QFETCH(bool, earlier);
    const fs::path destination = root_ / "copias";
    fs::create_directories(destination);
    QVERIFY(::chmod(destination.c_str(), 01777) == 0);
    if (earlier) {
        write_file(destination / ".vornbackup_indices" / "backup_20240506_070800", "VORNIDX1", 0600);
        QVERIFY(::chmod((destination / ".vornbackup_indices").c_str(), 0700) == 0);
    }
    const fs::path mine = root_ / "mio";
    const fs::path theirs = root_ / "suyo";
    write_file(mine / "a.txt", "de root");
    write_file(theirs / "b.txt", "del otro");
    for (const fs::path& path : {theirs, theirs / "b.txt"})
        QVERIFY(::chown(path.c_str(), other_->uid, other_->gid) == 0);
    settle();

    QCOMPARE(run_at(1, {mine}, destination).last, BackupEventKind::finished);
    QCOMPARE(run_at(2, {theirs}, destination, other_->uid, other_->gid).last, BackupEventKind::finished);
    QCOMPARE(run_at(3, {mine}, destination).last, BackupEventKind::finished);
    QCOMPARE(run_at(4, {theirs}, destination, other_->uid, other_->gid).last, BackupEventKind::finished);
    QVERIFY(
        shared(snapshot_at(destination, 1) / "mio" / "a.txt", snapshot_at(destination, 3) / "mio" / "a.txt"));
    QVERIFY(shared(snapshot_at(destination, 2) / "suyo" / "b.txt",
                   snapshot_at(destination, 4) / "suyo" / "b.txt"));
    QCOMPARE(differences(theirs, snapshot_at(destination, 4) / "suyo", other_->uid), QStringList());
    for (const uid_t user : {uid_t(0), other_->uid}) {
        const struct stat folder = status_of(own_index_folder(destination, user));
        QVERIFY(S_ISDIR(folder.st_mode));
        QCOMPARE(folder.st_uid, user);
        QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    }
}

void TestDestinationTrust::a_fifo_at_an_index_is_never_waited_on_data()
{
    QTest::addColumn<int>("at");
    QTest::newRow("the newest snapshot's index") << 1;
    QTest::newRow("the index the run writes") << 2;
}

// A FIFO where an index is read or written never holds a run: the run copies in full.
void TestDestinationTrust::a_fifo_at_an_index_is_never_waited_on()
{
    QFETCH(int, at);
    const fs::path destination = root_ / "copias";
    const fs::path source = root_ / "origen";
    write_file(source / "a.txt", "a");
    settle();
    QCOMPARE(run_at(1, {source}, destination).last, BackupEventKind::finished);
    fs::path fifo = own_index_folder(destination, 0) / snapshot_at(destination, at).filename();
    // Where an earlier version kept the indexes, too.
    if (!fs::exists(fifo.parent_path()))
        fifo = destination / ".vornbackup_indices" / snapshot_at(destination, at).filename();
    fs::remove(fifo);
    QVERIFY(mkfifo(fifo.c_str(), 0600) == 0);

    std::atomic<bool> done = false;
    Outcome second;
    std::jthread run([&] {
        second = run_at(2, {source}, destination);
        done = true;
    });
    // A run that waits on the FIFO is let go, to fail the test rather than hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = !done;
    // A writer lets a reader that waits in its open go on.
    const int writer = waited ? open(fifo.c_str(), O_WRONLY | O_NONBLOCK) : -1;
    run.join();
    if (writer >= 0)
        close(writer);
    QVERIFY2(!waited, "the run waited on the FIFO");
    QCOMPARE(second.last, BackupEventKind::finished);
    QCOMPARE(read_all(snapshot_at(destination, 2) / "origen" / "a.txt"), std::string("a"));
}

void TestDestinationTrust::a_start_killed_outright_leaves_no_snapshot_data()
{
    QTest::addColumn<QString>("at");
    QTest::newRow("killed once its folder is made") << "folder";
    QTest::newRow("killed as its marker is written") << "marker";
}

// The program is killed at the very moment it opens what it has just made in the destination: nothing is
// left that reads as a snapshot without saying that it is unfinished, and the next run cleans up.
void TestDestinationTrust::a_start_killed_outright_leaves_no_snapshot()
{
    QFETCH(QString, at);
    const fs::path destination = root_ / "destino";
    // Room for the margin a run keeps free.
    const SmallFileSystem mounted(destination, QStringLiteral("128M"));
    QVERIFY(mounted.mounted());
    const fs::path source = root_ / "origen";
    write_file(source / "a.txt", "a");
    const QString home = text(root_ / "casa");
    QVERIFY(QDir().mkpath(home));
    BackupPlan plan;
    plan.folders_to_backup = {text(source)};
    plan.backup_destination = text(destination);
    plan.schedule = {.kind = ScheduleKind::daily, .time = QTime(9, 5)};
    QVERIFY(write_plan_file(home + QStringLiteral("/.vornbackup_config.json"), plan).ok());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/estado"));

    // Every open in the destination waits for the test's word: the program is held there, and killed.
    const int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (watch < 0)
        QSKIP(
            qPrintable(QStringLiteral("No fanotify here: ") + QString::fromLocal8Bit(std::strerror(errno))));
    if (fanotify_mark(watch, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                      destination.c_str()) != 0) {
        close(watch);
        QSKIP(qPrintable(QStringLiteral("No permission events here: ") +
                         QString::fromLocal8Bit(std::strerror(errno))));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VORN_PROGRAM), {QStringLiteral("--run-scheduled")});
    QVERIFY(program.waitForStarted());
    const pid_t pid = static_cast<pid_t>(program.processId());
    bool killed = false;
    QString seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t size = read(watch, buffer, sizeof buffer);
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = size; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            char name[64];
            char opened[4096] = {};
            std::snprintf(name, sizeof name, "/proc/self/fd/%d", event->fd);
            const ssize_t length = readlink(name, opened, sizeof opened - 1);
            const fs::path path(std::string(opened, length > 0 ? std::size_t(length) : 0));
            const bool moment = at == QStringLiteral("folder") ? path.parent_path() == destination
                                                               : path.filename() == unfinished_marker;
            if (event->pid == pid && moment && !killed) {
                seen = text(path);
                ::kill(pid, SIGKILL);
                killed = true;
            }
            const fanotify_response answer{event->fd, FAN_ALLOW};
            (void)!write(watch, &answer, sizeof answer);
            close(event->fd);
        }
    }
    close(watch);
    QVERIFY2(program.waitForFinished(30000), "the program did not end");
    QVERIFY2(killed, "the program never opened what it made in the destination");
    qInfo("killed at %s", qPrintable(seen));

    // Nothing reads as a complete snapshot.
    for (const fs::directory_entry& entry : fs::directory_iterator(destination))
        if (is_snapshot_name(entry.path().filename().string()))
            QCOMPARE(snapshot_state(entry.path()), SnapshotState::unfinished);
    // The next run finishes, and what the killed start left is gone. It keeps a record of its own: in the
    // first, the killed start holds the plan's due time, and a second start within three hours of it (at
    // 10:00 for the 09:05 copy) would rightly not copy again.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/estado2"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VORN_PROGRAM), {QStringLiteral("--run-scheduled")});
    QVERIFY(program.waitForFinished(60000));
    QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
    std::set<std::string> complete;
    std::set<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination)) {
        const std::string name = entry.path().filename().string();
        if (is_snapshot_name(name) && snapshot_state(entry.path()) == SnapshotState::complete)
            complete.insert(name);
        else if (name != index_folder_name)
            others.insert(name);
    }
    QCOMPARE(complete.size(), std::size_t(1));
    QVERIFY2(others.empty(), others.empty() ? "" : others.begin()->c_str());
}

QTEST_GUILESS_MAIN(TestDestinationTrust)
#include "test_destination_trust.moc"
