// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/outcome_text.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/snapshot.h"
#include "engine/snapshot_folders.h"
#include "engine/target_names.h"
#include "tests/support/clock_fields.h"
#include "tests/support/files.h"
#include "tests/support/held_file.h"
#include "tests/support/small_file_system.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The events of one run as they arrived, with the views copied.
struct Recorded
{
    // Decides which fields below carry something: `count` goes with counted, copied and finished,
    // `path` with copying and finished, `text` with failed.
    BackupEventKind kind;
    // The files found for counted, the running number from 1 for copied, the files copied for
    // finished. The first and the last differ when listed files go before they are copied: 41 and
    // 20 in one test below.
    std::uint64_t count;
    std::string name;
    fs::path path;
    // Empty for an event without a failure, so a test can print it whatever the event's kind.
    std::string text;
    // How many files kept changing while they were copied; the tests read it from the finished
    // event.
    std::uint64_t changing = 0;
};

using Answer = std::function<bool(const Recorded&)>;

// Runs one backup to its end on the calling thread and answers the events it sent. `answer` is
// asked after each event and its false tells the run that the receiver is gone; without one the
// receiver stays to the end. `threads` goes to the run as it is, 0 included.
std::vector<Recorded> run(const std::vector<fs::path>& sources, const fs::path& destination,
                          std::stop_token stop = {}, const Answer& answer = {}, unsigned threads = 0)
{
    // Filled from the callback without a lock, so it relies on the run sending its events one at a
    // time, whichever threads copy the files.
    std::vector<Recorded> events;
    // The marker of an unfinished snapshot gives the reason as the program's run path has it.
    const auto text_of = [](const Failure& failure) { return failure_text(failure).toStdString(); };
    run_backup(
        BackupOptions{sources, destination, threads, text_of},
        [&](const BackupEvent& event) {
            // `path` and `failure` are pointers that may be null: they become an empty path or
            // text. The failure is put into words here, while the event it belongs to is still at
            // hand.
            events.push_back({event.kind, event.count, std::string(event.name),
                              event.path ? *event.path : fs::path(),
                              event.failure ? text_of(*event.failure) : std::string(), event.changing});
            // The event is stored before it is answered, so the one that made the receiver refuse
            // is the last of the list. The stop tests depend on that.
            return answer ? answer(events.back()) : true;
        },
        std::move(stop));
    return events;
}

// The snapshot folder's name while the clock is fixed at 2024-05-06 07:08:09, and the next second's, which
// a run takes when that one is taken.
const char* const fixed_snapshot = "backup_20240506_070809";
const char* const next_snapshot = "backup_20240506_070810";
// The text file that marks a snapshot folder as unfinished. It lies beside the sources' folders,
// so a count of copied files has to leave it out.
const char* const marker = unfinished_marker;

// Holds for the whole process until the clock is set again; cleanup() frees it after each test
// row.
void fix_clock()
{
    set_fixed_clock(local_time(2024, 5, 6, 7, 8, 9));
}

// The same size and seed give the same bytes on each run, so a failure can be repeated. Each byte
// is the low eight bits of one draw.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// A path of a table row: relative to the test's folder, "%FF" standing for a byte that is not UTF-8.
fs::path row_path(const fs::path& root, const QString& relative)
{
    // The decoding is done on bytes because a QString cannot carry a lone 0xFF: "a/sub/roto%FF"
    // ends in that very byte, while "vacía" passes through as its UTF-8. A percent sign meant as
    // such would have to be written "%25".
    return root / QByteArray::fromPercentEncoding(relative.toUtf8()).toStdString();
}

// Leaves a socket file at `path`. bind() is what creates the file; false means that the path was
// too long or the system refused.
bool make_socket(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit with its closing null byte, hence ">=": of the 108 bytes Linux gives,
    // 107 are left for the name. This check also keeps the strcpy() below inside the array.
    if (path.native().size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the file: a bound socket's name stays until it is
    // unlinked.
    if (fd >= 0)
        close(fd);
    return bound;
}

// Builds a fixture from lines "kind|path|argument": d folder, f file with its contents, l link to the
// argument, p FIFO, s socket, c character device "major minor". Answers what could not be made.
QString build(const fs::path& root, const QStringList& lines)
{
    // Lines are taken in order and the first that cannot be made ends the work. Refusals of
    // mkfifo(), bind() and mknod() come back as text, for the caller to skip the row; the
    // std::filesystem calls are given no error_code and throw instead.
    for (const QString& line : lines) {
        // value() answers an empty string for a part that is not there, so "d|b" needs no
        // argument.
        const QStringList parts = line.split('|');
        const fs::path path = row_path(root, parts.value(1));
        const std::string argument = parts.value(2).toStdString();
        // Parents are made first, so a row names just its leaves: "d|a/x/y/z" is enough for four
        // folders.
        fs::create_directories(path.parent_path());
        const QString kind = parts.value(0);
        bool made = true;
        if (kind == "d") {
            fs::create_directories(path);
        } else if (kind == "f") {
            write_all(path, argument);
        } else if (kind == "l") {
            // create_symlink() fails on a name that exists, so what is there goes first; removing
            // nothing is no error.
            fs::remove(path);
            // The argument is the link's text, stored without being looked up. It may lead nowhere
            // or to the link itself ("l|bucle|bucle"), and a relative one counts from the link's
            // own folder.
            fs::create_symlink(QByteArray::fromPercentEncoding(parts.value(2).toUtf8()).toStdString(), path);
        } else if (kind == "p") {
            made = mkfifo(path.c_str(), 0640) == 0;
        } else if (kind == "s") {
            made = make_socket(path);
        } else if (kind == "c") {
            // "1 5" gives major 1 and minor 5.
            const QStringList numbers = parts.value(2).split(' ');
            // Making a device node takes a privilege that an ordinary user lacks; the row is then
            // skipped by way of the returned text.
            made = mknod(path.c_str(), S_IFCHR | 0620,
                         makedev(numbers.value(0).toUInt(), numbers.value(1).toUInt())) == 0;
        }
        if (!made)
            return line + ": " + QString::fromLocal8Bit(std::strerror(errno));
    }
    // An empty answer means that every line was made.
    return {};
}

// The one snapshot folder under `destination`, beside the hidden folder of the indexes.
fs::path only_snapshot(const fs::path& destination)
{
    // Takes the first name with the prefix in listing order, which is no particular order: it fits
    // a destination that has seen a single run. An empty path means that there is none yet.
    for (const fs::directory_entry& entry : fs::directory_iterator(destination))
        if (entry.path().filename().string().starts_with("backup_"))
            return entry.path();
    return {};
}

// The rows of a test run one file after the other, and on pools of two and eight threads.
void thread_rows()
{
    // The column's type has to be the one the tests fetch, unsigned, which is why the values carry
    // a "u".
    QTest::addColumn<unsigned>("threads");
    QTest::newRow("1 thread") << 1u;
    QTest::newRow("2 threads") << 2u;
    QTest::newRow("8 threads") << 8u;
}

// The files under `root` as a walk meets them: each folder's files in listing order, then its sub-folders
// in listing order.
std::vector<fs::path> walk_order(const fs::path& root)
{
    // The expected order of the events. It rests on a folder being listed in the same order each
    // time while nothing in it changes, so it has to be asked for after the last entry is made.
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        (entry.is_directory() ? folders : files).push_back(entry.path());
    // A sub-folder's whole tree comes before the next sub-folder: the files of d0, those of
    // d0/sub, and then those of the folder listed after d0.
    for (const fs::path& folder : folders) {
        const std::vector<fs::path> below = walk_order(folder);
        files.insert(files.end(), below.begin(), below.end());
    }
    return files;
}

// The tree under `root`, one sorted line per entry: "dir/", "file=contents", "fifo|", "device%", "link@".
QStringList describe(const fs::path& root)
{
    // Two trees with equal lists have the same names, kinds and small contents. Files above 4096
    // bytes are told by size alone, so tests that hold larger ones compare the bytes themselves. A
    // root that cannot be listed gives an empty list.
    QStringList lines;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const QString name = QString::fromStdString(it->path().lexically_relative(root).string());
        // Looks at the entry itself and not through it; otherwise a link to a file would be
        // described as that file.
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            lines << name + "@" + QString::fromStdString(fs::read_symlink(it->path(), error).string());
            // A link is a leaf of the description: what it leads to is not listed under it.
            it.disable_recursion_pending();
        } else if (fs::is_directory(status))
            lines << name + "/";
        else if (fs::is_fifo(status))
            lines << name + "|";
        else if (fs::is_character_file(status))
            lines << name + "%";
        else if (it->file_size(error) <= 4096)
            lines << name + "=" + QString::fromStdString(read_all(it->path()));
        else
            lines << name + "=" + QString::number(it->file_size(error)) + " bytes";
    }
    // Listing order differs between file systems. Whoever compares against a list written by hand
    // has to sort that one too, as edge_cases() does.
    lines.sort();
    return lines;
}

