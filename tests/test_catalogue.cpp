// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/snapshot.h"
#include "engine/snapshot_folders.h"
#include "tests/support/clock_fields.h"
#include "tests/support/files.h"
#include "tests/support/small_file_system.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The user that root's tests act as where permission bits must count.
constexpr uid_t other_user = 65534;

// Looks at the path itself without following it, so a link whose target is gone still stands.
// Following it would report a dangling link as absent, and the checks that a link was left alone
// would fail.
bool stands(const fs::path& path)
{
    return fs::exists(fs::symlink_status(path));
}

// Where the index of the snapshot `name` stands for `user`: in the user's own folder of indexes.
fs::path index_path(const fs::path& destination, const std::string& name, uid_t user = geteuid())
{
    // The user's folder is named by the decimal user ID: for user 65534 the index of a snapshot
    // lies under "65534" inside the folder of indexes. The default user is worked out at each
    // call.
    return destination / index_folder_name / std::to_string(user) / name;
}

// A snapshot folder with a file in it, unfinished or not, with an index beside it for `user` or not.
fs::path make_snapshot(const fs::path& destination, const std::string& name, bool unfinished = false,
                       bool indexed = false, uid_t user = geteuid())
{
    // Nothing here makes the folders on the way, so write_all has to. Every snapshot made has at
    // least this one file, which later checks look for to see whether a removal or a refusal
    // touched it.
    write_all(destination / name / "origen" / "a.txt", "a");
    if (unfinished)
        write_all(destination / name / unfinished_marker, "Esta copia no ha terminado.\n");
    // A plain word, not a real index. It is enough for the tests that ask whether a snapshot is
    // indexed, since they expect an index file merely to stand in the right place.
    if (indexed)
        write_all(index_path(destination, name, user), "indice");
    return destination / name;
}

// Opens and reads in one step; when opening fails, the reading is skipped and the catalogue comes
// back unread. Reading is more than looking: the tests further down count on it to clear what the
// user's own interrupted removals and starts left behind, so calling this can change the
// destination.
SnapshotCatalogue read_catalogue(const fs::path& destination)
{
    SnapshotCatalogue catalogue;
    if (catalogue.open(destination, false) == 0)
        catalogue.read();
    return catalogue;
}

// Keeps the catalogue's order, so comparing the result with a list checks the sorting as well as
// the names.
std::vector<std::string> names_of(const SnapshotCatalogue& catalogue)
{
    std::vector<std::string> names;
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots())
        names.push_back(snapshot.name);
    return names;
}

// The pointer leads into the catalogue's own list, so the catalogue must outlive it and must not
// be changed meanwhile. A name that is not listed gives null, which callers check before use.
const CataloguedSnapshot* find(const SnapshotCatalogue& catalogue, const std::string& name)
{
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots())
        if (snapshot.name == name)
            return &snapshot;
    return nullptr;
}

// Runs `work` on a thread whose file-system identity is `user`'s (for root; others stay themselves).
template <class Work> void as_user(uid_t user, Work work)
{
    // On Linux the file-system user belongs to the single thread, so the change ends with it and
    // the main thread stays root to prepare and check. Joining at once is what lets `work` use the
    // caller's local variables by reference.
    std::jthread([&] {
        // For root, moving this ID away from 0 also takes away the capabilities that pass over
        // permission bits, which is what makes a mode such as 0400 count. Only the user changes:
        // the thread keeps its groups, and geteuid() still answers 0.
        if (geteuid() == 0)
            setfsuid(user);
        // A failed QVERIFY only returns from the function it stands in, so the tests carry their
        // results out of `work` in captured variables and check them after the join.
        work();
    }).join();
}

// The test's folder, open to others so that another user's thread can reach what it is given.
class TestFolder
{
public:
    // QTemporaryDir makes its folder with access for its owner alone; without this change another
    // user could not even pass through it to the destination inside.
    TestFolder() : root(temporary.path().toStdString()) { ::chmod(root.c_str(), 0755); }
    ~TestFolder()
    {
        // Read-only folders left by a test must not keep the folder from going.
        std::error_code error;
        // Each folder is opened up when the iterator reaches it, which is before the next
        // increment goes down into it, so nested read-only folders are handled in one pass. Links
        // are skipped because chmod follows them and would change something outside. Errors end
        // the loop instead of throwing, as a destructor must not.
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error))
                ::chmod(it->path().c_str(), 0755);
    }
    // To be checked first in each test: `root` is taken from the path whether or not the folder
    // could be made.
    bool valid() const { return temporary.isValid(); }

    // Must stay declared before `root`, which is built from its path. Being a member, it is
    // destroyed after the destructor's body, so the folders are writable again by the time it
    // removes the tree.
    QTemporaryDir temporary;
    const fs::path root;
};

