// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock.h"
#include "engine/snapshot.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t block = 4096;

QString run_tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return program + " did not finish";
    if (process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

// A file system of `kind` in a loop image, mounted over `folder` for one test (root only).
class LoopFileSystem
{
public:
    LoopFileSystem(const fs::path& image, const fs::path& folder, const QString& kind) : folder_(folder)
    {
        fs::create_directories(folder_);
        if (::geteuid() != 0) {
            problem_ = "needs root";
            return;
        }
        const QString mkfs = "mkfs." + kind;
        if (QStandardPaths::findExecutable(mkfs).isEmpty()) {
            problem_ = "no " + mkfs + " here";
            return;
        }
        {
            std::ofstream(image).flush();
        }
        fs::resize_file(image, 320 * mib);
        const QString path = QString::fromStdString(image.string());
        const QStringList options = kind == "xfs"     ? QStringList{"-q", "-m", "reflink=1", path}
                                    : kind == "btrfs" ? QStringList{"-q", path}
                                    : kind == "vfat"  ? QStringList{path}
                                                      : QStringList{"-q", "-F", path};
        problem_ = run_tool(mkfs, options);
        if (problem_.isEmpty())
            problem_ = run_tool("mount", {"-o", "loop", path, QString::fromStdString(folder_.string())});
        mounted_ = problem_.isEmpty();
    }
    ~LoopFileSystem()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    const QString& problem() const { return problem_; }

private:
    fs::path folder_;
    bool mounted_ = false;
    QString problem_;
};

// One run with the clock fixed at 2024-05-06 07:08:`second`, so that each run has a folder of its own;
// whether it finished, and how many unchanged files it copied in full for want of links and clones.
bool run_at(int second, const fs::path& source, const fs::path& destination,
            std::uint64_t* unshared = nullptr)
{
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = second;
    set_fixed_clock(when);
    bool finished = false;
    run_backup({{source}, destination}, [&](const BackupEvent& event) {
        if (event.kind == BackupEventKind::finished) {
            finished = true;
            if (unshared)
                *unshared = event.unshared;
        }
        return true;
    });
    return finished;
}

fs::path copy_at(const fs::path& destination, int second, const fs::path& name)
{
    char folder[64];
    std::snprintf(folder, sizeof folder, "backup_20240506_0708%02d", second);
    return destination / folder / "origen" / name;
}

// Files changed within the last second are not trusted as unchanged by the next run: the engine's clock
// is put past that second, instead of waiting for it.
void settle()
{
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::milliseconds(1100));
}

std::string random_bytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string read_all(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool write_at(const fs::path& path, std::uint64_t offset, const std::string& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                                        static_cast<ssize_t>(bytes.size());
    return fd >= 0 && close(fd) == 0 && written;
}

// How many bytes of the file's data lie in extents shared with another file, and how many in its own.
struct Extents
{
    std::uint64_t shared = 0;
    std::uint64_t own = 0;
};

std::optional<Extents> extents_of(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Extents found;
    constexpr unsigned count = 64;
    alignas(fiemap) char buffer[sizeof(fiemap) + count * sizeof(fiemap_extent)];
    for (std::uint64_t start = 0;;) {
        std::memset(buffer, 0, sizeof buffer);
        auto* map = reinterpret_cast<fiemap*>(buffer);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = count;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            close(fd);
            return std::nullopt;
        }
        bool last = map->fm_mapped_extents == 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            (extent.fe_flags & FIEMAP_EXTENT_SHARED ? found.shared : found.own) += extent.fe_length;
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last)
            break;
    }
    close(fd);
    return found;
}

// Whether the file has data anywhere in [from, to).
bool has_data(const fs::path& path, off_t from, off_t to)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t data = lseek(fd, from, SEEK_DATA);
    close(fd);
    return data >= 0 && data < to;
}

struct stat status_of(const fs::path& path)
{
    struct stat st
    {
    };
    lstat(path.c_str(), &st);
    return st;
}

} // namespace

