// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/native_copy.h"
#include "tests/support/tool.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;
using native::DiskKind;

namespace native {

// How a failed comparison names the kinds.
char* toString(DiskKind kind)
{
    // QtTest frees this text with delete[], so it has to come from qstrdup, which allocates with
    // new[]; a plain literal would be freed wrongly. QCOMPARE finds the function by
    // argument-dependent lookup, which is why it stands in the namespace of DiskKind.
    return qstrdup(kind == DiskKind::rotational ? "rotational"
                   : kind == DiskKind::solid    ? "solid"
                                                : "unknown");
}

} // namespace native

namespace {

// What lsblk, which reads the kernel's report apart from the program, says of the block device `device`;
// nothing when it does not list it.
std::optional<DiskKind> lsblk_kind(dev_t device)
{
    // An empty answer from run_tool means success; otherwise it is the text of the problem. A
    // lsblk that fails therefore gives nothing, just like a device it does not list.
    QString listing;
    if (!run_tool("lsblk", {"-no", "ROTA,MAJ:MIN"}, &listing).isEmpty())
        return std::nullopt;
    // The same "major:minor" form lsblk prints, so major 7 and minor 3 give "7:3".
    const QString wanted = QString("%1:%2").arg(major(device)).arg(minor(device));
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts)) {
        // The columns are padded with spaces: "   0   7:3  " becomes {"0", "7:3"}. A line without
        // exactly two fields is passed over.
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() == 2 && fields[1] == wanted)
            return fields[0] == "1" ? DiskKind::rotational : DiskKind::solid;
    }
    return std::nullopt;
}

// A file system on loop devices of its own, one for each flag of `rotational` ('1' spinning, '0' solid),
// which the kernel reports as told.
class LoopMount
{
public:
    // The constructor does not throw for a failed tool or mount: it leaves the reason in problem_
    // and returns. The object then counts as built, so the destructor still runs and detaches the
    // devices attached so far.
    LoopMount(const fs::path& root, const QString& type, const QString& rotational)
    {
        // attach() adds to loops_, so the image number goes up by itself: "01" gives imagen0
        // reported solid and imagen1 reported spinning.
        for (const QChar flag : rotational) {
            if (!attach(root / ("imagen" + std::to_string(loops_.size())), flag == u'1'))
                return;
        }
        // A btrfs is made over all the devices, an ext4 over the first alone, so an ext4 row needs
        // exactly one flag.
        problem_ = type == "btrfs" ? run_tool("mkfs.btrfs", QStringList{"-q"} + loops_)
                                   : run_tool("mkfs.ext4", {"-q", "-F", loops_.value(0)});
        if (!problem_.isEmpty())
            return;
        folder_ = root / "montaje";
        fs::create_directory(folder_);
        // The other disks of a btrfs are named to the mount, in case nothing has scanned them yet.
        QStringList others;
        // Starts at 1 because the first device is the one passed to mount; a second one becomes
        // "device=/dev/loop5", say.
        for (qsizetype i = 1; i < loops_.size(); ++i)
            others << "device=" + loops_[i];
        if (::mount(loops_[0].toLocal8Bit().constData(), folder_.c_str(), type.toLatin1().constData(), 0,
                    others.isEmpty() ? nullptr : others.join(',').toLocal8Bit().constData()) != 0) {
            problem_ = "mount: " + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~LoopMount()
    {
        // The file system goes before the devices beneath it. MNT_DETACH takes the mount out of
        // the tree at once even if something still has a file open there.
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        for (const QString& loop : loops_)
            run_tool("losetup", {"--detach", loop});
    }

    const fs::path& folder() const { return folder_; }
    const QString& problem() const { return problem_; }
    /// The numbers of the loop devices.
    const std::vector<dev_t>& devices() const { return devices_; }

private:
    bool attach(const fs::path& image, bool rotational)
    {
        // resize_file needs a file that exists, so an empty one is made first. It then grows to
        // 128 MiB (128 << 20 = 134217728 bytes) without data being written.
        std::ofstream(image).flush();
        fs::resize_file(image, 128u << 20);
        QString loop;
        problem_ = run_tool("losetup", {"--find", "--show", QString::fromStdString(image.string())}, &loop);
        if (!problem_.isEmpty())
            return false;
        // Recorded before the steps that can still fail, so that the destructor detaches this
        // device too.
        loops_ << loop.trimmed();
        struct stat st;
        if (::stat(loops_.last().toLocal8Bit().constData(), &st) != 0) {
            problem_ = "cannot look at " + loops_.last();
            return false;
        }
        // st_rdev is the number of the device the node stands for; st_dev would be that of the
        // file system holding /dev.
        devices_.push_back(st.st_rdev);
        // The last part of the path names the device in /sys: "/dev/loop3" gives "loop3".
        const QString flag = "/sys/block/" + loops_.last().section('/', -1) + "/queue/rotational";
        std::ofstream flag_file(flag.toStdString());
        // Without the flush the text would stay in the stream's buffer, and a refusal by the
        // kernel would not show in the check below.
        flag_file << (rotational ? '1' : '0') << std::flush;
        if (!flag_file) {
            problem_ = "cannot write " + flag;
            return false;
        }
        return true;
    }

    // loops_ and devices_ follow the order of the flags, so entry i of both belongs to flag i once
    // the constructor has succeeded.
    QStringList loops_;
    std::vector<dev_t> devices_;
    fs::path folder_;
    bool mounted_ = false;
    QString problem_;
};

} // namespace

class TestDiskKind : public QObject
{
    Q_OBJECT

private slots:
    void system_report_data();
    void system_report();
};

void TestDiskKind::system_report_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("file_system");
    QTest::addColumn<QString>("rotational");