// The decoder gathers errors while it decodes, so the text has to go through it before hasError()
// says anything; the decoded string itself is not needed. An empty text is valid.
bool valid_utf8(const std::string& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

// The run's events have the promised shape: counted first, a copying and a copied for each file, then one
// finished or failed, nothing after it.
void check_shape(const std::vector<Recorded>& events)
{
    // A check that fails here marks the test as failed but returns from this helper alone; the
    // calling test goes on with its next line.
    QVERIFY(!events.empty());
    QCOMPARE(events.front().kind, BackupEventKind::counted);
    std::uint64_t copied = 0;
    // With two files the places are 0 counted, 1 copying, 2 copied, 3 copying, 4 copied, 5 the
    // end: odd places start a file, even ones finish it. Writing the bound as i + 1 leaves the
    // last event out without subtracting from an unsigned size. A run that fails on a file ends
    // right after its copying event.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const bool copying = (i % 2) == 1;
        QCOMPARE(events[i].kind, copying ? BackupEventKind::copying : BackupEventKind::copied);
        // The numbers go 1, 2, 3 without a gap, even when a pool finishes the files in another
        // order.
        if (!copying)
            QCOMPARE(events[i].count, ++copied);
    }
    const BackupEventKind last = events.back().kind;
    QVERIFY(last == BackupEventKind::finished || last == BackupEventKind::failed);
}

struct Times
{
    timespec access;
    timespec modification;
};

// Equal to the nanosecond, with no tolerance for a file system that rounds.
bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The extended attributes as sorted name and value pairs, to be compared as a whole. Links are
// followed, so a path to a link gives the attributes of what it leads to.
std::vector<std::pair<std::string, std::string>> xattrs(const fs::path& path)
{
    std::vector<std::pair<std::string, std::string>> found;
    // 64 KiB is the largest list, and below the largest value, that Linux hands out, so one call
    // is enough for either.
    std::string names(65536, '\0');
    const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
    // The names lie one after the other, each closed by a null byte: "user.largo" and "user.vorn"
    // take 11 + 10 = 21 bytes, and each step skips a name and its null. A size of 0 or -1 never
    // enters the loop, so a path without attributes and one that cannot be asked both give an
    // empty list.
    for (const char* name = names.data(); size > 0 && name < names.data() + size;
         name += std::strlen(name) + 1) {
        std::string value(65536, '\0');
        const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
        // getxattr() answers -1 on failure, which as an unsigned size would be enormous; it
        // becomes an empty value instead.
        value.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
        found.emplace_back(name, value);
    }
    // The kernel promises no order for the names, and the source and its copy may give them
    // differently.
    std::sort(found.begin(), found.end());
    return found;
}

// The test's own folder. It is removed by bytes: Qt cannot name a file whose name is not UTF-8.
class TestFolder
{
public:
    // Reads `temporary`, which is constructed first because it is declared first; the order of the
    // initializers would not change that.
    TestFolder() : root(temporary.path().toStdString()) {}
    ~TestFolder()
    {
        // A destructor must not throw, so what cannot be removed is passed over. This body runs
        // before the members are destroyed, so the tree is gone by the time QTemporaryDir looks
        // for it.
        std::error_code error;
        fs::remove_all(root, error);
    }
    // Asked by each test before it uses `root`, which comes from a path that is empty when no
    // folder could be made.
    bool valid() const { return temporary.isValid(); }

    // Has to stay declared before `root`, whose value is taken from it.
    QTemporaryDir temporary;
    const fs::path root;
};

} // namespace

// Lets the enumeration be a column of test data, as the "outcome" of edge_cases_data() is.
Q_DECLARE_METATYPE(BackupEventKind)

class TestSnapshot : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each row of each test, failed and skipped ones too, so a clock fixed
    // by one row never reaches the next.
    void cleanup() { set_fixed_clock(std::nullopt); }

    // QtTest pairs the slots by name: the one ending in _data fills the rows and the other runs
    // once for each of them. A test without such a partner runs once.
    void snapshot_is_exact_data();
    void snapshot_is_exact();
    void edge_cases_data();
    void edge_cases();
    void full_disk_fails_without_half_written_file();
    void events_follow_the_walk_data();
    void events_follow_the_walk();
    void first_failure_in_walk_order_ends_the_run_data();
    void first_failure_in_walk_order_ends_the_run();
    void stop_ends_the_run_promptly_data();
    void stop_ends_the_run_promptly();
    void same_named_sources_are_kept_apart_data();
    void same_named_sources_are_kept_apart();
    void runs_in_one_second_have_folders_of_their_own();
    void files_gone_after_the_listing_are_passed_over();
    void what_cannot_be_read_fails_the_run_data();
    void what_cannot_be_read_fails_the_run();
    void folders_keep_their_metadata();
    void a_file_that_keeps_changing_is_counted();
    void a_taken_name_moves_on_at_once_data();
    void a_taken_name_moves_on_at_once();
    void an_entry_that_cannot_be_looked_at_fails_the_run_data();
    void an_entry_that_cannot_be_looked_at_fails_the_run();
};

void TestSnapshot::snapshot_is_exact_data()
{
    // The file system the destination is on: the source's, or one mounted for the test.
    QTest::addColumn<QString>("destination_type");
    // An empty type mounts nothing, and the test then expects the source and the snapshot on one
    // device.
    QTest::newRow("the same file system") << "";
    QTest::newRow("another file system: tmpfs") << "tmpfs";
    QTest::newRow("another file system: ext4") << "ext4";
}