class TestBlockSharing : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        set_fixed_clock(std::nullopt);
        set_fixed_system_clock(std::nullopt);
    }

    void a_changed_file_shares_its_unchanged_blocks_data();
    void a_changed_file_shares_its_unchanged_blocks();
    void an_unchanged_file_is_a_hard_link_data();
    void an_unchanged_file_is_a_hard_link();
    void a_copy_at_its_link_limit_data();
    void a_copy_at_its_link_limit();
    void a_destination_without_links_says_so_data();
    void a_destination_without_links_says_so();
};

void TestBlockSharing::a_changed_file_shares_its_unchanged_blocks_data()
{
    QTest::addColumn<QString>("file_system");
    QTest::addColumn<QString>("change");
    // The most bytes of the new copy that may be its own, and the least that it must share with the
    // earlier copy (-1: it shares nothing, it is a full copy).
    QTest::addColumn<qint64>("own_at_most");
    QTest::addColumn<qint64>("shared_at_least");

    for (const char* file_system : {"xfs", "btrfs"}) {
        const auto row = [&](const char* change, qint64 own, qint64 shared) {
            QTest::addRow("%s, %s", file_system, change)
                << QString(file_system) << QString(change) << own << shared;
        };
        row("1 MiB appended", mib + block, 4 * mib - block);
        row("an edit in the middle", 4 * block, 4 * mib - 4 * block);
        row("cut to a third, not at a block's end", block, (4 * mib) / 3 - block);
        row("holes made and filled", 2 * block, mib + mib / 2);
        row("a small file changed", 256 * 1024, -1);
        row("the earlier copy edited in place", 5 * mib, -1);
        // Its size and time put back: whether it is trusted is the reuse checks' to say; its bytes never
        // reach the new copy.
        row("the earlier copy edited, its size and time put back", 5 * mib, 0);
    }
    QTest::newRow("ext4, which has no clones: a full copy")
        << "ext4"
        << "1 MiB appended" << qint64(5 * mib) << qint64(-1);
}

// A file copied by a first run, changed, and copied by a second run into a snapshot on a file system with
// clones: the new copy is the source byte for byte, with its holes and metadata, made of the earlier
// copy's blocks except where they differ (FIEMAP's shared extents), and the earlier copy is left as it was.
void TestBlockSharing::a_changed_file_shares_its_unchanged_blocks()
{
    QFETCH(QString, file_system);
    QFETCH(QString, change);
    QFETCH(qint64, own_at_most);
    QFETCH(qint64, shared_at_least);

    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    const LoopFileSystem mounted(root / "imagen", destination, file_system);
    if (!mounted.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount " + file_system + " here: " + mounted.problem()));
    fs::create_directories(source);
    const fs::path file = source / "archivo.bin";
    const bool small = change == "a small file changed";
    const bool holes = change == "holes made and filled";
    if (holes) {
        // Data in the first and the last MiB, a hole of 2 MiB between them.
        QVERIFY(write_at(file, 0, random_bytes(mib, 1)));
        QVERIFY(write_at(file, 3 * mib, random_bytes(mib, 2)));
    } else {
        QVERIFY(write_at(file, 0, random_bytes(small ? 256 * 1024 : 4 * mib, 1)));
    }
    QVERIFY(chmod(file.c_str(), 0640) == 0);
    settle();
    QVERIFY(run_at(1, source, destination));
    const fs::path earlier = copy_at(destination, 1, "archivo.bin");
    QCOMPARE(read_all(earlier), read_all(file));

    if (change == "1 MiB appended") {
        QVERIFY(write_at(file, 4 * mib, random_bytes(mib, 3)));
    } else if (change == "an edit in the middle") {
        QVERIFY(write_at(file, 2 * mib + 100, random_bytes(10000, 3)));
    } else if (change == "cut to a third, not at a block's end") {
        fs::resize_file(file, (4 * mib) / 3);
    } else if (holes) {
        QVERIFY(write_at(file, 2 * mib, random_bytes(block, 3)));
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 3 * mib, mib / 2) == 0);
        QVERIFY(close(fd) == 0);
    } else if (small) {
        QVERIFY(write_at(file, 1000, random_bytes(64 * 1024, 3)));
    } else {
        QVERIFY(write_at(file, mib, random_bytes(mib, 3)));
    }
    if (change.startsWith("the earlier copy edited")) {
        const struct stat before = status_of(earlier);
        QVERIFY(write_at(earlier, 0, random_bytes(block, 4)));
        if (change.contains("put back")) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(utimensat(AT_FDCWD, earlier.c_str(), times, 0) == 0);
        }
    }
    const std::string edited_bytes = read_all(earlier);
    settle();
    QVERIFY(run_at(2, source, destination));

    const fs::path copy = copy_at(destination, 2, "archivo.bin");
    QVERIFY(read_all(copy) == read_all(file));
    QVERIFY(read_all(earlier) == edited_bytes);
    const struct stat copied = status_of(copy);
    const struct stat original = status_of(file);
    QCOMPARE(copied.st_size, original.st_size);
    QCOMPARE(copied.st_mode & 07777, original.st_mode & 07777);
    QCOMPARE(copied.st_mtim.tv_sec, original.st_mtim.tv_sec);
    QCOMPARE(copied.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    QVERIFY(copied.st_ino != status_of(earlier).st_ino);
    if (holes) {
        QVERIFY(!has_data(copy, static_cast<off_t>(mib), static_cast<off_t>(2 * mib)));
        QVERIFY(!has_data(copy, static_cast<off_t>(2 * mib + block), static_cast<off_t>(3 * mib)));
        QVERIFY(!has_data(copy, static_cast<off_t>(3 * mib), static_cast<off_t>(3 * mib + mib / 2)));
    }

    const std::optional<Extents> extents = extents_of(copy);
    QVERIFY(extents.has_value());
    const QString seen = QString("own %1, shared %2").arg(extents->own).arg(extents->shared);
    QVERIFY2(extents->own <= static_cast<std::uint64_t>(own_at_most), qPrintable(seen));
    if (shared_at_least < 0)
        QVERIFY2(extents->shared == 0, qPrintable(seen));
    else
        QVERIFY2(extents->shared >= static_cast<std::uint64_t>(shared_at_least), qPrintable(seen));
}