    // place: where the path is; file_system and rotational: what the test's loop devices hold and how the
    // kernel is told to report each ('1' spinning, '0' solid).
    const auto row = [](const char* name, const char* place, const char* file_system,
                        const char* rotational) {
        QTest::newRow(name) << QString(place) << QString(file_system) << rotational;
    };
    row("a RAM disk: /dev/shm", "shm", "", "");
    row("the build folder's disk", "build folder", "", "");
    row("a file on the build folder's disk", "build file", "", "");
    row("a path that does not exist", "missing", "", "");
    row("a loop device reported solid", "loop", "ext4", "0");
    row("a loop device reported spinning", "loop", "ext4", "1");
    row("btrfs on a device reported solid", "loop", "btrfs", "0");
    row("btrfs on a device reported spinning", "loop", "btrfs", "1");
    row("a btrfs subvolume on a spinning device", "subvolume", "btrfs", "1");
    row("btrfs on two solid devices", "loop", "btrfs", "00");
    // Reading in parallel would make the spinning one seek.
    row("btrfs on a solid and a spinning device", "loop", "btrfs", "01");
    row("btrfs on a spinning and a solid device", "loop", "btrfs", "10");
}

void TestDiskKind::system_report()
{
    QFETCH(QString, place);
    QFETCH(QString, file_system);
    QFETCH(QString, rotational);

    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const fs::path root = temporary.path().toStdString();

    if (place == "shm") {
        struct statfs fs;
        if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
            QSKIP("No tmpfs at /dev/shm here");
        QCOMPARE(native::disk_kind("/dev/shm"), DiskKind::unknown);
        return;
    }
    if (place == "missing") {
        // The parent folder is missing as well, and the answer must not be that of the disk
        // holding `root`.
        QCOMPARE(native::disk_kind(root / "no-existe" / "carpeta"), DiskKind::unknown);
        return;
    }
    if (place == "build folder" || place == "build file") {
        const fs::path path = (place == "build folder" ? QCoreApplication::applicationDirPath()
                                                       : QCoreApplication::applicationFilePath())
                                  .toStdString();
        struct stat st;
        QVERIFY(::stat(path.c_str(), &st) == 0);
        // Some file systems, btrfs among them, give files a device number that belongs to no block
        // device; lsblk cannot list it and the row is skipped.
        const std::optional<DiskKind> expected = lsblk_kind(st.st_dev);
        if (!expected)
            QSKIP("The build folder is not on a block device that lsblk lists");
        QCOMPARE(native::disk_kind(path), *expected);
        return;
    }

    if (::geteuid() != 0)
        QSKIP("Needs root to set up a loop device");
    if (QStandardPaths::findExecutable("mkfs." + file_system).isEmpty())
        QSKIP(qPrintable("No mkfs." + file_system + " here"));
    // Declared after `temporary`, so it is destroyed first: the file system is unmounted before
    // the folder with its images is deleted.
    const LoopMount mounted(root, file_system, rotational);
    if (!mounted.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount a loop device here: " + mounted.problem()));
    // Proves that the kernel took the flags before disk_kind is judged by them.
    for (std::size_t i = 0; i < mounted.devices().size(); ++i) {
        const std::optional<DiskKind> reported = lsblk_kind(mounted.devices()[i]);
        QVERIFY2(reported.has_value(), "lsblk does not list the loop device");
        QCOMPARE(*reported, rotational[i] == u'1' ? DiskKind::rotational : DiskKind::solid);
    }
    // One spinning disk is enough to make the whole file system count as rotational: "01" and "10"
    // both expect it.
    const DiskKind expected = rotational.contains(u'1') ? DiskKind::rotational : DiskKind::solid;

    fs::path folder = mounted.folder();
    if (place == "subvolume") {
        QCOMPARE(
            run_tool("btrfs", {"subvolume", "create", QString::fromStdString((folder / "sub").string())}),
            QString());
        folder /= "sub";
        struct stat top, sub;
        QVERIFY(::stat(mounted.folder().c_str(), &top) == 0 && ::stat(folder.c_str(), &sub) == 0);
        // A subvolume has a device number of its own. If the two were equal, this row would test
        // nothing beyond the plain btrfs one.
        QVERIFY(top.st_dev != sub.st_dev);
    }
    QCOMPARE(native::disk_kind(folder), expected);
    // The unnamed stream is closed at the end of the statement, so the file exists when it is
    // asked about.
    std::ofstream(folder / "archivo.txt") << "datos";
    QCOMPARE(native::disk_kind(folder / "archivo.txt"), expected);
}

QTEST_GUILESS_MAIN(TestDiskKind)
#include "test_disk_kind.moc"