// Builds a source with one file for each property a copy could lose, gives them telling times,
// runs a backup and compares. The order of the comparisons matters: metadata first, contents last.
void TestSnapshot::snapshot_is_exact()
{
    QFETCH(QString, destination_type);
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    // Declared after `folder` and so destroyed before it: the mount's object is gone when the
    // folder it sits in is removed.
    std::optional<SmallFileSystem> other;
    if (!destination_type.isEmpty()) {
        if (geteuid() != 0)
            QSKIP("Mounting a file system for the destination needs root");
        other.emplace(destination, "64M", destination_type);
        if (!other->mounted())
            QSKIP(qPrintable("Cannot mount " + destination_type + " here: " + other->problem()));
        // A probe file finds out whether this file system takes user attributes; where it does
        // not, the comparison below could not hold whatever the copy did, so the row is skipped.
        write_all(destination / "sonda", "");
        if (setxattr((destination / "sonda").c_str(), "user.vorn", "v", 1, 0) != 0)
            QSKIP(qPrintable(destination_type + " keeps no user extended attributes on this system"));
        // The destination is empty again when the run starts.
        fs::remove(destination / "sonda");
    }
    // The bytes 0xff and 0xfe occur nowhere in UTF-8, so this name survives only if it is handled
    // as bytes all the way.
    const std::string not_utf8 = "nombre\xff\xfe.txt";
    const std::string accents = "con espacios y acentos \xc3\xb1 \xc3\xa9.txt";
    // The literal is cut in two because a hex escape takes all the hex digits that follow: "\xad"
    // and "a" written together would be read as the one escape "\xada".
    fs::create_directories(source / "vac\xc3\xad"
                                    "a");
    write_all(source / "a" / "b" / "c" / "hondo.txt", "abajo");
    fs::create_directories(source / "a" / "b" /
                           "vac\xc3\xad"
                           "a dos");
    write_all(source / "cero.bin", "");
    // 3145745 bytes, 17 past a 4 KiB boundary, so the last piece of the copy is a partial one.
    write_all(source / "grande.bin", random_bytes(3 * 1024 * 1024 + 17, 1));
    write_all(source / not_utf8, "bytes");
    write_all(source / accents, "acentos");
    write_all(source / "atributos.txt", "con atributos");
    write_all(source / "permisos.sh", "#!/bin/sh\n");
    write_all(source / "solo_lectura.txt", "r");
    write_all(source / "raro.txt", "n");
    // 32 MiB long, two 4 KiB pieces of data.
    {
        // One piece at the start and one at 16 MiB leave a hole between them, and a second hole
        // runs to the end of the file.
        const int fd = open((source / "disperso.img").c_str(), O_WRONLY | O_CREAT, 0644);
        const std::string piece = random_bytes(4096, 2);
        QVERIFY(pwrite(fd, piece.data(), piece.size(), 0) == 4096);
        QVERIFY(pwrite(fd, piece.data(), piece.size(), 16 << 20) == 4096);
        // Makes the closing hole. No data follows it, so a copy that wrote just the data would end
        // at 16 MiB + 4 KiB instead of 32 MiB.
        QVERIFY(ftruncate(fd, 32 << 20) == 0);
        close(fd);
    }
    // A link to a file is counted, and the snapshot holds it as a regular file with the contents
    // of grande.bin.
    fs::create_symlink("grande.bin", source / "enlace_archivo");
    // A link to a folder is neither counted nor copied; the shape check near the end looks for its
    // absence.
    fs::create_symlink("a", source / "enlace_carpeta");
    // Random bytes may hold nulls, so the value is right only when it is copied by its length.
    const std::string long_value = random_bytes(3000, 3);
    if (setxattr((source / "atributos.txt").c_str(), "user.vorn", "valor", 5, 0) != 0)
        QSKIP("The temporary folder's file system keeps no user extended attributes");
    QVERIFY(setxattr((source / "atributos.txt").c_str(), "user.largo", long_value.data(), long_value.size(),
                     0) == 0);
    // Modes are set after the contents: the set-user-ID bit of 04751 would be dropped by a later
    // write, and the 0444 file could no longer be opened for writing by an ordinary user.
    QVERIFY(chmod((source / "permisos.sh").c_str(), 04751) == 0);
    QVERIFY(chmod((source / "solo_lectura.txt").c_str(), 0444) == 0);
    // Others may do more than the group here, a mode that no umask would leave by chance.
    QVERIFY(chmod((source / "raro.txt").c_str(), 0407) == 0);

    // Unusual times on every file, the access time older than the modification, so that a read would move it.
    const std::vector<fs::path> files = {"cero.bin", "grande.bin",     "disperso.img", not_utf8,
                                         accents,    "atributos.txt",  "permisos.sh",  "solo_lectura.txt",
                                         "raro.txt", "a/b/c/hondo.txt"};
    long nanoseconds = 123456789;
    for (const fs::path& file : files) {
        // Each file has times of its own: the first gets 123456789 and 876543210 nanoseconds, the
        // second 123457900 and 876542099. Times taken from another file, or cut to seconds or
        // microseconds, would show.
        const timespec times[2] = {{915148800, nanoseconds}, {981173106, 999999999 - nanoseconds}};
        QVERIFY(utimensat(AT_FDCWD, (source / file).c_str(), times, 0) == 0);
        nanoseconds += 1111;
    }
    // Taken before the run, in the order of `files`: the proof that the run left the source's
    // access times alone. stat() itself does not move them.
    std::vector<struct stat> before;
    for (const fs::path& file : files) {
        struct stat st;
        QVERIFY(stat((source / file).c_str(), &st) == 0);
        before.push_back(st);
    }

    const std::vector<Recorded> events = run({source}, destination);
    check_shape(events);
    QVERIFY2(events.back().kind == BackupEventKind::finished, events.back().text.c_str());
    const std::uint64_t file_count = files.size() + 1; // and the link to a file
    QCOMPARE(events.front().count, file_count);
    QCOMPARE(events.back().count, file_count);
    const fs::path snapshot = events.back().path;
    QCOMPARE(snapshot.parent_path(), destination);
    struct stat source_st;
    struct stat snapshot_st;
    QVERIFY(stat(source.c_str(), &source_st) == 0 && stat(snapshot.c_str(), &snapshot_st) == 0);
    // Makes sure that the row tests what its name says: the devices differ exactly when a file
    // system was mounted.
    QCOMPARE(snapshot_st.st_dev != source_st.st_dev, other.has_value());
    const fs::path target = snapshot / "origen";

    // The events name each file by its bytes and its full path, each folder's files before its sub-folders'.
    std::set<std::string> names;
    // The folders whose own files must all have been reported by now, since a file from below them
    // has been seen.
    std::set<fs::path> closed;
    for (const Recorded& event : events) {
        if (event.kind != BackupEventKind::copying)
            continue;
        names.insert(event.name);
        QCOMPARE(event.path.filename().string(), event.name);
        const fs::path folder = event.path.parent_path();
        QVERIFY2(!closed.count(folder), event.path.c_str());
        // A file in a/b/c closes a/b, a and the source, but not a/b/c itself, where more files may
        // follow. The second condition ends the climb for a path that is not below the source.
        for (fs::path above = folder; above != source && above.has_relative_path();
             above = above.parent_path())
            closed.insert(above.parent_path());
    }
    std::set<std::string> expected_names{"enlace_archivo"};
    for (const fs::path& file : files)
        expected_names.insert(file.filename().string());
    QVERIFY(names == expected_names);

    // Every file: permission bits, times to the nanosecond, extended attributes, and the source's access time
    // left as it was; all looked at before any file is read, which would move access times.
    std::vector<fs::path> compared = files;
    // Placed last on purpose: its index lies past the end of `before`, so the comparison with the
    // earlier times leaves it out.
    compared.push_back("enlace_archivo");
    // What a copy is compared with: for the link, the file it leads to.
    const auto original = [&](const fs::path& file) {
        return file == "enlace_archivo" ? source / "grande.bin" : source / file;
    };
    for (std::size_t i = 0; i < compared.size(); ++i) {
        const fs::path& file = compared[i];
        struct stat from;
        struct stat to;
        QVERIFY(stat(original(file).c_str(), &from) == 0);
        // lstat() and not stat(): a copy that was itself a link would otherwise pass as a regular
        // file on the next line.
        QVERIFY2(lstat((target / file).c_str(), &to) == 0, file.c_str());
        QVERIFY2(S_ISREG(to.st_mode), file.c_str());
        // 07777 takes in the set-user-ID, set-group-ID and sticky bits beside the nine
        // permissions.
        QCOMPARE(to.st_mode & 07777, from.st_mode & 07777);
        QVERIFY2(same_time(to.st_mtim, from.st_mtim), file.c_str());
        QVERIFY2(same_time(to.st_atim, from.st_atim), file.c_str());
        QVERIFY2(xattrs(original(file)) == xattrs(target / file), file.c_str());
        if (i < before.size())
            QVERIFY2(same_time(from.st_atim, before[i].st_atim), file.c_str());
    }
    // Two empty lists are equal as well; this makes sure that there was something to compare.
    QCOMPARE(xattrs(target / "atributos.txt").size(), std::size_t(2));
    for (const fs::path& file : compared)
        QVERIFY2(read_all(original(file)) == read_all(target / file), file.c_str());

    // The tree's shape: every folder, empty ones too, every file; the link to a file as a file, no link to a
    // folder.
    const QStringList shape = describe(target);
    QVERIFY(shape.contains("vac\xc3\xad"
                           "a/"));
    QVERIFY(shape.contains("a/b/vac\xc3\xad"
                           "a dos/"));
    QVERIFY(shape.contains("a/b/c/hondo.txt=abajo"));
    QVERIFY(shape.filter("enlace_carpeta").isEmpty());
    // Eleven files, the link's copy among them, and five folders: a, a/b, a/b/c and the two empty
    // ones. Nothing more came along.
    QCOMPARE(shape.size(), 16);

    // The holes stay holes.
    struct stat sparse;
    QVERIFY(stat((target / "disperso.img").c_str(), &sparse) == 0);
    QCOMPARE(sparse.st_size, off_t(32 << 20));
    // st_blocks counts units of 512 bytes. The data is 8 KiB; 1 MiB leaves room for the file
    // system's own granularity and is still far below the 32 MiB of a copy with its holes filled.
    QVERIFY(sparse.st_blocks * 512 <= 1024 * 1024);
}