void TestBlockSharing::an_unchanged_file_is_a_hard_link_data()
{
    QTest::addColumn<QString>("file_system");
    QTest::newRow("ext4") << "ext4";
    QTest::newRow("XFS, which also clones") << "xfs";
    QTest::newRow("Btrfs, which also clones") << "btrfs";
}

// A repeat run keeps an unchanged file, large or small, as a hard link to its earlier copy: one inode,
// two links, the earlier copy's times (its access time too), and no clone even where the file system
// offers one.
void TestBlockSharing::an_unchanged_file_is_a_hard_link()
{
    QFETCH(QString, file_system);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    const LoopFileSystem mounted(root / "imagen", destination, file_system);
    if (!mounted.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount " + file_system + " here: " + mounted.problem()));
    fs::create_directories(source / "sub");
    QVERIFY(write_at(source / "grande.bin", 0, random_bytes(3 * mib, 1)));
    QVERIFY(write_at(source / "sub" / "pequeño.txt", 0, "hola"));
    settle();
    QVERIFY(run_at(1, source, destination));
    settle();
    QVERIFY(run_at(2, source, destination));
    for (const fs::path& name : {fs::path("grande.bin"), fs::path("sub") / "pequeño.txt"}) {
        const struct stat first = status_of(copy_at(destination, 1, name));
        const struct stat second = status_of(copy_at(destination, 2, name));
        QCOMPARE(second.st_ino, first.st_ino);
        QCOMPARE(second.st_nlink, nlink_t(2));
        QCOMPARE(second.st_atim.tv_nsec, first.st_atim.tv_nsec);
        QCOMPARE(read_all(copy_at(destination, 2, name)), read_all(source / name));
    }
}

void TestBlockSharing::a_copy_at_its_link_limit_data()
{
    QTest::addColumn<QString>("file_system");
    QTest::addColumn<bool>("cloned");
    // The limits are the file systems' own: 65,535 links to a file on Btrfs, 65,000 on ext4. XFS allows
    // two thousand million, more than a test can make.
    QTest::newRow("Btrfs: a clone") << "btrfs" << true;
    QTest::newRow("ext4: a copy") << "ext4" << false;
}

// An earlier copy with as many links as its file system allows (made for real, link by link, until the
// system answers EMLINK): the repeat run takes a clone of it where the file system clones, else copies
// the file; the other unchanged file is still a link.
void TestBlockSharing::a_copy_at_its_link_limit()
{
    QFETCH(QString, file_system);
    QFETCH(bool, cloned);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    const LoopFileSystem mounted(root / "imagen", destination, file_system);
    if (!mounted.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount " + file_system + " here: " + mounted.problem()));
    fs::create_directories(source);
    QVERIFY(write_at(source / "lleno.bin", 0, random_bytes(64 * 1024, 1)));
    QVERIFY(write_at(source / "otro.txt", 0, "otro"));
    settle();
    QVERIFY(run_at(1, source, destination));
    const fs::path earlier = copy_at(destination, 1, "lleno.bin");

    const fs::path links = destination / "enlaces";
    int made = 0;
    for (;; ++made) {
        if (made % 10000 == 0)
            fs::create_directories(links / std::to_string(made / 10000));
        const fs::path link = links / std::to_string(made / 10000) / std::to_string(made);
        if (::link(earlier.c_str(), link.c_str()) != 0) {
            QCOMPARE(errno, EMLINK);
            break;
        }
    }
    QVERIFY(made > 60000);

    settle();
    QVERIFY(run_at(2, source, destination));
    const fs::path copy = copy_at(destination, 2, "lleno.bin");
    QCOMPARE(read_all(copy), read_all(source / "lleno.bin"));
    QVERIFY(status_of(copy).st_ino != status_of(earlier).st_ino);
    QCOMPARE(status_of(copy).st_nlink, nlink_t(1));
    const std::optional<Extents> extents = extents_of(copy);
    QVERIFY(extents.has_value());
    QCOMPARE(extents->shared != 0, cloned);
    QCOMPARE(status_of(copy_at(destination, 2, "otro.txt")).st_ino,
             status_of(copy_at(destination, 1, "otro.txt")).st_ino);
}

void TestBlockSharing::a_destination_without_links_says_so_data()
{
    QTest::addColumn<QString>("file_system");
    QTest::addColumn<bool>("refused");
    // Links and clones fail with EXDEV there, as on a share that takes neither.
    QTest::newRow("the earlier snapshot on a mount of its own") << "bind" << true;
    QTest::newRow("ext4: links") << "ext4" << false;
}

// A repeat run whose links and clones of the earlier copies are refused copies every unchanged file in
// full, and its end says how many, for the outcome to tell the user.
void TestBlockSharing::a_destination_without_links_says_so()
{
    QFETCH(QString, file_system);
    QFETCH(bool, refused);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path source = root / "origen";
    const fs::path destination = root / "destino";
    const LoopFileSystem mounted(root / "imagen", destination, "ext4");
    if (!mounted.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount ext4 here: " + mounted.problem()));
    fs::create_directories(source / "sub");
    QVERIFY(write_at(source / "a.txt", 0, "uno"));
    QVERIFY(write_at(source / "sub" / "b.txt", 0, "dos"));
    QVERIFY(write_at(source / "c.txt", 0, "tres"));
    settle();
    std::uint64_t unshared = 99;
    QVERIFY(run_at(1, source, destination, &unshared));
    QCOMPARE(unshared, std::uint64_t(0));
    const fs::path earlier = destination / "backup_20240506_070801";
    bool moved = false;
    if (file_system == "bind") {
        // The snapshot mounted again at its own place: the same files, which no link or clone from the
        // new snapshot can reach across the mounts.
        QVERIFY(::mount(earlier.c_str(), earlier.c_str(), nullptr, MS_BIND, nullptr) == 0);
        moved = true;
    }
    QVERIFY(write_at(source / "c.txt", 0, "TRES"));
    settle();
    const bool finished = run_at(2, source, destination, &unshared);
    if (moved)
        ::umount2(earlier.c_str(), MNT_DETACH);
    QVERIFY(finished);
    QCOMPARE(unshared, std::uint64_t(refused ? 2 : 0));
    QCOMPARE(read_all(copy_at(destination, 2, fs::path("sub") / "b.txt")), std::string("dos"));
}

QTEST_GUILESS_MAIN(TestBlockSharing)
#include "test_block_sharing.moc"