// Runs a backup to its end and returns the kinds of its events in the order they came. A run that
// completes has `finished` last, which is what callers look at; a stopped run may give no events
// at all, and back() must not be called on an empty list.
std::vector<BackupEventKind> run_into(const fs::path& source, const fs::path& destination,
                                      std::stop_token stop = {})
{
    std::vector<BackupEventKind> events;
    run_backup(
        BackupOptions{{source}, destination, 1},
        [&](const BackupEvent& event) {
            // Only the kind is kept, and the answer is always true, so the callback never asks the
            // run to end; stopping is left to the token.
            events.push_back(event.kind);
            return true;
        },
        std::move(stop));
    return events;
}

} // namespace

// Lets the refusal be the type of a test data column, for addColumn and QFETCH. It has to stand
// outside the unnamed namespace and before its first use as a column.
Q_DECLARE_METATYPE(RemovalRefusal)

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row, failed ones included, so a
    // clock fixed by one test never reaches the next.
    void cleanup() { set_fixed_clock(std::nullopt); }

    // The snapshots newest first, each with its state, time, owner and index; what is no snapshot folder
    // of its own (a link, a file, another name) is not one.
    void lists_the_snapshots_newest_first()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        make_snapshot(destination, "backup_20240101_000000");
        // Unfinished and indexed at once, so that the index alone can be seen not to make a base.
        make_snapshot(destination, "backup_20240301_120000", true, true);
        make_snapshot(destination, "backup_20240201_000000", false, true);
        // Month 13 and day 99: the name has the right shape but is no date. It must be listed all
        // the same, only without a time.
        make_snapshot(destination, "backup_20241399_000000");
        make_snapshot(destination, "backup_2024");
        make_snapshot(destination, "otra");
        // From here on come entries whose names fit and whose kinds do not: a regular file, then a
        // link to a folder that is itself a real snapshot.
        write_all(destination / "backup_20240401_000000", "un archivo");
        fs::create_directory_symlink("backup_20240101_000000", destination / "backup_20240501_000000");
        // A dangling link where the oldest snapshot's index would be. The folder it goes into
        // exists only because the indexed snapshots above were made first.
        fs::create_symlink(folder.root / "fuera", index_path(destination, "backup_20240101_000000"));

        const SnapshotCatalogue catalogue = read_catalogue(destination);
        QCOMPARE(catalogue.error(), 0);
        // Four of the eight entries made above. The impossible date still takes its place by its
        // name: as text, 20241399 is later than 20240301, so it comes first.
        const std::vector<std::string> expected = {"backup_20241399_000000", "backup_20240301_120000",
                                                   "backup_20240201_000000", "backup_20240101_000000"};
        QVERIFY(names_of(catalogue) == expected);
        const CataloguedSnapshot& unfinished = catalogue.snapshots()[1];
        QCOMPARE(unfinished.state, SnapshotState::unfinished);
        QVERIFY(unfinished.time.has_value());
        // The fields are those of std::tm: years count from 1900, so 2024 is 124, and months from
        // 0, so March is 2.
        QCOMPARE(unfinished.time->tm_year, 124);
        QCOMPARE(unfinished.time->tm_mon, 2);
        QCOMPARE(unfinished.time->tm_mday, 1);
        QCOMPARE(unfinished.time->tm_hour, 12);
        QVERIFY(unfinished.indexed);
        QVERIFY(!unfinished.can_be_base());
        QVERIFY(!catalogue.snapshots()[0].time.has_value());
        for (const CataloguedSnapshot& snapshot : catalogue.snapshots()) {
            QCOMPARE(snapshot.owner, std::uint32_t(geteuid()));
            QVERIFY(snapshot.own);
            // Only the one complete snapshot with an index of its own, not a link's, can be a base.
            QCOMPARE(snapshot.can_be_base(), snapshot.name == "backup_20240201_000000");
        }
        QCOMPARE(catalogue.snapshots()[3].state, SnapshotState::complete);
        QVERIFY(!catalogue.snapshots()[3].indexed);
        // One folder ID for each listed snapshot and none for the file, the link or the other
        // names.
        QCOMPARE(catalogue.folder_ids().size(), expected.size());
    }

    void the_state_is_unknown_when_it_cannot_be_read_data()
    {
        // The mode given to the snapshot's folder. With 0400 its entries can be named but not
        // looked at, since that takes the search bit; with 0 the folder cannot even be opened.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("unfinished");
        QTest::newRow("a folder that cannot be opened") << 0 << false;
        QTest::newRow("a folder whose marker cannot be looked at") << 0400 << false;
        QTest::newRow("the same, unfinished") << 0400 << true;
    }

    // What cannot be read is never taken for complete.
    void the_state_is_unknown_when_it_cannot_be_read()
    {
        QFETCH(int, mode);
        QFETCH(bool, unfinished);
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const fs::path snapshot = make_snapshot(destination, "backup_20240101_000000", unfinished);
        // Root passes over permission bits, so under root the folders go to another user and the
        // reading is done as that user.
        const uid_t user = geteuid() == 0 ? other_user : geteuid();
        for (const fs::path& path : {destination, snapshot})
            QVERIFY(::chown(path.c_str(), user, user) == 0);
        // Comes after the snapshot has been filled and handed over, since a mode without write and
        // search would keep an ordinary user from putting anything more into it.
        QVERIFY(::chmod(snapshot.c_str(), static_cast<mode_t>(mode)) == 0);

        std::vector<SnapshotState> states;
        // Starts as the answer that would be wrong, so the check fails if the thread never sets
        // it.
        SnapshotState by_path = SnapshotState::complete;
        as_user(user, [&] {
            const SnapshotCatalogue catalogue = read_catalogue(destination);
            for (const CataloguedSnapshot& each : catalogue.snapshots())
                states.push_back(each.state);
            // The state is asked for in both ways, through the catalogue and directly by path, and
            // the two must agree.
            by_path = snapshot_state(snapshot);
        });
        QCOMPARE(states.size(), std::size_t(1));
        QCOMPARE(states[0], SnapshotState::unknown);
        QCOMPARE(by_path, SnapshotState::unknown);
        // With the folder readable again the true state comes out, which shows that "unknown" came
        // from the permissions and not from the contents.
        QVERIFY(::chmod(snapshot.c_str(), 0755) == 0);
        QCOMPARE(snapshot_state(snapshot), unfinished ? SnapshotState::unfinished : SnapshotState::complete);
    }

    // Another user's snapshot is listed with its owner, and is never a base.
    void tells_the_owner()
    {
        if (geteuid() != 0)
            QSKIP("Giving a folder to another user needs root");
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        make_snapshot(destination, "backup_20240101_000000", false, true);
        const fs::path theirs = make_snapshot(destination, "backup_20240202_000000", false, true);
        // Only the snapshot's top folder changes hands, so the owner must be read from that
        // folder. The index in root's own folder stays, so a missing index cannot be the reason
        // why this snapshot is no base.
        QVERIFY(::chown(theirs.c_str(), other_user, other_user) == 0);

        const SnapshotCatalogue catalogue = read_catalogue(destination);
        const CataloguedSnapshot* other = find(catalogue, "backup_20240202_000000");
        const CataloguedSnapshot* own = find(catalogue, "backup_20240101_000000");
        QVERIFY(other && own);
        QCOMPARE(other->owner, std::uint32_t(other_user));
        QVERIFY(!other->own);
        QVERIFY(!other->can_be_base());
        QCOMPARE(own->owner, std::uint32_t(0));
        QVERIFY(own->can_be_base());
    }

    void only_the_users_own_folder_of_indexes_is_read_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("indexed");
        QTest::newRow("the user's own folder") << "own" << true;
        QTest::newRow("where earlier versions kept every user's indexes") << "earlier" << false;
        QTest::newRow("the user's folder, open to others' writing") << "writable" << false;
        QTest::newRow("a folder of another user's under the user's name") << "theirs" << false;
        QTest::newRow("a link in place of the user's folder") << "link" << false;
    }

    // A snapshot's index is read only from the running user's own folder of indexes, which only that user
    // writes into and which is no link.
    void only_the_users_own_folder_of_indexes_is_read()
    {
        QFETCH(QString, where);
        QFETCH(bool, indexed);
        if (where == "theirs" && geteuid() != 0)
            QSKIP("Giving a folder to another user needs root");
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const std::string name = "backup_20240101_000000";
        make_snapshot(destination, name);
        const fs::path own = own_index_folder(destination);
        // Every row puts an index of the right name somewhere. Only its place, or the owner, mode
        // or kind of the folder around it, decides whether it counts.
        if (where == "earlier") {
            write_all(destination / index_folder_name / name, "indice");
        } else if (where == "link") {
            write_all(folder.root / "otra" / name, "indice");
            // No index was made for the snapshot, so the folder above the user's own must be
            // created before the link can take its place.
            fs::create_directories(own.parent_path());
            fs::create_directory_symlink(folder.root / "otra", own);
        } else {
            write_all(own / name, "indice");
            if (where == "writable")
                QVERIFY(::chmod(own.c_str(), 0777) == 0);
            // Only the folder is given away; the index inside still belongs to the running user,
            // so it is the folder's owner that must be judged.
            if (where == "theirs")
                QVERIFY(::chown(own.c_str(), other_user, other_user) == 0);
        }
        const SnapshotCatalogue catalogue = read_catalogue(destination);
        QCOMPARE(catalogue.snapshots().size(), std::size_t(1));
        QCOMPARE(catalogue.snapshots()[0].indexed, indexed);
        // The snapshot is complete and the user's own in every row, so whether it can be a base
        // hangs on the index alone.
        QCOMPARE(catalogue.snapshots()[0].can_be_base(), indexed);
    }

    // A link planted as the folder of the indexes is never followed: a run neither writes its index there
    // nor removes what lies behind it, and the catalogue finds no index there.
    void the_folder_of_the_indexes_is_never_followed()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const fs::path elsewhere = folder.root / "otro_lugar";
        write_all(folder.root / "origen" / "a.txt", "a");
        // Made without an index, which would have created a real folder at the place the link
        // needs.
        make_snapshot(destination, "backup_20240101_000000");
        write_all(elsewhere / "backup_20240101_000000", "el índice de otro");
        // An index without a snapshot is what the clearing after a finished run looks for, so this
        // file would disappear if the run followed the link.
        write_all(elsewhere / "backup_20200101_000000", "sin copia");
        fs::create_directory_symlink(elsewhere, destination / index_folder_name);

        QVERIFY(!read_catalogue(destination).snapshots()[0].indexed);
        // The clock is not fixed here. Whatever name the new snapshot gets, an index written
        // through the link would show as a third name in the list below.
        const std::vector<BackupEventKind> events = run_into(folder.root / "origen", destination);
        QCOMPARE(events.back(), BackupEventKind::finished);
        QVERIFY(fs::is_symlink(destination / index_folder_name));
        std::vector<std::string> behind;
        for (const fs::directory_entry& entry : fs::directory_iterator(elsewhere))
            behind.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no set order, so they are sorted before being
        // compared.
        std::sort(behind.begin(), behind.end());
        // The inner parentheses keep the commas of the braced list from being read as separate
        // arguments of the macro.
        QVERIFY(behind == (std::vector<std::string>{"backup_20200101_000000", "backup_20240101_000000"}));
        QCOMPARE(read_all(elsewhere / "backup_20200101_000000"), std::string("sin copia"));
    }

    // After a finished run, only the running user's regular index files of snapshots that are gone go.
    void a_finished_run_removes_the_indexes_of_snapshots_gone()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        // Two levels of one tree: `indexes` is the running user's folder, `earlier` the folder
        // above it.
        const fs::path indexes = own_index_folder(destination);
        const fs::path earlier = destination / index_folder_name;
        write_all(folder.root / "origen" / "a.txt", "a");
        make_snapshot(destination, "backup_20240101_000000", false, true);
        // Where earlier versions kept the indexes: the same rule.
        write_all(earlier / "backup_20200101_000005", "huérfano de antes");
        write_all(earlier / "backup_20240101_000000", "índice de antes");
        // From here on, names of snapshots that do not exist. The first two must go, the
        // half-written ".tmp" included; the others differ in name, kind or owner and must stay.
        write_all(indexes / "backup_20200101_000000", "huérfano");
        write_all(indexes / "backup_20200101_000001.tmp", "huérfano a medias");
        write_all(indexes / "notas.txt", "no es un índice");
        fs::create_directory(indexes / "backup_20200101_000002");
        write_all(folder.root / "fuera.txt", "fuera");
        fs::create_symlink(folder.root / "fuera.txt", indexes / "backup_20200101_000003");
        const bool other_owner = geteuid() == 0;
        if (other_owner) {
            write_all(indexes / "backup_20200101_000004", "de otro");
            QVERIFY(::chown((indexes / "backup_20200101_000004").c_str(), other_user, other_user) == 0);
        }

        // Gives the run's snapshot a known name, backup_20240506_070809, whose fresh index is
        // looked for below.
        fix_the_clock();
        QCOMPARE(run_into(folder.root / "origen", destination).back(), BackupEventKind::finished);
        QVERIFY(!stands(indexes / "backup_20200101_000000"));
        QVERIFY(!stands(indexes / "backup_20200101_000001.tmp"));
        QVERIFY(stands(indexes / "backup_20240101_000000"));
        QVERIFY(stands(indexes / "backup_20240506_070809"));
        QVERIFY(stands(indexes / "notas.txt"));
        QVERIFY(fs::is_directory(indexes / "backup_20200101_000002"));
        QVERIFY(fs::is_symlink(indexes / "backup_20200101_000003"));
        QCOMPARE(read_all(folder.root / "fuera.txt"), std::string("fuera"));
        // Without root this file was never written, so it must be absent; with root it was written
        // and given away, so it must still be there.
        QCOMPARE(stands(indexes / "backup_20200101_000004"), other_owner);
        QVERIFY(!stands(earlier / "backup_20200101_000005"));
        QVERIFY(stands(earlier / "backup_20240101_000000"));
    }

    // Runs and restores share the lock; a removal holds it alone.
    void the_lock_is_shared_or_held_alone()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        fs::create_directories(destination);
        // Two catalogues opened separately on one destination stand for two programs that compete
        // for its lock.
        SnapshotCatalogue one;
        SnapshotCatalogue two;
        QCOMPARE(one.open(destination, false), 0);
        QCOMPARE(two.open(destination, false), 0);
        int error = 0;
        {
            // Both shared locks live only inside this block; they must be released before the
            // exclusive lock is tried after it.
            const DestinationLock first = one.try_lock(LockMode::shared, error);
            QVERIFY(first.held());
            const DestinationLock second = two.try_lock(LockMode::shared, error);
            QVERIFY(second.held());
            const DestinationLock alone = two.try_lock(LockMode::exclusive, error);
            QVERIFY(!alone.held());
            // Tells a lock that somebody else holds from a real failure to lock.
            QVERIFY(native::is_busy(error));
        }
        const DestinationLock alone = one.try_lock(LockMode::exclusive, error);
        QVERIFY(alone.held());
        QCOMPARE(alone.mode(), LockMode::exclusive);
        const DestinationLock shared = two.try_lock(LockMode::shared, error);
        QVERIFY(!shared.held());
        QVERIFY(native::is_busy(error));
        // Nothing of the lock is left in the destination.
        QVERIFY(fs::is_empty(destination));
    }

    // While a removal holds the lock, a run that made its folder goes no further; a stop still ends it.
    void a_run_waits_while_a_removal_holds_the_lock()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        write_all(folder.root / "origen" / "a.txt", "a");
        fs::create_directories(destination);
        SnapshotCatalogue removal;
        QCOMPARE(removal.open(destination, false), 0);
        int error = 0;
        // Kept in an optional so that it can be released in the middle of the test, while the
        // catalogue stays open.
        std::optional<DestinationLock> alone = removal.try_lock(LockMode::exclusive, error);
        QVERIFY(alone->held());

        fix_the_clock();
        // The events are added on the run's thread and looked at from this one while that thread
        // is still going.
        std::mutex mutex;
        std::vector<BackupEventKind> events;
        std::stop_source stop;
        std::jthread run([&] {
            run_backup(
                BackupOptions{{folder.root / "origen"}, destination, 1},
                [&](const BackupEvent& event) {
                    const std::lock_guard lock(mutex);
                    events.push_back(event.kind);
                    return true;
                },
                stop.get_token());
        });
        const fs::path marker = destination / "backup_20240506_070809" / unfinished_marker;
        // Waits, for up to a minute, until the run has made its folder; only then does an empty
        // list of events mean that the run is held back and not merely slow to start.
        QTRY_VERIFY_WITH_TIMEOUT(stands(marker), 60000);
        // The folder and its marker come before the lock; the count comes after it.
        {
            // The mutex is held for this check alone. Held across the join, it would block the run
            // if it had an event to report.
            const std::lock_guard lock(mutex);
            QVERIFY(events.empty());
        }
        // The exclusive lock is still held here, so the run has to notice the stop while it waits.
        // After the join the events can be read without the mutex.
        stop.request_stop();
        run.join();
        QVERIFY(events.empty());
        QVERIFY(read_all(marker).find("la copia se detuvo antes de terminar.") != std::string::npos);

        // With the lock released, a run can finish, although the clock still stands at the same
        // second and the stopped run's folder is still there.
        alone.reset();
        QCOMPARE(run_into(folder.root / "origen", destination).back(), BackupEventKind::finished);
    }

    // A snapshot goes whole with its index, read-only folders inside it too, and nothing of it is left.
    void removes_a_snapshot_with_its_index()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const uid_t user = geteuid() == 0 ? other_user : geteuid();
        const fs::path snapshot = make_snapshot(destination, "backup_20240101_000000", false, true, user);
        // Entries cannot be deleted from a folder without write permission, even by its owner, so
        // the removal has to change the modes at two nested levels before "b.txt" can go.
        write_all(snapshot / "origen" / "solo_lectura" / "dentro" / "b.txt", "b");
        QVERIFY(::chmod((snapshot / "origen" / "solo_lectura" / "dentro").c_str(), 0555) == 0);
        QVERIFY(::chmod((snapshot / "origen" / "solo_lectura").c_str(), 0500) == 0);
        make_snapshot(destination, "backup_20240202_000000", false, true, user);

        // Hands over everything below the test's folder, the indexes included, since the removal
        // runs as `user`. lchown acts on a link itself and not on its target.
        for (const auto& entry : fs::recursive_directory_iterator(folder.root))
            QVERIFY(::lchown(entry.path().c_str(), user, user) == 0);
        SnapshotRemoval removal;
        std::vector<std::string> left;
        as_user(user, [&] {
            SnapshotCatalogue catalogue = read_catalogue(destination);
            int error = 0;
            // The lock comes from the same catalogue that does the removal, and must be the
            // exclusive one: a shared lock is refused.
            const DestinationLock lock = catalogue.try_lock(LockMode::exclusive, error);
            removal = catalogue.remove("backup_20240101_000000", lock);
            // Taken without another reading, so the removal itself must have dropped the snapshot
            // from the list.
            left = names_of(catalogue);
        });
        QVERIFY2(removal.removed(), removal.failed_at.c_str());
        QVERIFY(left == std::vector<std::string>{"backup_20240202_000000"});
        std::vector<std::string> names;
        // The whole destination is listed, and not just the snapshot looked for, so that a
        // leftover under a hidden name would show too.
        for (const fs::directory_entry& entry : fs::directory_iterator(destination))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        QVERIFY(names == (std::vector<std::string>{".vornbackup_indices", "backup_20240202_000000"}));
        QVERIFY(!stands(index_path(destination, "backup_20240101_000000", user)));
        QVERIFY(stands(index_path(destination, "backup_20240202_000000", user)));
    }

    // A link inside the snapshot goes as a link: what it leads to stays.
    void a_link_inside_is_removed_as_a_link()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const fs::path snapshot = make_snapshot(destination, "backup_20240101_000000");
        write_all(folder.root / "fuera" / "importante.txt", "importante");
        // A link to a folder and a link to a file: a deletion that followed the first would empty
        // the folder outside.
        fs::create_directory_symlink(folder.root / "fuera", snapshot / "origen" / "carpeta");
        fs::create_symlink(folder.root / "fuera" / "importante.txt", snapshot / "origen" / "archivo");

        SnapshotCatalogue catalogue = read_catalogue(destination);
        int error = 0;
        const DestinationLock lock = catalogue.try_lock(LockMode::exclusive, error);
        QVERIFY(catalogue.remove("backup_20240101_000000", lock).removed());
        QVERIFY(!stands(snapshot));
        QCOMPARE(read_all(folder.root / "fuera" / "importante.txt"), std::string("importante"));
    }

    // A file system mounted inside the snapshot is left as it is, with the folders above it, and the
    // removal says so; what is left never looks like a snapshot, and a later reading finishes it.
    void a_mount_point_inside_is_left()
    {
        if (geteuid() != 0)
            QSKIP("Mounting a file system inside the snapshot needs root");
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const fs::path snapshot = make_snapshot(destination, "backup_20240101_000000");
        SmallFileSystem mounted(snapshot / "origen" / "montado", "1m");
        if (!mounted.mounted())
            QSKIP("Cannot mount a tmpfs here");
        // Written after mounting, so the file lies on the mounted file system and not in the
        // folder beneath it.
        write_all(snapshot / "origen" / "montado" / "ajeno.txt", "ajeno");
        // A removal first gives the snapshot this prefixed name, so an unfinished removal is not
        // listed as a snapshot.
        const fs::path hidden = destination / (std::string(removal_prefix) + "backup_20240101_000000");

        SnapshotCatalogue catalogue = read_catalogue(destination);
        int error = 0;
        std::optional<DestinationLock> lock = catalogue.try_lock(LockMode::exclusive, error);
        const SnapshotRemoval removal = catalogue.remove("backup_20240101_000000", *lock);
        // The mount travels with the renamed folder, so the helper must be told the new path or
        // its unmounting would look in the old place.
        if (stands(hidden))
            mounted.moved_to(hidden / "origen" / "montado");
        QVERIFY(!removal.removed());
        // Mount points are reported relative to the snapshot's folder.
        QVERIFY(removal.mount_points == std::vector<fs::path>{"origen/montado"});
        QCOMPARE(read_all(hidden / "origen" / "montado" / "ajeno.txt"), std::string("ajeno"));
        QVERIFY(!stands(snapshot));
        QVERIFY(!stands(hidden / "origen" / "a.txt"));
        // Left out of every walk while it stands.
        const SnapshotCatalogue later = read_catalogue(destination);
        // What is left is no snapshot, yet its folder ID is still given, so that walks can leave
        // it out.
        QVERIFY(later.snapshots().empty());
        QCOMPARE(later.folder_ids().size(), std::size_t(1));

        mounted.unmount();
        // By the last reading the mount is gone and the exclusive lock released, and that reading
        // alone finishes the removal: no second call to remove is made.
        lock.reset();
        QVERIFY(read_catalogue(destination).folder_ids().empty());
        QVERIFY(!stands(hidden));
    }

    void refuses_what_is_not_its_to_remove_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("name");
        QTest::addColumn<RemovalRefusal>("refused");
        QTest::newRow("a name that is not a snapshot's") << "folder"
                                                         << "otra" << RemovalRefusal::not_a_snapshot_name;
        // The name leads from the destination to a folder that really exists beside it, so a
        // removal that merely joined the paths would find something to delete.
        QTest::newRow("a name that leads out")
            << "folder"
            << "../backup_20240101_000000" << RemovalRefusal::not_a_snapshot_name;
        QTest::newRow("nothing of that name") << "none"
                                              << "backup_20240101_000000" << RemovalRefusal::missing;
        QTest::newRow("a link named like a snapshot")
            << "link"
            << "backup_20240101_000000" << RemovalRefusal::not_a_folder;
        QTest::newRow("a file named like a snapshot")
            << "file"
            << "backup_20240101_000000" << RemovalRefusal::not_a_folder;
        QTest::newRow("the lock shared, not held alone")
            << "shared"
            << "backup_20240101_000000" << RemovalRefusal::not_locked;
        QTest::newRow("another user's snapshot") << "other user"
                                                 << "backup_20240101_000000" << RemovalRefusal::not_own;
        QTest::newRow("a snapshot on another file system")
            << "mounted"
            << "backup_20240101_000000" << RemovalRefusal::other_device;
    }

    // Whatever is refused is left exactly as it was, and so is what a link there leads to.
    void refuses_what_is_not_its_to_remove()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, name);
        QFETCH(RemovalRefusal, refused);
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const fs::path target = destination / "backup_20240101_000000";
        fs::create_directories(destination);
        // The bait outside the destination: the row that leads out names it and the row with the
        // link points at it. Its file must be intact after every row.
        write_all(folder.root / "backup_20240101_000000" / "a.txt", "fuera");
        // Filled in one row only. Declared after `folder`, it is destroyed before the folder is.
        std::optional<SmallFileSystem> mounted;
        if (fixture == "folder" || fixture == "shared")
            make_snapshot(destination, fixture == "folder" ? "otra" : "backup_20240101_000000");
        else if (fixture == "link")
            fs::create_directory_symlink(folder.root / "backup_20240101_000000", target);
        else if (fixture == "file")
            write_all(target, "un archivo");
        if (fixture == "other user" || fixture == "mounted") {
            if (geteuid() != 0)
                QSKIP("Needs root");
            if (fixture == "mounted") {
                // Mounted at the snapshot's own path before the snapshot is filled, so that its
                // folder lies on another device than the destination.
                mounted.emplace(target, "1m");
                if (!mounted->mounted())
                    QSKIP("Cannot mount a tmpfs here");
            }
            make_snapshot(destination, "backup_20240101_000000");
            if (fixture == "other user")
                QVERIFY(::chown(target.c_str(), other_user, other_user) == 0);
        }

        SnapshotCatalogue catalogue = read_catalogue(destination);
        int error = 0;
        const DestinationLock lock =
            catalogue.try_lock(fixture == "shared" ? LockMode::shared : LockMode::exclusive, error);
        // A lock is held in every row, the shared one too, so the refusal there is about the
        // lock's mode and not about a lock that was never obtained.
        QVERIFY(lock.held());
        const SnapshotRemoval removal = catalogue.remove(name.toStdString(), lock);
        QCOMPARE(removal.refused, refused);
        QVERIFY(!removal.removed());
        QCOMPARE(read_all(folder.root / "backup_20240101_000000" / "a.txt"), std::string("fuera"));
        if (fixture == "folder")
            QCOMPARE(read_all(destination / "otra" / "origen" / "a.txt"), std::string("a"));
        if (fixture == "shared" || fixture == "other user" || fixture == "mounted")
            QCOMPARE(read_all(target / "origen" / "a.txt"), std::string("a"));
        if (fixture == "link")
            QVERIFY(fs::is_symlink(target));
        // No entry carries the removal's prefix, so each refusal came before anything was renamed,
        // or the name was put back.
        for (const fs::directory_entry& entry : fs::directory_iterator(destination))
            QVERIFY(!entry.path().filename().string().starts_with(removal_prefix));
    }

    // A removal cut short is finished by the next reading, when it is the running user's; another user's
    // is left, and kept out of walks.
    void a_removal_cut_short_is_finished()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        // Both hidden folders are built by hand, as a removal that was killed would leave them.
        const fs::path own = destination / (std::string(removal_prefix) + "backup_20240101_000000");
        const fs::path theirs = destination / (std::string(removal_prefix) + "backup_20240202_000000");
        write_all(own / "origen" / "sub" / "a.txt", "a");
        // The read-only folder still holds a file, so finishing the removal has to open it up
        // first.
        QVERIFY(::chmod((own / "origen" / "sub").c_str(), 0500) == 0);
        write_all(theirs / "origen" / "b.txt", "b");
        const bool other_owner = geteuid() == 0;
        if (other_owner)
            QVERIFY(::chown(theirs.c_str(), other_user, other_user) == 0);

        const SnapshotCatalogue catalogue = read_catalogue(destination);
        QVERIFY(catalogue.snapshots().empty());
        QVERIFY(!stands(own));
        // Without root this folder belongs to the running user as well and must go; with root it
        // was given away and must stay, which also makes the one folder ID expected below.
        QCOMPARE(stands(theirs), other_owner);
        QCOMPARE(catalogue.folder_ids().size(), std::size_t(other_owner ? 1 : 0));
    }

    // What a start left under its hidden name when it was killed is no snapshot and goes at the next
    // reading, when it is the running user's; another user's is left, and kept out of walks; a link named
    // like one is neither followed nor removed.
    void a_start_cut_short_is_cleared()
    {
        const TestFolder folder;
        QVERIFY(folder.valid());
        const fs::path destination = folder.root / "destino";
        const fs::path own = destination / (std::string(start_prefix) + "0123456789abcdef");
        const fs::path theirs = destination / (std::string(start_prefix) + "fedcba9876543210");
        // This link has the same prefix and length of name as the two folders, so only its being a
        // link sets it apart.
        const fs::path link = destination / (std::string(start_prefix) + "00000000000000aa");
        write_all(own / unfinished_marker, "Esta copia no ha terminado.\n");
        write_all(theirs / unfinished_marker, "Esta copia no ha terminado.\n");
        write_all(folder.root / "fuera" / "f.txt", "f");
        fs::create_directory_symlink(folder.root / "fuera", link);
        const bool other_owner = geteuid() == 0;
        if (other_owner)
            QVERIFY(::chown(theirs.c_str(), other_user, other_user) == 0);

        const SnapshotCatalogue catalogue = read_catalogue(destination);
        QVERIFY(catalogue.snapshots().empty());
        QVERIFY(!stands(own));
        QCOMPARE(stands(theirs), other_owner);
        // The link gives no folder ID; only the other user's folder does, when there is one.
        QCOMPARE(catalogue.folder_ids().size(), std::size_t(other_owner ? 1 : 0));
        QVERIFY(fs::is_symlink(link));
        QCOMPARE(read_all(folder.root / "fuera" / "f.txt"), std::string("f"));
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(destination))
            left.push_back(entry.path().filename().string());
        // The link stays in either case; under root the other user's folder stays beside it, which
        // makes two.
        QCOMPARE(left.size(), std::size_t(other_owner ? 2 : 1));
    }

private:
    // Local time 07:08:09 on 6 May 2024, which gives the name backup_20240506_070809 that the
    // tests spell out; the two must change together.
    static void fix_the_clock() { set_fixed_clock(local_time(2024, 5, 6, 7, 8, 9)); }
};

// Provides a main() that needs no display. The generated file included after it holds the
// meta-object code of the test class, which is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "test_catalogue.moc"