void TestSnapshot::edge_cases_data()
{
    // Lines for build(), made under the test's folder before the first run.
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("destination");
    // Lines for build() applied between a first and a second run; when empty there is one run.
    QTest::addColumn<QStringList>("second_run");
    // The files the counted event announces, or -1 when the run has to fail before it, with the
    // failure as its single event.
    QTest::addColumn<int>("counted");
    QTest::addColumn<BackupEventKind>("outcome");
    QTest::addColumn<int>("copied");
    // The failure's message, with %1 for the test's folder, which is not known until the row runs.
    QTest::addColumn<QString>("text");
    // What describe() has to give for the snapshot folder; empty means that no such folder may
    // exist.
    QTest::addColumn<QStringList>("snapshot");
    // Entries "path=contents" that must read the same after the run, mostly things beside the
    // snapshot.
    QTest::addColumn<QStringList>("kept");

    const QStringList none;
    // Nothing to copy is a success: counted 0, finished 0, and the empty folders are made all the
    // same.
    QTest::newRow("no files at all") << QStringList{"d|a/vacía", "d|a/x/y/z", "d|b"} << QStringList{"a", "b"}
                                     << "destino" << none << 0 << BackupEventKind::finished << 0 << ""
                                     << QStringList{"a/", "a/vacía/", "a/x/", "a/x/y/", "a/x/y/z/", "b/"}
                                     << none;
    // Sources that cannot be read are found before anything is copied, and leave no snapshot folder.
    QTest::newRow("a missing source")
        << QStringList{"f|b/f.txt|uno"} << QStringList{"b", "falta"} << "destino" << none << -1
        << BackupEventKind::failed << 0
        << QString("No se pudo leer la carpeta \"%1/falta\": No such file or directory") << none << none;
    QTest::newRow("a source that is a file")
        << QStringList{"f|b/f.txt|uno", "f|archivo|x"} << QStringList{"b", "archivo"} << "destino" << none
        << -1 << BackupEventKind::failed << 0
        << QString("No se pudo leer la carpeta \"%1/archivo\": Not a directory") << none << none;
    // The link's text is its own name, so following it never ends and the system gives up with the
    // error of the expected message.
    QTest::newRow("a source that is a loop of links")
        << QStringList{"f|b/f.txt|uno", "l|bucle|bucle"} << QStringList{"b", "bucle"} << "destino" << none
        << -1 << BackupEventKind::failed << 0
        << QString("No se pudo leer la carpeta \"%1/bucle\": Too many levels of symbolic links") << none
        << none;
    // The second run takes the next second's folder: the first run's files stay as they were.
    QTest::newRow("two runs in the same second")
        << QStringList{"f|a/f.txt|uno", "f|a/g.txt|ge"} << QStringList{"a"} << "destino"
        << QStringList{"f|a/f.txt|dos"} << 2 << BackupEventKind::finished << 2 << ""
        << QStringList{"a/", "a/f.txt=dos", "a/g.txt=ge"}
        << QStringList{QString("destino/%1/a/f.txt=uno").arg(fixed_snapshot)};
    // From destino/<snapshot>/a the link climbs three folders and reaches fuera.txt. A run that
    // used the planted folder would write "nuevo" through it; the second entry of the last column
    // reads through the link to show that it did not.
    QTest::newRow("a folder planted under the snapshot's name is left alone")
        << QStringList{"f|a/f.txt|nuevo", "f|fuera.txt|intacto",
                       QString("l|destino/%1/a/f.txt|../../../fuera.txt").arg(fixed_snapshot)}
        << QStringList{"a"} << "destino" << none << 1 << BackupEventKind::finished << 1 << ""
        << QStringList{"a/", "a/f.txt=nuevo"}
        << QStringList{"fuera.txt=intacto", QString("destino/%1/a/f.txt=intacto").arg(fixed_snapshot)};
    // All four names count as files: the regular one and three links whose text leads to nothing,
    // or to itself. The text is kept as it was, not resolved.
    QTest::newRow("links that lead nowhere are kept as links")
        << QStringList{"f|a/uno.txt|1", "l|a/sub/roto%FF|nada", "l|a/bucle|bucle",
                       "l|a/sub/lejos|../../no/hay"}
        << QStringList{"a"} << "destino" << none << 4 << BackupEventKind::finished << 4 << ""
        << QStringList{"a/",
                       "a/bucle@bucle",
                       "a/sub/",
                       "a/sub/lejos@../../no/hay",
                       "a/sub/roto\uFFFD@nada",
                       "a/uno.txt=1"}
        << none;
    // The marker's name is held back inside a snapshot, so the source gets the number a second
    // source of that name would get.
    QTest::newRow("a source named like the unfinished marker")
        << QStringList{"f|x/COPIA_INCOMPLETA.txt/f|1"} << QStringList{"x/COPIA_INCOMPLETA.txt"} << "destino"
        << none << 1 << BackupEventKind::finished << 1 << ""
        << QStringList{"COPIA_INCOMPLETA.txt (2)/", "COPIA_INCOMPLETA.txt (2)/f=1"} << none;
    // "destino" is a file, so nothing can be made below it. arg() is given "%1" as its own first
    // value, which puts the placeholder back: here just the snapshot's name is filled in, and the
    // test fills in its folder later.
    QTest::newRow("a destination that cannot be made")
        << QStringList{"f|a/uno.txt|1", "f|destino|un archivo"} << QStringList{"a"} << "destino" << none << -1
        << BackupEventKind::failed << 0
        << QString("No se pudo crear la carpeta \"%1/destino/%2\": Not a directory").arg("%1", fixed_snapshot)
        << none << QStringList{"destino=un archivo"};
    // A source may itself be a link and keeps the link's name, "b". The link to a folder found
    // inside it is passed over, so f.txt is counted once.
    QTest::newRow("a source that is a link to a folder, a link to a folder inside it")
        << QStringList{"f|a/sub/f.txt|x", "l|a/enlace|sub", "l|b|a"} << QStringList{"b"} << "destino" << none
        << 1 << BackupEventKind::finished << 1 << "" << QStringList{"b/", "b/sub/", "b/sub/f.txt=x"} << none;
    // The third source already owns "datos (2)", so the second skips that number and becomes
    // "datos (3)".
    QTest::newRow("same-named sources")
        << QStringList{"f|x/datos/f1|1", "f|y/datos/f2|2", "f|z/datos (2)/f3|3"}
        << QStringList{"x/datos", "y/datos", "z/datos (2)"} << "destino" << none << 3
        << BackupEventKind::finished << 3 << ""
        << QStringList{"datos/", "datos/f1=1", "datos (2)/", "datos (2)/f3=3", "datos (3)/", "datos (3)/f2=2"}
        << none;
    // The second name is shortened to make room for " (2)": a name longer than 255 bytes cannot be made.
    const QString longest(255, u'n');
    // 251 bytes of the name and 4 of " (2)" make 255 again.
    const QString shortened = QString(251, u'n') + " (2)";
    QTest::newRow("same-named sources whose names are as long as a name can be")
        << QStringList{"f|x/" + longest + "/f1|1", "f|y/" + longest + "/f2|2"}
        << QStringList{"x/" + longest, "y/" + longest} << "destino" << none << 2 << BackupEventKind::finished
        << 2 << "" << QStringList{longest + "/", longest + "/f1=1", shortened + "/", shortened + "/f2=2"}
        << none;
    // Inside the destination, a folder named in the full form of a snapshot is left out, or
    // backups would copy backups. "backup_2020" has the prefix but not the form and is copied like
    // "otra", which gives three files with doc.txt.
    QTest::newRow("a destination inside a source")
        << QStringList{"f|casa/doc.txt|d", "f|casa/copias/backup_20200101_000000/viejo.txt|v",
                       "f|casa/copias/otra/k.txt|k", "f|casa/copias/backup_2020/n.txt|n"}
        << QStringList{"casa"} << "casa/copias" << none << 3 << BackupEventKind::finished << 3 << ""
        << QStringList{"casa/",
                       "casa/copias/",
                       "casa/copias/backup_2020/",
                       "casa/copias/backup_2020/n.txt=n",
                       "casa/copias/otra/",
                       "casa/copias/otra/k.txt=k",
                       "casa/doc.txt=d"}
        << QStringList{"casa/copias/backup_20200101_000000/viejo.txt=v"};
    // Both are counted and reported as copied, but the snapshot has just the FIFO: a socket means
    // nothing without the process behind it.
    QTest::newRow("a FIFO and a socket inside a source")
        << QStringList{"p|a/tubo", "s|a/enchufe", "f|a/f.txt|x"} << QStringList{"a"} << "destino" << none << 3
        << BackupEventKind::finished << 3 << "" << QStringList{"a/", "a/f.txt=x", "a/tubo|"} << none;
    // The device is made again as a node of its own kind; its contents are not read into a file.
    QTest::newRow("a device inside a source")
        << QStringList{"c|a/cero|1 5", "f|a/f.txt|x"} << QStringList{"a"} << "destino" << none << 2
        << BackupEventKind::finished << 2 << "" << QStringList{"a/", "a/cero%", "a/f.txt=x"} << none;
}

// Builds the row's fixture, runs once or twice with the clock fixed, and checks the last run's
// events, its snapshot folder and the files that had to stay as they were.
void TestSnapshot::edge_cases()
{
    QFETCH(QStringList, fixture);
    QFETCH(QStringList, sources);
    QFETCH(QString, destination);
    QFETCH(QStringList, second_run);
    QFETCH(int, counted);
    QFETCH(BackupEventKind, outcome);
    QFETCH(int, copied);
    QFETCH(QString, text);
    QFETCH(QStringList, snapshot);
    QFETCH(QStringList, kept);

    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const QString problem = build(root, fixture);
    if (!problem.isEmpty())
        QSKIP(qPrintable("This system does not let the test make " + problem));
    // The clock stands still from here on, so the snapshot's name can be told beforehand.
    fix_clock();
    std::vector<fs::path> paths;
    for (const QString& source : sources)
        paths.push_back(row_path(root, source));
    const fs::path target = row_path(root, destination);

    // A run whose second's folder exists already takes the next second's.
    bool taken = false;
    const auto last_run = [&] {
        // Asked just before the run, while it still tells whether the name was free. The link
        // itself is looked at, so one that leads nowhere counts as taken too.
        taken = fs::exists(fs::symlink_status(target / fixed_snapshot));
        return run(paths, target);
    };
    std::vector<Recorded> events = last_run();
    if (!second_run.isEmpty()) {
        // Without a finished first run the second would find its name free and the row would test
        // nothing.
        QCOMPARE(events.back().kind, BackupEventKind::finished);
        QVERIFY(build(root, second_run).isEmpty());
        events = last_run();
    }

    if (counted >= 0) {
        check_shape(events);
        QCOMPARE(events.front().count, std::uint64_t(counted));
    } else {
        // A source or a destination refused at the start gives one event and no count before it.
        QCOMPARE(events.size(), std::size_t(1));
    }
    QCOMPARE(events.back().kind, outcome);
    const auto copied_events = std::count_if(events.begin(), events.end(), [](const Recorded& event) {
        return event.kind == BackupEventKind::copied;
    });
    QCOMPARE(int(copied_events), copied);
    // The folder of the last run, the one that `events` describes.
    const fs::path snapshot_path = target / (taken ? next_snapshot : fixed_snapshot);
    if (outcome == BackupEventKind::finished) {
        QCOMPARE(events.back().count, std::uint64_t(copied));
        QCOMPARE(events.back().path, snapshot_path);
        QCOMPARE(snapshot_state(snapshot_path), SnapshotState::complete);
    } else {
        // The text is checked as bytes first: converting it to a QString would hide a broken
        // sequence behind U+FFFD.
        QVERIFY(valid_utf8(events.back().text));
        QCOMPARE(QString::fromStdString(events.back().text), text.arg(folder.temporary.path()));
    }
    snapshot.sort();
    // The link itself is looked at here too: not even a dangling link may have been left under the
    // name.
    if (snapshot.isEmpty())
        QVERIFY(!fs::exists(fs::symlink_status(snapshot_path)));
    else
        QCOMPARE(describe(snapshot_path), snapshot);
    for (const QString& entry : kept) {
        const QStringList parts = entry.split('=');
        QCOMPARE(QString::fromStdString(read_all(row_path(root, parts[0]))), parts[1]);
    }
}

