#include "backup/native_copy.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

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
    return qstrdup(kind == DiskKind::rotational ? "rotational"
                   : kind == DiskKind::solid    ? "solid"
                                                : "unknown");
}

} // namespace native

namespace {

QString run_tool(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return program + " did not finish";
    if (process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return {};
}

// What lsblk, which reads the kernel's report apart from the program, says of the block device `device`;
// nothing when it does not list it.
std::optional<DiskKind> lsblk_kind(dev_t device)
{
    QString listing;
    if (!run_tool("lsblk", {"-no", "ROTA,MAJ:MIN"}, &listing).isEmpty())
        return std::nullopt;
    const QString wanted = QString("%1:%2").arg(major(device)).arg(minor(device));
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() == 2 && fields[1] == wanted)
            return fields[0] == "1" ? DiskKind::rotational : DiskKind::solid;
    }
    return std::nullopt;
}

// A file system on a loop device of its own, which the kernel reports as spinning or not as told.
class LoopMount
{
public:
    LoopMount(const fs::path& root, const QString& type, bool rotational)
    {
        const fs::path image = root / "imagen";
        std::ofstream(image).flush();
        fs::resize_file(image, 128u << 20);
        QString device;
        problem_ = run_tool("losetup", {"--find", "--show", QString::fromStdString(image.string())}, &device);
        if (!problem_.isEmpty())
            return;
        device_ = device.trimmed();
        const QString flag = "/sys/block/" + device_.section('/', -1) + "/queue/rotational";
        if (!std::ofstream(flag.toStdString()).write(rotational ? "1" : "0", 1)) {
            problem_ = "cannot write " + flag;
            return;
        }
        problem_ = type == "btrfs" ? run_tool("mkfs.btrfs", {"-q", device_})
                                   : run_tool("mkfs.ext4", {"-q", "-F", device_});
        if (!problem_.isEmpty())
            return;
        folder_ = root / "montaje";
        fs::create_directory(folder_);
        if (::mount(device_.toLocal8Bit().constData(), folder_.c_str(), type.toLatin1().constData(), 0,
                    nullptr) != 0) {
            problem_ = "mount: " + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
        struct stat st;
        if (::stat(device_.toLocal8Bit().constData(), &st) == 0)
            this->device = st.st_rdev;
    }
    ~LoopMount()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), 0);
        if (!device_.isEmpty())
            run_tool("losetup", {"--detach", device_});
    }

    const fs::path& folder() const { return folder_; }
    const QString& problem() const { return problem_; }
    dev_t device = 0;

private:
    QString device_;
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
    QTest::addColumn<bool>("rotational");

    QTest::newRow("a RAM disk: /dev/shm") << "shm" << QString() << false;
    QTest::newRow("the build folder's disk") << "build folder" << QString() << false;
    QTest::newRow("a file on the build folder's disk") << "build file" << QString() << false;
    QTest::newRow("a path that does not exist") << "missing" << QString() << false;
    QTest::newRow("a loop device reported solid") << "loop"
                                                  << "ext4" << false;
    QTest::newRow("a loop device reported spinning") << "loop"
                                                     << "ext4" << true;
    QTest::newRow("btrfs on a device reported solid") << "loop"
                                                      << "btrfs" << false;
    QTest::newRow("btrfs on a device reported spinning") << "loop"
                                                         << "btrfs" << true;
    QTest::newRow("a btrfs subvolume on a spinning device") << "subvolume"
                                                            << "btrfs" << true;
}

void TestDiskKind::system_report()
{
    QFETCH(QString, place);
    QFETCH(QString, file_system);
    QFETCH(bool, rotational);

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
        QCOMPARE(native::disk_kind(root / "no-existe" / "carpeta"), DiskKind::unknown);
        return;
    }
    if (place == "build folder" || place == "build file") {
        const fs::path path = (place == "build folder" ? QCoreApplication::applicationDirPath()
                                                       : QCoreApplication::applicationFilePath())
                                  .toStdString();
        struct stat st;
        QVERIFY(::stat(path.c_str(), &st) == 0);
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
    const LoopMount mounted(root, file_system, rotational);
    if (!mounted.problem().isEmpty())
        QSKIP(qPrintable("Cannot mount a loop device here: " + mounted.problem()));
    const std::optional<DiskKind> reported = lsblk_kind(mounted.device);
    QVERIFY2(reported.has_value(), "lsblk does not list the loop device");
    QCOMPARE(*reported, rotational ? DiskKind::rotational : DiskKind::solid);

    fs::path folder = mounted.folder();
    if (place == "subvolume") {
        QCOMPARE(
            run_tool("btrfs", {"subvolume", "create", QString::fromStdString((folder / "sub").string())}),
            QString());
        folder /= "sub";
        struct stat top, sub;
        QVERIFY(::stat(mounted.folder().c_str(), &top) == 0 && ::stat(folder.c_str(), &sub) == 0);
        QVERIFY(top.st_dev != sub.st_dev);
    }
    QCOMPARE(native::disk_kind(folder), *reported);
    std::ofstream(folder / "archivo.txt") << "datos";
    QCOMPARE(native::disk_kind(folder / "archivo.txt"), *reported);
}

QTEST_GUILESS_MAIN(TestDiskKind)
#include "test_disk_kind.moc"