// The first file fits on the small file system and the second cannot: 100 KiB and 2 MiB on 512
// KiB. The second lies in a sub-folder, so the walk reaches it last.
void TestSnapshot::full_disk_fails_without_half_written_file()
{
    if (geteuid() != 0)
        QSKIP("Mounting the small file system that runs full needs root");
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const SmallFileSystem small(root / "destino", "512k");
    if (!small.mounted())
        QSKIP(qPrintable("Cannot mount a small file system here: " + small.problem()));
    const std::string first = random_bytes(100 * 1024, 4);
    write_all(root / "a" / "uno.bin", first);
    write_all(root / "a" / "z" / "grande.bin", random_bytes(2 * 1024 * 1024, 5));

    const std::vector<Recorded> events = run({root / "a"}, root / "destino");
    check_shape(events);
    QCOMPARE(events.front().count, std::uint64_t(2));
    QCOMPARE(events.back().kind, BackupEventKind::failed);
    // The snapshot's side ran out of space: the message names the file that could not be written.
    const fs::path snapshot = only_snapshot(root / "destino");
    const std::string failure = "No se pudo escribir \"" + (snapshot / "a" / "z" / "grande.bin").string() +
                                "\": No space left on device";
    QCOMPARE(events.back().text, failure);
    QCOMPARE(snapshot_state(snapshot), SnapshotState::unfinished);
    // The marker gives the same reason as the failed event, which is why run() hands the program's
    // own wording to the backup.
    QVERIFY2(
        read_all(snapshot / marker).starts_with("Esta copia no ha terminado.\n\nMotivo: " + failure + "\n"),
        read_all(snapshot / marker).c_str());
    QCOMPARE(read_all(snapshot / "a" / "uno.bin"), first);
    // What was finished before the failure stays, the folder included; just the file that was cut
    // short is gone.
    QVERIFY(fs::is_directory(snapshot / "a" / "z"));
    QVERIFY(!fs::exists(snapshot / "a" / "z" / "grande.bin"));
}

void TestSnapshot::events_follow_the_walk_data()
{
    thread_rows();
}

// More files than the pool takes ahead, a large one among them, and folders whose metadata is set once
// their files are in: the events and the snapshot are those of a copy one file after the other.
void TestSnapshot::events_follow_the_walk()
{
    QFETCH(unsigned, threads);
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const fs::path source = root / "a";
    // A fixed seed gives the same sizes and contents each time.
    std::mt19937 random(11);
    // Five folders of 60 files with 40 more in a sub-folder make 500; with grande.bin 501, and so
    // 1004 events.
    for (int d = 0; d < 5; ++d) {
        const fs::path dir = source / ("d" + std::to_string(d));
        for (int i = 0; i < 60; ++i)
            write_all(dir / ("f" + std::to_string(i) + ".txt"), random_bytes(random() % 3000, random()));
        for (int i = 0; i < 40; ++i)
            write_all(dir / "sub" / ("g" + std::to_string(i)), random_bytes(random() % 300, random()));
    }
    write_all(source / "d2" / "grande.bin", random_bytes(3 * 1024 * 1024, 5));
    fs::create_directories(source / "d3" /
                           "vac\xc3\xad"
                           "a");
    // d1 may not be written to. If its copy got that mode before its files were in, a run without
    // privileges could not put them there.
    const std::vector<std::pair<fs::path, mode_t>> modes = {{"d1", 0555}, {"d4/sub", 0700}, {"d3", 0750}};
    for (const auto& [name, mode] : modes)
        QVERIFY(chmod((source / name).c_str(), mode) == 0);
    long nanoseconds = 7;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_directory())
            continue;
        // Set after all the entries are made, since adding one to a folder moves its modification
        // time.
        const timespec times[2] = {{1200000000, nanoseconds}, {1300000000, nanoseconds + 1}};
        QVERIFY(utimensat(AT_FDCWD, entry.path().c_str(), times, 0) == 0);
        nanoseconds += 1000;
    }
    const std::vector<fs::path> order = walk_order(source);

    const std::vector<Recorded> events = run({source}, root / "destino", {}, {}, threads);
    QCOMPARE(events.size(), 2 * order.size() + 2);
    QCOMPARE(events.front().kind, BackupEventKind::counted);
    QCOMPARE(events.front().count, order.size());
    // File i owns the places 1 + 2i and 2 + 2i, the counted event being at 0. The paths have to
    // match one by one, whatever the pool finished first.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Recorded& copying = events[1 + 2 * i];
        const Recorded& copied = events[2 + 2 * i];
        QCOMPARE(copying.kind, BackupEventKind::copying);
        QCOMPARE(copying.path, order[i]);
        QCOMPARE(copying.name, order[i].filename().string());
        QCOMPARE(copied.kind, BackupEventKind::copied);
        QCOMPARE(copied.count, i + 1);
    }
    QVERIFY2(events.back().kind == BackupEventKind::finished, events.back().text.c_str());
    QCOMPARE(events.back().count, order.size());

    const fs::path target = events.back().path / "a";
    // Small files are compared by contents and grande.bin by its size.
    QCOMPARE(describe(target), describe(source));
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_directory())
            continue;
        const fs::path copy = target / entry.path().lexically_relative(source);
        struct stat from;
        struct stat to;
        QVERIFY(stat(entry.path().c_str(), &from) == 0 && stat(copy.c_str(), &to) == 0);
        QCOMPARE(to.st_mode, from.st_mode);
        // Access times are left out: describe() has just listed both trees, and listing a folder
        // can move its own.
        QVERIFY2(same_time(to.st_mtim, from.st_mtim), copy.c_str());
    }
}

void TestSnapshot::first_failure_in_walk_order_ends_the_run_data()
{
    thread_rows();
}

// Two files cannot be read: the first of them in the walk's order is the run's failure, reported after
// exactly the files before it, and nothing is reported of the files after it.
void TestSnapshot::first_failure_in_walk_order_ends_the_run()
{
    QFETCH(unsigned, threads);
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const fs::path source = root / "a";
    // 300 files: places 0 to 149 are those directly in the source and 150 to 299 those in "sub".
    // The two that are made unreadable, 40 and 200, are thus one of each.
    for (int i = 0; i < 150; ++i) {
        write_all(source / ("f" + std::to_string(i)), "arriba " + std::to_string(i));
        write_all(source / "sub" / ("g" + std::to_string(i)), "abajo " + std::to_string(i));
    }
    // Made beforehand, so that the loop below gives it to the user the run goes as.
    fs::create_directories(root / "destino");
    const std::vector<fs::path> order = walk_order(source);
    const std::size_t first = 40;
    // Root would read the files whatever their mode, so it steps down to the user number customary
    // for an unprivileged user; anyone else stays who they are.
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    for (const auto& entry : fs::recursive_directory_iterator(root))
        QVERIFY(lchown(entry.path().c_str(), user, user) == 0);
    // The loop above changed what is below the root and not the root itself. A QTemporaryDir is
    // open to its owner alone, so the other user could not even pass through it.
    QVERIFY(chmod(root.c_str(), 0755) == 0);
    QVERIFY(chmod(order[first].c_str(), 0) == 0);
    QVERIFY(chmod(order[200].c_str(), 0) == 0);

    // The run's threads take on the file-system identity of the thread that starts the run.
    std::vector<Recorded> events;
    // setfsuid() changes the calling thread alone. On a thread that ends here, the test keeps its
    // own identity for the checks and for removing the folder. join() comes before anything reads
    // `events`.
    std::jthread([&] {
        if (user != geteuid())
            setfsuid(user);
        events = run({source}, root / "destino", {}, {}, threads);
    }).join();
    // With 40 files before the failure there are 83 events: counted, 40 pairs, the copying of the
    // failing file, and failed.
    QCOMPARE(events.size(), 2 * first + 3);
    for (std::size_t i = 0; i < first; ++i) {
        QCOMPARE(events[1 + 2 * i].path, order[i]);
        QCOMPARE(events[2 + 2 * i].count, i + 1);
    }
    QCOMPARE(events[1 + 2 * first].kind, BackupEventKind::copying);
    QCOMPARE(events[1 + 2 * first].path, order[first]);
    QCOMPARE(events.back().kind, BackupEventKind::failed);
    // A pool may meet the second unreadable file earlier in time; the message has to name the
    // first in the walk's order all the same.
    QCOMPARE(QString::fromStdString(events.back().text),
             QString("No se pudo copiar \"%1\": Permission denied").arg(order[first].c_str()));

    // What the pool finished beyond the failure stays, whole; the unreadable files are not there.
    const fs::path target = only_snapshot(root / "destino") / "a";
    QVERIFY(read_all(target.parent_path() / marker).starts_with("Esta copia no ha terminado."));
    std::size_t files = 0;
    for (const fs::path& file : order) {
        const fs::path copy = target / file.lexically_relative(source);
        // A file after the failure may be missing, which is fine; one that is there must be whole.
        if (!fs::exists(copy))
            continue;
        ++files;
        QVERIFY2(read_all(copy) == read_all(file), copy.c_str());
    }
    // The 40 files reported as copied are there at the least.
    QVERIFY(files >= first);
    QVERIFY(!fs::exists(target / order[first].lexically_relative(source)));
    QVERIFY(!fs::exists(target / order[200].lexically_relative(source)));
}

void TestSnapshot::stop_ends_the_run_promptly_data()
{
    // "token" asks for the stop through the stop token and keeps receiving; "answer" refuses the
    // event and leaves the token alone.
    QTest::addColumn<QString>("how");
    // The event at which it happens; is_stop_point() tells these words apart.
    QTest::addColumn<QString>("at");
    QTest::addColumn<unsigned>("threads");
    for (const unsigned threads : {1u, 2u, 8u}) {
        const QByteArray pool =
            " (" + QByteArray::number(threads) + (threads == 1 ? " thread)" : " threads)");
        QTest::newRow("stop requested after the third file" + pool) << "token"
                                                                    << "copied 3" << threads;
        QTest::newRow("the receiver gone at the third file" + pool) << "answer"
                                                                    << "copying 3" << threads;
        QTest::newRow("stop requested as a large file starts" + pool) << "token"
                                                                      << "copying grande.bin" << threads;
    }
    QTest::newRow("stop requested while counting") << "token"
                                                   << "counted" << 0u;
}

// Stops a run at a chosen event and checks three things: it ends soon, it says nothing more, and
// what it leaves behind is whole and marked as unfinished.
void TestSnapshot::stop_ends_the_run_promptly()
{
    QFETCH(QString, how);
    QFETCH(QString, at);
    QFETCH(unsigned, threads);

    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    for (int i = 0; i < 20; ++i)
        write_all(root / "a" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
    // It lies in a sub-folder and so comes after the twenty small files; its size gives a stop the
    // chance to fall in the middle of a copy.
    write_all(root / "a" / "z" / "grande.bin", random_bytes(24 * 1024 * 1024, 6));

    std::stop_source stop;
    // How many copying events have gone by. is_stop_point() changes it, so each event may be shown
    // to it once and in order.
    int copying = 0;
    const auto is_stop_point = [&](const Recorded& event) {
        if (event.kind == BackupEventKind::copying)
            ++copying;
        if (at == "counted")
            return event.kind == BackupEventKind::counted;
        if (at == "copied 3")
            return event.kind == BackupEventKind::copied && event.count == 3;
        if (at == "copying 3")
            return event.kind == BackupEventKind::copying && copying == 3;
        // What is left is the row that waits for the large file.
        return event.kind == BackupEventKind::copying && event.name == "grande.bin";
    };
    const auto started = std::chrono::steady_clock::now();
    const std::vector<Recorded> events = run(
        {root / "a"}, root / "destino", stop.get_token(),
        [&](const Recorded& event) {
            if (!is_stop_point(event))
                return true;
            if (how == "answer")
                return false;
            // The answer stays true, so the token alone has to end the run.
            stop.request_stop();
            return true;
        },
        threads);
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));

    // Nothing was sent after the stop point, and no file in the snapshot is cut short.
    QVERIFY(!events.empty());
    // The same test goes over the recorded events a second time, so its counter starts again.
    copying = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        QVERIFY(!is_stop_point(events[i]));
    // The stop point is the last event: a stopped run sends neither finished nor failed.
    QVERIFY(is_stop_point(events.back()));
    // This holds for the row that stops at the counted event too: its folder and marker are there
    // as well.
    const fs::path snapshot = only_snapshot(root / "destino");
    // The stopped run's folder says that it is not finished, and why.
    QVERIFY2(read_all(snapshot / marker)
                 .starts_with(
                     "Esta copia no ha terminado.\n\nMotivo: la copia se detuvo antes de terminar.\nHora: "),
             read_all(snapshot / marker).c_str());
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(snapshot)) {
        // The marker has no counterpart in the source to be compared with.
        if (!entry.is_regular_file() || entry.path() == snapshot / marker)
            continue;
        ++files;
        const fs::path relative = fs::relative(entry.path(), snapshot / "a");
        QVERIFY2(read_all(entry.path()) == read_all(root / "a" / relative), entry.path().c_str());
    }
    const auto copied = std::count_if(events.begin(), events.end(), [](const Recorded& event) {
        return event.kind == BackupEventKind::copied;
    });
    // One by one, exactly the files reported are in; the pool may have finished a few more, whole.
    if (threads == 1)
        QCOMPARE(files, std::size_t(copied));
    else
        QVERIFY2(files >= std::size_t(copied), qPrintable(QString::number(files)));
}

// Rows of source paths and the folder names they get, in the order of the sources. The names come
// from the paths alone; nothing is made on disk.
void TestSnapshot::same_named_sources_are_kept_apart_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("different names") << QStringList{"/a/x", "/b/y"} << QStringList{"x", "y"};
    QTest::newRow("the same last component")
        << QStringList{"/a/x", "/b/x", "/c/x"} << QStringList{"x", "x (2)", "x (3)"};
    // "x (2)" belongs to the third source by its own name, so the second, although it comes
    // earlier, gets the next free number.
    QTest::newRow("a later source's own name is taken")
        << QStringList{"/a/x", "/b/x", "/c/x (2)"} << QStringList{"x", "x (3)", "x (2)"};
    // For std::filesystem a path that ends in a separator has an empty last component, which must
    // not become the name.
    QTest::newRow("trailing separators") << QStringList{"/a/x/", "/b/x//"} << QStringList{"x", "x (2)"};
    // "/" has no last component. Its empty name makes the target the snapshot folder itself.
    QTest::newRow("a root goes straight into the snapshot")
        << QStringList{"/", "/a/x"} << QStringList{"", "x"};
    // Dots are worked out before the name is taken: "/a/x/.." and "/a/." are both "/a", so both
    // ask for "a". A name of ".." would have put the copy outside.
    QTest::newRow("no name leads out of the snapshot")
        << QStringList{"/a/x/..", "/a/."} << QStringList{"a", "a (2)"};
    // A name takes at most 255 bytes: the number goes in place of the name's last whole characters.
    const QString bytes_255(255, u'x');
    QTest::newRow("names of 255 bytes")
        << QStringList{"/a/" + bytes_255, "/b/" + bytes_255, "/c/" + bytes_255}
        << QStringList{bytes_255, QString(251, u'x') + " (2)", QString(251, u'x') + " (3)"};
    // 127 letters of two bytes and one of one byte make 255. The number needs 4, which leaves 251:
    // 125 letters take 250 and a 126th would take 252, so the result has 254 bytes.
    const QString two_bytes = QString(127, u'\u00f1') + "x";
    QTest::newRow("a character is never cut in two")
        << QStringList{"/a/" + two_bytes, "/b/" + two_bytes}
        << QStringList{two_bytes, QString(125, u'\u00f1') + " (2)"};
}

void TestSnapshot::same_named_sources_are_kept_apart()
{
    QFETCH(QStringList, sources);
    QFETCH(QStringList, names);
    std::vector<fs::path> paths;
    for (const QString& source : sources)
        paths.push_back(source.toStdString());
    QStringList given;
    for (const fs::path& name : target_names(paths))
        given << QString::fromStdString(name.string());
    QCOMPARE(given, names);
}

void TestSnapshot::runs_in_one_second_have_folders_of_their_own()
{
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const std::string large = random_bytes(8 * 1024 * 1024, 7);
    write_all(root / "a" / "grande.bin", large);
    write_all(root / "a" / "sub" / "f.txt", "f");
    fix_clock();

    // Four runs start together with one fixed clock, and all of them want the same folder name
    // first.
    constexpr int runs = 4;
    // Sized before the threads start: each writes to its own element and nothing moves the vector
    // meanwhile.
    std::vector<std::vector<Recorded>> events(runs);
    {
        // The block's end joins the threads, so the results below are complete. The loop's number
        // is captured by value because it goes on changing.
        std::vector<std::jthread> threads;
        for (int i = 0; i < runs; ++i)
            threads.emplace_back([&, i] { events[i] = run({root / "a"}, root / "destino"); });
    }
    std::set<fs::path> folders;
    for (const std::vector<Recorded>& one : events) {
        QVERIFY2(one.back().kind == BackupEventKind::finished, one.back().text.c_str());
        QCOMPARE(one.back().count, std::uint64_t(2));
        folders.insert(one.back().path);
    }
    // One folder a run, the clock's second and the ones after it, each whole.
    const std::set<fs::path> expected = {
        root / "destino" / "backup_20240506_070809", root / "destino" / "backup_20240506_070810",
        root / "destino" / "backup_20240506_070811", root / "destino" / "backup_20240506_070812"};
    QVERIFY(folders == expected);
    for (const fs::path& snapshot : folders) {
        // describe() gives a file of 8388608 bytes by its size alone, so its contents are compared
        // here.
        QVERIFY(read_all(snapshot / "a" / "grande.bin") == large);
        QCOMPARE(describe(snapshot),
                 (QStringList{"a/", "a/grande.bin=8388608 bytes", "a/sub/", "a/sub/f.txt=f"}));
    }
}

void TestSnapshot::files_gone_after_the_listing_are_passed_over()
{
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    // With "sub/g" there are 41 files to be listed.
    for (int i = 0; i < 40; ++i)
        write_all(root / "a" / ("f" + std::to_string(i)), std::to_string(i));
    write_all(root / "a" / "sub" / "g", "g");

    // At the first file, half of the others go, and so does the sub-folder: all of them were listed.
    std::set<std::string> removed;
    // Acts once, at the first copying event: after that `removed` is no longer empty. By then the
    // listing is done, so the run still expects what is removed here.
    const std::vector<Recorded> events = run({root / "a"}, root / "destino", {}, [&](const Recorded& event) {
        if (event.kind != BackupEventKind::copying || !removed.empty())
            return true;
        for (int i = 0; removed.size() < 20; ++i) {
            const std::string name = "f" + std::to_string(i);
            // The file just announced is spared. remove() answers true only for a file that was
            // there, so the loop ends with exactly 20 gone.
            if (name != event.name && fs::remove(root / "a" / name))
                removed.insert(name);
        }
        fs::remove_all(root / "a" / "sub");
        return true;
    });
    QVERIFY2(events.back().kind == BackupEventKind::finished, events.back().text.c_str());
    QCOMPARE(events.front().count, std::uint64_t(41));
    // 41 listed, less 20 files and "sub/g". What has gone is neither a failure nor a copied file.
    QCOMPARE(events.back().count, std::uint64_t(20));
    // "a/sub/" is missing from the list on purpose: a folder that has gone is not made in the
    // snapshot.
    QStringList expected{"a/"};
    // Both places of "a/f%1=%1" get the number, as in "a/f7=7".
    for (int i = 0; i < 40; ++i)
        if (!removed.count("f" + std::to_string(i)))
            expected << QString("a/f%1=%1").arg(i);
    expected.sort();
    QCOMPARE(describe(events.back().path), expected);
}

void TestSnapshot::what_cannot_be_read_fails_the_run_data()
{
    QTest::addColumn<QString>("unreadable");
    QTest::addColumn<int>("copied");
    QTest::addColumn<QString>("text");
    // The folder is found while counting, so nothing is copied and no snapshot folder stays.
    QTest::newRow("a folder inside a source")
        << "a/b/cerrada" << 0 << "No se pudo leer la carpeta \"%1/a/b/cerrada\": Permission denied";
    // One file is copied first: uno.txt lies directly in the source, and the walk takes a folder's
    // files before its sub-folders.
    QTest::newRow("a file inside a source")
        << "a/b/cerrado.txt" << 1 << "No se pudo copiar \"%1/a/b/cerrado.txt\": Permission denied";
    // The refusal is the destination's, and the message names the folder that could not be made there.
    QTest::newRow("a destination that refuses the run")
        << "destino" << 0
        << QString("No se pudo crear la carpeta \"%1/destino/%2\": Permission denied")
               .arg("%1", fixed_snapshot);
}

// Permission bits do not stop root: the run then goes on a thread of its own whose file-system identity is
// an unprivileged user's, which drops the privileges that would look past them.
void TestSnapshot::what_cannot_be_read_fails_the_run()
{
    QFETCH(QString, unreadable);
    QFETCH(int, copied);
    QFETCH(QString, text);
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    write_all(root / "a" / "uno.txt", "1");
    write_all(root / "a" / "b" / "cerrada" / "dentro.txt", "x");
    write_all(root / "a" / "b" / "cerrado.txt", "x");
    // Made here so that it can change owner with the rest and, in the last row, lose its
    // permissions.
    fs::create_directories(root / "destino");
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    for (const auto& entry : fs::recursive_directory_iterator(root))
        QVERIFY(lchown(entry.path().c_str(), user, user) == 0);
    // Lets the other user pass through the test's folder, which was made for its owner alone.
    QVERIFY(chmod(root.c_str(), 0755) == 0);
    QVERIFY(chmod((root / unreadable.toStdString()).c_str(), 0) == 0);
    // The last row's message holds the snapshot's name, so the time has to be known.
    fix_clock();

    std::vector<Recorded> events;
    std::jthread([&] {
        if (user != geteuid())
            setfsuid(user);
        events = run({root / "a"}, root / "destino");
    }).join();
    QCOMPARE(events.back().kind, BackupEventKind::failed);
    QCOMPARE(QString::fromStdString(events.back().text), text.arg(folder.temporary.path()));
    QCOMPARE(int(std::count_if(events.begin(), events.end(),
                               [](const Recorded& event) { return event.kind == BackupEventKind::copied; })),
             copied);
    // A failure found before the first copy leaves the destination empty; a later one leaves the
    // unfinished snapshot.
    QCOMPARE(fs::is_empty(root / "destino"), copied == 0);
}

void TestSnapshot::folders_keep_their_metadata()
{
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const fs::path source = root / "a";
    write_all(source / "privada" / "secreto.txt", "s");
    write_all(source / "privada" / "honda" / "f.txt", "f");
    write_all(source / "lectura" / "r.txt", "r");
    fs::create_directories(source / "grupo");
    // Not all file systems take user attributes. The answer is kept, and that one comparison is
    // dropped where they are missing.
    const bool attributes = setxattr((source / "grupo").c_str(), "user.vorn", "carpeta", 7, 0) == 0;
    // The empty name is the source itself. 02770 has the set-group-ID bit, and 0555 lets nothing
    // be written into the folder once it is set.
    const std::vector<std::pair<fs::path, mode_t>> modes = {
        {"privada", 0700}, {"privada/honda", 0750}, {"lectura", 0555}, {"grupo", 02770}, {"", 0711}};
    long nanoseconds = 100;
    for (const auto& [name, mode] : modes) {
        QVERIFY(chmod((source / name).c_str(), mode) == 0);
        // Each folder gets nanoseconds of its own, so times taken from a neighbour would show.
        const timespec times[2] = {{1000000000, nanoseconds}, {1100000000, nanoseconds + 1}};
        QVERIFY(utimensat(AT_FDCWD, (source / name).c_str(), times, 0) == 0);
        nanoseconds += 1000;
    }

    // While its files are written, a private folder's copy is open to its owner only.
    mode_t open_to_others = 0;
    const std::vector<Recorded> events = run({source}, root / "destino", {}, [&](const Recorded& event) {
        if (event.kind == BackupEventKind::copying && event.name == "secreto.txt") {
            const fs::path snapshot = only_snapshot(root / "destino");
            struct stat st;
            // If the folder cannot be looked at, all the bits are set, so that a wrong path or a
            // missing folder fails the test instead of passing it.
            if (stat((snapshot / "a" / "privada").c_str(), &st) == 0)
                open_to_others |= st.st_mode & 077;
            else
                open_to_others = 077;
        }
        return true;
    });
    QVERIFY2(events.back().kind == BackupEventKind::finished, events.back().text.c_str());
    QCOMPARE(open_to_others, mode_t(0));
    const fs::path target = events.back().path / "a";
    for (const auto& [name, mode] : modes) {
        struct stat from;
        struct stat to;
        QVERIFY(stat((source / name).c_str(), &from) == 0);
        QVERIFY(stat((target / name).c_str(), &to) == 0);
        // Compared with the mode from the list: at the end the copy has its final mode, no longer
        // the narrow one it had while it was filled.
        QCOMPARE(to.st_mode & 07777, mode);
        QVERIFY2(same_time(to.st_mtim, from.st_mtim), name.c_str());
        QVERIFY2(same_time(to.st_atim, from.st_atim), name.c_str());
    }
    if (attributes)
        QVERIFY(xattrs(target / "grupo") == xattrs(source / "grupo"));
    // The file is there although its folder's copy ended as 0555: the mode went on after the
    // contents.
    QCOMPARE(read_all(target / "lectura" / "r.txt"), std::string("r"));
}

void TestSnapshot::a_file_that_keeps_changing_is_counted()
{
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    write_all(root / "a" / "quieto.txt", "quieto");
    const fs::path moving = root / "a" / "cambia.log";
    write_all(moving, random_bytes(16 * 1024 * 1024, 8));

    {
        // As if another program wrote the file all through the run: each read of the copy finds it
        // longer, on each of its three tries, however fast or busy the machine.
        HeldFile changing(QByteArray::fromStdString(moving.string()), HeldFile::Hold::changed_on_each_read);
        // Changing a file as it is read needs help from the system; without it there is nothing to
        // test.
        if (!changing.problem().isEmpty())
            QSKIP(qPrintable("needs root to change a file as it is read: " + changing.problem()));
        const std::vector<Recorded> events = run({root / "a"}, root / "destino");
        // Shows that the file really was caught at least three times; otherwise a count of changed
        // files would prove little.
        QVERIFY2(changing.events() >= 3, qPrintable(QStringLiteral("%1 reads").arg(changing.events())));
        QVERIFY2(events.back().kind == BackupEventKind::finished, events.back().text.c_str());
        // A file that never held still is copied and counted like the other; `changing` is what
        // tells them apart.
        QCOMPARE(events.back().count, std::uint64_t(2));
        QCOMPARE(events.back().changing, std::uint64_t(1));
        // It only grew, so its copy has at least the 16 MiB it started with.
        QVERIFY(fs::file_size(events.back().path / "a" / "cambia.log") >= (16u << 20));
    }

    // Left alone, the same file is one version, and nothing is said.
    const std::vector<Recorded> quiet = run({root / "a"}, root / "destino");
    QCOMPARE(quiet.back().kind, BackupEventKind::finished);
    QCOMPARE(quiet.back().changing, std::uint64_t(0));
    // `changing` has left its block, so the file stays as it is and can be compared with its copy.
    QVERIFY(read_all(quiet.back().path / "a" / "cambia.log") == read_all(moving));
}

void TestSnapshot::a_taken_name_moves_on_at_once_data()
{
    // How many seconds ahead of the fixed clock an earlier run took its name, or -1 for no earlier
    // run.
    QTest::addColumn<int>("earlier");
    // How many names are planted, from the fixed second on.
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("planted");
    // The clock is fixed and never moves: a run that waited for it to move on would never end.
    QTest::newRow("40 names planted as links, the clock frozen") << -1 << 40 << "links";
    // The names of seconds 0 to 58 are gone and second 59, the last one tried, is free.
    QTest::newRow("59 names taken by files and folders") << -1 << 59 << "files and folders";
    // Seconds 0 to 20 are planted and the earlier run holds 21, so the new run has to end up at
    // 22.
    QTest::newRow("the clock set back behind a run's name") << 21 << 21 << "links";
    QTest::newRow("60 names taken: the run fails") << -1 << 60 << "links";
}

// Names of the coming seconds planted in the destination never hold a run: each taken name moves the run
// on to the next second's at once, and after 60 of them the run fails, naming the destination.
void TestSnapshot::a_taken_name_moves_on_at_once()
{
    QFETCH(int, earlier);
    QFETCH(int, taken);
    QFETCH(QString, planted);
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const fs::path destination = root / "destino";
    write_all(root / "a" / "f.txt", "f");
    // The planted links lead here; whatever was written through one would turn up beside this
    // file.
    write_all(root / "fuera" / "intacto.txt", "intacto");
    fix_clock();
    const std::tm fixed = local_now();
    // The name of the snapshot that many seconds after the fixed time. The sum is done in seconds
    // and turned back into fields, so it carries over: 51 seconds after 07:08:09 the name ends in
    // 070900.
    const auto name_at = [&](int second) {
        return snapshot_name(as_fields(as_seconds(fixed) + std::chrono::seconds(second)));
    };
    // A run whose name is some seconds on, and then the clock set back to before it.
    if (earlier >= 0) {
        std::tm ahead = as_fields(as_seconds(fixed) + std::chrono::seconds(earlier));
        set_fixed_clock(ahead);
        QCOMPARE(run({root / "a"}, destination).back().kind, BackupEventKind::finished);
        fix_clock();
    }
    // Without an earlier run nothing has made the destination yet.
    fs::create_directories(destination);
    for (int i = 0; i < taken; ++i) {
        const fs::path name = destination / name_at(i);
        // In the mixed row the kinds take turns: 0 a link, 1 a file, 2 a folder, 3 a link again. A
        // name counts as taken whatever holds it.
        if (planted == "links" || i % 3 == 0)
            fs::create_directory_symlink(root / "fuera", name);
        else if (i % 3 == 1)
            write_all(name, "un archivo");
        else
            write_all(name / "dentro.txt", "una carpeta");
    }
    // The names in the destination before the run, to show afterwards that it added its own and
    // touched no other.
    std::set<fs::path> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination))
        before.insert(entry.path().filename());

    const std::vector<Recorded> events = run({root / "a"}, destination);
    // The clock was never stepped on by the run.
    QCOMPARE(snapshot_name(local_now()), snapshot_name(fixed));
    std::set<fs::path> after;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination))
        after.insert(entry.path().filename());
    if (taken >= 60) {
        // The run gives up before it announces a count.
        QCOMPARE(events.size(), std::size_t(1));
        QCOMPARE(events.back().kind, BackupEventKind::failed);
        QCOMPARE(QString::fromStdString(events.back().text),
                 QString("No se pudo crear la copia en \"%1\": los nombres de los 60 segundos siguientes ya "
                         "existen")
                     .arg(QString::fromStdString(destination.string())));
        // Nothing is left behind, not even under a hidden name.
        QVERIFY(after == before);
    } else {
        QVERIFY2(events.back().kind == BackupEventKind::finished, events.back().text.c_str());
        // With 40 names planted, 0 to 39 are taken and the run gets 40; after an earlier run at 21
        // it gets 22.
        const int second = earlier >= 0 ? earlier + 1 : taken;
        QCOMPARE(events.back().path, destination / name_at(second));
        after.erase(name_at(second));
        // The folder of the indexes exists already when an earlier run made it, and otherwise
        // appears with this one. Taking it out of both sets serves either case.
        after.erase(".vornbackup_indices");
        before.erase(".vornbackup_indices");
        QVERIFY(after == before);
        QCOMPARE(describe(events.back().path), (QStringList{"a/", "a/f.txt=f"}));
    }
    // Nothing was written through the planted links.
    QCOMPARE(describe(root / "fuera"), QStringList{"intacto.txt=intacto"});
}

void TestSnapshot::an_entry_that_cannot_be_looked_at_fails_the_run_data()
{
    // Passed on when the ext4 file system is made: "^filetype" turns off the feature that stores
    // each entry's type in its folder.
    QTest::addColumn<QString>("features");
    QTest::addColumn<int>("copied");
    QTest::addColumn<QString>("text");
    // Without types in the listing, a file is known only by looking at it, which fails here; before
    // anything is copied.
    QTest::newRow("a file system whose listing gives no type")
        << "^filetype" << 0 << "No se pudo leer \"%1/a/cerrada/dentro.txt\": Permission denied";
    // Here the entry is known to be a file from its name's listing, so counting succeeds, uno.txt
    // is copied, and the refusal comes when this file is opened.
    QTest::newRow("one whose listing gives the type")
        << "filetype" << 1 << "No se pudo copiar \"%1/a/cerrada/dentro.txt\": Permission denied";
}

// A folder that can be listed but not entered: its entries have names, and nothing more can be told of
// them. Such an entry fails the run, naming it, on every file system.
void TestSnapshot::an_entry_that_cannot_be_looked_at_fails_the_run()
{
    QFETCH(QString, features);
    QFETCH(int, copied);
    QFETCH(QString, text);
    if (geteuid() != 0)
        QSKIP("Mounting the file system of the source needs root");
    const TestFolder folder;
    QVERIFY(folder.valid());
    const fs::path& root = folder.root;
    const fs::path source = root / "fuente";
    // The source is what gets mounted here, since its listing is what differs. Declared after
    // `folder`, so it is destroyed first.
    const SmallFileSystem mounted(source, "16M", "ext4", features);
    if (!mounted.mounted())
        QSKIP(qPrintable("Cannot mount ext4 here: " + mounted.problem()));
    write_all(source / "a" / "uno.txt", "1");
    write_all(source / "a" / "cerrada" / "dentro.txt", "x");
    fs::create_directories(root / "destino");
    constexpr uid_t user = 65534;
    for (const fs::path& path : {source / "a", source / "a" / "uno.txt", source / "a" / "cerrada",
                                 source / "a" / "cerrada" / "dentro.txt", root / "destino"})
        QVERIFY(lchown(path.c_str(), user, user) == 0);
    QVERIFY(chmod(root.c_str(), 0755) == 0);
    // Listed, never entered.
    QVERIFY(chmod((source / "a" / "cerrada").c_str(), 0644) == 0);
    fix_clock();

    std::vector<Recorded> events;
    std::jthread([&] {
        // No question about the user here: the test has already been skipped for anyone but root.
        setfsuid(user);
        events = run({source / "a"}, root / "destino");
    }).join();
    QCOMPARE(events.back().kind, BackupEventKind::failed);
    // %1 is the mounted folder in this test, not the test's own folder as elsewhere.
    QCOMPARE(QString::fromStdString(events.back().text), text.arg(QString::fromStdString(source.string())));
    QCOMPARE(int(std::count_if(events.begin(), events.end(),
                               [](const Recorded& event) { return event.kind == BackupEventKind::copied; })),
             copied);
    // An empty destination for the failure found while counting, an unfinished snapshot for the
    // one met while copying.
    QCOMPARE(fs::is_empty(root / "destino"), copied == 0);
}

// A main function without a graphical application, so no display is needed. The class is declared
// in this source file, so the code moc generates for it has to be included after it.
QTEST_GUILESS_MAIN(TestSnapshot)
#include "test_snapshot.moc"
