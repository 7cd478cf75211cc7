#include "app/free_spin_box.h"
#include "app/vorn_backup.h"
#include "settings/plan.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <sys/mount.h>
#include <unistd.h>

Q_DECLARE_METATYPE(BackupPlan)

namespace {

BackupPlan make_plan(const QStringList& folders, const QString& destination, const QString& type,
                     const QString& time, const QString& weekday)
{
    BackupPlan plan;
    plan.folders_to_backup = folders;
    plan.backup_destination = destination;
    plan.schedule_type = type;
    plan.schedule_time = time;
    plan.weekday = weekday;
    return plan;
}

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<" + path.toUtf8() + " cannot be read>";
    return file.readAll();
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A small file system mounted over a folder for one test, so writes into it can run out of space.
class SmallMount
{
public:
    explicit SmallMount(const QString& path) : path_(path.toLocal8Bit())
    {
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallMount()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

// Fills the file system that holds `path` with one file, up to the last byte it takes.
bool fill_up(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    while (file.write(block) == block.size()) {
    }
    while (file.write(block.left(1)) == 1) {
    }
    return true;
}

// Everything the program prints to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_.open();
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString finish()
    {
        restore();
        return QString::fromUtf8(read_bytes(file_.fileName()));
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

// One start of the program with HOME pointed at `home`, and what it printed meanwhile.
struct Start
{
    explicit Start(const QString& home)
    {
        qputenv("HOME", home.toUtf8());
        StdoutCapture capture;
        root = std::make_unique<QWidget>();
        app = std::make_unique<VornBackup>(root.get());
        // The icon's own line depends on the build tree, not on the settings.
        const QStringList lines = capture.finish().split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (!line.startsWith(QStringLiteral("Icono no encontrado en: ")))
                printed += line + QLatin1Char('\n');
        printed.chop(1);
    }

    template <typename T> T* find(const char* name) const
    {
        T* widget = root->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }

    QStringList rows() const
    {
        const auto* list = find<QListWidget>("folder_listbox");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.append(list->item(i)->text());
        return shown;
    }

    // The object name of the checked radio button among `names`, or "none".
    QString checked(const QStringList& names) const
    {
        QStringList found;
        for (const QString& name : names)
            if (find<QRadioButton>(qPrintable(name))->isChecked())
                found.append(name);
        return found.isEmpty() ? QStringLiteral("none") : found.join(QLatin1Char(' '));
    }

    std::unique_ptr<QWidget> root;
    std::unique_ptr<VornBackup> app;
    QString printed;
};

const QStringList kind_buttons = {"schedule_once", "schedule_daily", "schedule_weekly"};
const QStringList day_buttons = {"weekday_0", "weekday_1", "weekday_2", "weekday_3",
                                 "weekday_4", "weekday_5", "weekday_6"};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void encode_plan_bytes_data();
    void encode_plan_bytes();
    void read_plan_data();
    void read_plan();
    void start_with_saved_plan_data();
    void start_with_saved_plan();
    void saved_plan_opens_at_next_start();
    void failed_save_keeps_old_file();

    void initTestCase() { home_ = qgetenv("HOME"); }
    void cleanup() { qputenv("HOME", home_); }

private:
    QByteArray home_;
};

void TestSettings::encode_plan_bytes_data()
{
    QTest::addColumn<BackupPlan>("plan");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain ascii paths")
        << make_plan({"/home/ana/docs", "/home/ana/fotos"}, "/mnt/copias", "daily", "09:30", "0")
        << QByteArray(R"({"folders_to_backup": ["/home/ana/docs", "/home/ana/fotos"], )"
                      R"("backup_destination": "/mnt/copias", "schedule_type": "daily", )"
                      R"("schedule_time": "09:30", "weekday": "0"})");
    QTest::newRow("accented letter")
        << make_plan({QStringLiteral("/home/ana/Documentos/Años")}, QStringLiteral("/media/Música"), "once",
                     "ahora", "0")
        << QByteArray(R"({"folders_to_backup": ["/home/ana/Documentos/A\u00f1os"], )"
                      R"("backup_destination": "/media/M\u00fasica", "schedule_type": "once", )"
                      R"("schedule_time": "ahora", "weekday": "0"})");
    QTest::newRow("quotation mark, backslash, tab, newline")
        << make_plan({"/tmp/a\"b\\c\td\ne"}, "C:\\Copias", "once", "ahora", "0")
        << QByteArray(R"({"folders_to_backup": ["/tmp/a\"b\\c\td\ne"], "backup_destination": "C:\\Copias", )"
                      R"("schedule_type": "once", "schedule_time": "ahora", "weekday": "0"})");
    QTest::newRow("other control and non-ASCII characters")
        << make_plan({QString::fromUtf8("/x\b\f\r\x01\x1f\x7f/\xc2\x80\xc2\xa0\xe2\x82\xac/~ /")}, "", "once",
                     "ahora", "0")
        << QByteArray(R"({"folders_to_backup": ["/x\b\f\r\u0001\u001f\u007f/\u0080\u00a0\u20ac/~ /"], )"
                      R"("backup_destination": "", "schedule_type": "once", "schedule_time": "ahora", )"
                      R"("weekday": "0"})");
    QTest::newRow("emoji beyond U+FFFF")
        << make_plan({QStringLiteral("/home/ana/😀 fotos")}, QStringLiteral("/mnt/𝄞"), "once", "ahora", "0")
        << QByteArray(R"({"folders_to_backup": ["/home/ana/\ud83d\ude00 fotos"], )"
                      R"("backup_destination": "/mnt/\ud834\udd1e", "schedule_type": "once", )"
                      R"("schedule_time": "ahora", "weekday": "0"})");
    QTest::newRow("empty folder list")
        << make_plan({}, "", "once", "12:00", "0")
        << QByteArray(R"({"folders_to_backup": [], "backup_destination": "", "schedule_type": "once", )"
                      R"("schedule_time": "12:00", "weekday": "0"})");
    QTest::newRow("weekly on Friday at 18:45")
        << make_plan({"/home/ana"}, "/mnt/copias", "weekly", "18:45", "5")
        << QByteArray(R"({"folders_to_backup": ["/home/ana"], "backup_destination": "/mnt/copias", )"
                      R"("schedule_type": "weekly", "schedule_time": "18:45", "weekday": "5"})");
}

void TestSettings::encode_plan_bytes()
{
    QFETCH(BackupPlan, plan);
    QFETCH(QByteArray, bytes);

    QCOMPARE(encode_plan(plan), bytes);

    // Any JSON reader takes the bytes back to the same plan.
    const DecodedPlan decoded = decode_plan(bytes);
    QCOMPARE(decoded.error, QString());
    QCOMPARE(decoded.applied, 5);
    QCOMPARE(decoded.plan.folders_to_backup, plan.folders_to_backup);
    QCOMPARE(decoded.plan.backup_destination, plan.backup_destination);
    QCOMPARE(decoded.plan.schedule_type, plan.schedule_type);
    QCOMPARE(decoded.plan.schedule_time, plan.schedule_time);
    QCOMPARE(decoded.plan.weekday, plan.weekday);
}

void TestSettings::read_plan_data()
{
    QTest::addColumn<QString>("file_kind"); // "none", "file" or "directory"
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<BackupPlan>("plan");
    QTest::addColumn<int>("applied");
    QTest::addColumn<QString>("error");

    const BackupPlan defaults;
    const QByteArray full_tail = R"("backup_destination": "/d", "schedule_type": "weekly", )"
                                 R"("schedule_time": "18:45", "weekday": "5"})";
    const auto folders_error = [](const QString& what) {
        return QStringLiteral("\"folders_to_backup\" no es una lista de textos (") + what + ")";
    };

    QTest::newRow("no file") << "none" << QByteArray() << defaults << 0 << QString();
    QJsonParseError parse_error;
    QJsonDocument::fromJson("{\"weekday\": \"1\"", &parse_error);
    QTest::newRow("not JSON")
        << "file" << QByteArray("{\"weekday\": \"1\"") << defaults << 0
        << QStringLiteral("el archivo no es JSON válido: %1 (posición 15)").arg(parse_error.errorString());
    QTest::newRow("empty file") << "file" << QByteArray() << defaults << 0
                                << QStringLiteral("el archivo no es JSON válido: ");
    QTest::newRow("top level is a list")
        << "file" << QByteArray(R"(["/home/ana"])") << defaults << 0
        << QStringLiteral("el archivo no contiene un objeto JSON sino una lista");
    QTest::newRow("a directory where the file belongs")
        << "directory" << QByteArray() << defaults << 0 << QStringLiteral("no se pudo leer ");
    QTest::newRow("only the destination")
        << "file" << QByteArray(R"({"backup_destination": "/mnt/copias"})")
        << make_plan({}, "/mnt/copias", "once", "12:00", "0") << 5 << QString();
    QTest::newRow("members in another order")
        << "file"
        << QByteArray(R"({"weekday": "3", "schedule_time": "07:05", "schedule_type": "daily", )"
                      R"("folders_to_backup": ["/a", "/b"]})")
        << make_plan({"/a", "/b"}, "", "daily", "07:05", "3") << 5 << QString();
    QTest::newRow("folder list is a number")
        << "file"
        << R"({"folders_to_backup": 3, )" + full_tail << defaults << 0 << folders_error("es un número");
    QTest::newRow("folder list is null")
        << "file"
        << R"({"folders_to_backup": null, )" + full_tail << defaults << 0 << folders_error("es null");
    QTest::newRow("folder list is a string") << "file"
                                             << R"({"folders_to_backup": "/home/ana", )" + full_tail
                                             << defaults << 0 << folders_error("es un texto");
    QTest::newRow("folder list is an object") << "file"
                                              << R"({"folders_to_backup": {"/home/ana": 1}, )" + full_tail
                                              << defaults << 0 << folders_error("es un objeto");
    QTest::newRow("folder list holds a number")
        << "file"
        << R"({"folders_to_backup": ["/home/ana", 7], )" + full_tail << defaults << 0
        << folders_error("el elemento 2 es un número");
    QTest::newRow("destination is a list")
        << "file" << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": ["/d"]})")
        << make_plan({"/a"}, "", "once", "12:00", "0") << 1
        << QStringLiteral("\"backup_destination\" no es un texto (es una lista)");
    QTest::newRow("kind monthly")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "monthly", "schedule_time": "18:45", "weekday": "5"})")
        << make_plan({"/a"}, "/d", "once", "12:00", "0") << 2
        << QStringLiteral("\"schedule_type\" vale \"monthly\", que no es \"once\", \"daily\" ni \"weekly\"");
    QTest::newRow("time is a number")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "daily", "schedule_time": 1845, "weekday": "5"})")
        << make_plan({"/a"}, "/d", "daily", "12:00", "0") << 3
        << QStringLiteral("\"schedule_time\" no es un texto (es un número)");
    QTest::newRow("weekday 9")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "weekly", "schedule_time": "18:45", "weekday": "9"})")
        << make_plan({"/a"}, "/d", "weekly", "18:45", "0") << 4
        << QStringLiteral("\"weekday\" vale \"9\", que no es un día de \"0\" a \"6\"");
    QTest::newRow("weekday as a number")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "weekly", "schedule_time": "18:45", "weekday": 5})")
        << make_plan({"/a"}, "/d", "weekly", "18:45", "0") << 4
        << QStringLiteral("\"weekday\" no es un texto (es un número)");
    QTest::newRow("a wrong value shown on one line")
        << "file" << QByteArray(R"({"schedule_type": "once\nmonthly"})") << defaults << 2
        << QStringLiteral(
               "\"schedule_type\" vale \"once\\nmonthly\", que no es \"once\", \"daily\" ni \"weekly\"");
    QTest::newRow("raw UTF-8")
        << "file"
        << QStringLiteral(R"({"folders_to_backup": ["/home/ana/Documentos/Años", "/home/ana/😀"]})").toUtf8()
        << make_plan({QStringLiteral("/home/ana/Documentos/Años"), QStringLiteral("/home/ana/😀")}, "", "once",
                     "12:00", "0")
        << 5 << QString();
    const BackupPlan tricky = make_plan({QStringLiteral("/home/ana/Documentos/Años"), "/tmp/a\"b\\c\td\ne",
                                         QStringLiteral("/home/ana/😀\x01")},
                                        "/mnt/copias", "weekly", "18:45", "5");
    QTest::newRow("the encoder's own output") << "file" << encode_plan(tricky) << tricky << 5 << QString();
}

void TestSettings::read_plan()
{
    QFETCH(QString, file_kind);
    QFETCH(QByteArray, text);
    QFETCH(BackupPlan, plan);
    QFETCH(int, applied);
    QFETCH(QString, error);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = home.filePath(".vornbackup_config.json");
    if (file_kind == "file")
        QVERIFY(write_bytes(path, text));
    else if (file_kind == "directory")
        QVERIFY(QDir(home.path()).mkdir(".vornbackup_config.json"));

    const DecodedPlan decoded = read_plan_file(path);
    if (error.isEmpty())
        QCOMPARE(decoded.error, QString());
    else
        QVERIFY2(decoded.error.startsWith(error), qPrintable(decoded.error));
    QCOMPARE(decoded.applied, applied);
    QCOMPARE(decoded.plan.folders_to_backup, plan.folders_to_backup);
    QCOMPARE(decoded.plan.backup_destination, plan.backup_destination);
    QCOMPARE(decoded.plan.schedule_type, plan.schedule_type);
    QCOMPARE(decoded.plan.schedule_time, plan.schedule_time);
    QCOMPARE(decoded.plan.weekday, plan.weekday);
}

void TestSettings::start_with_saved_plan_data()
{
    QTest::addColumn<bool>("has_file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("printed"); // the whole output, or its start when it ends in "..."

    QTest::newRow("no settings file") << false << QByteArray() << QStringList() << ""
                                      << "schedule_once"
                                      << "weekday_0"
                                      << "12:00"
                                      << "";
    QTest::newRow("weekly plan")
        << true
        << QByteArray(R"({"folders_to_backup": ["/home/ana/Documentos/A\u00f1os", "/srv/fotos"], )"
                      R"("backup_destination": "/mnt/copias", "schedule_type": "weekly", )"
                      R"("schedule_time": "18:45", "weekday": "5"})")
        << QStringList({QStringLiteral("/home/ana/Documentos/Años"), "/srv/fotos"}) << "/mnt/copias"
        << "schedule_weekly"
        << "weekday_5"
        << "18:45"
        << "";
    QTest::newRow("only the destination")
        << true << QByteArray(R"({"backup_destination": "/mnt/copias"})") << QStringList() << "/mnt/copias"
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << "";
    QTest::newRow("not JSON") << true << QByteArray("backup") << QStringList() << ""
                              << "schedule_once"
                              << "weekday_0"
                              << "12:00"
                              << QStringLiteral(
                                     "Error al cargar configuración: el archivo no es JSON válido: ...");
    QTest::newRow("folder list is null")
        << true << QByteArray(R"({"folders_to_backup": null, "backup_destination": "/mnt/copias"})")
        << QStringList() << ""
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << QStringLiteral("Error al cargar configuración: \"folders_to_backup\" no es una lista de textos "
                          "(es null)\n");
    // What was read before the bad value is shown, not only kept in the plan.
    QTest::newRow("kind monthly after the folders")
        << true
        << QByteArray(R"({"folders_to_backup": ["/a", "/b"], "backup_destination": "/d", )"
                      R"("schedule_type": "monthly", "schedule_time": "18:45", "weekday": "5"})")
        << QStringList({"/a", "/b"}) << "/d"
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << QStringLiteral("Error al cargar configuración: \"schedule_type\" vale \"monthly\", que no es "
                          "\"once\", \"daily\" ni \"weekly\"\n");
    QTest::newRow("weekday 9")
        << true
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "daily", "schedule_time": "06:00", "weekday": "9"})")
        << QStringList({"/a"}) << "/d"
        << "schedule_daily"
        << "weekday_0"
        << "06:00"
        << QStringLiteral("Error al cargar configuración: \"weekday\" vale \"9\", que no es un día de "
                          "\"0\" a \"6\"\n");
}

void TestSettings::start_with_saved_plan()
{
    QFETCH(bool, has_file);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);
    QFETCH(QString, destination);
    QFETCH(QString, kind);
    QFETCH(QString, day);
    QFETCH(QString, time);
    QFETCH(QString, printed);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    if (has_file)
        QVERIFY(write_bytes(home.filePath(".vornbackup_config.json"), text));

    const Start start(home.path());
    if (printed.endsWith("...")) {
        QVERIFY2(start.printed.startsWith(printed.chopped(3)), qPrintable(start.printed));
        QCOMPARE(start.printed.count(QLatin1Char('\n')), 1);
        QVERIFY(start.printed.endsWith(QLatin1Char('\n')));
    } else {
        QCOMPARE(start.printed, printed);
    }
    QCOMPARE(start.app->folders_to_backup, rows);
    QCOMPARE(start.rows(), rows);
    QCOMPARE(start.app->backup_destination, destination);
    QCOMPARE(start.find<QLineEdit>("destination_entry")->text(), destination);
    QCOMPARE(start.checked(kind_buttons), kind);
    QCOMPARE(start.checked(day_buttons), day);
    QCOMPARE(start.app->schedule_time, time);
    QCOMPARE(start.find<FreeSpinBox>("hour_spinbox")->text(), QStringLiteral("12"));
    QCOMPARE(start.find<FreeSpinBox>("minute_spinbox")->text(), QStringLiteral("00"));
}

void TestSettings::saved_plan_opens_at_next_start()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    {
        Start first(home.path());
        first.app->folders_to_backup = {QStringLiteral("/home/ana/Documentos/Años"), "/srv/\"fotos\""};
        first.app->backup_destination = "/mnt/copias";
        first.app->schedule_var.set("weekly");
        first.app->schedule_time = "18:45";
        first.app->weekday_var.set("5");
        first.app->save_config();
    }
    QCOMPARE(read_bytes(home.filePath(".vornbackup_config.json")),
             QByteArray(R"({"folders_to_backup": ["/home/ana/Documentos/A\u00f1os", "/srv/\"fotos\""], )"
                        R"("backup_destination": "/mnt/copias", "schedule_type": "weekly", )"
                        R"("schedule_time": "18:45", "weekday": "5"})"));

    const Start next(home.path());
    QCOMPARE(next.printed, QString());
    QCOMPARE(next.rows(), QStringList({QStringLiteral("/home/ana/Documentos/Años"), "/srv/\"fotos\""}));
    QCOMPARE(next.find<QLineEdit>("destination_entry")->text(), QStringLiteral("/mnt/copias"));
    QCOMPARE(next.checked(kind_buttons), QStringLiteral("schedule_weekly"));
    QCOMPARE(next.checked(day_buttons), QStringLiteral("weekday_5"));
}

void TestSettings::failed_save_keeps_old_file()
{
    if (::geteuid() != 0)
        QSKIP("Needs root to mount a small full file system as the home folder");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    SmallMount mount(home.path());
    QVERIFY2(mount.mounted(), strerror(errno));

    const QString path = home.filePath(".vornbackup_config.json");
    write_plan_file(path, make_plan({"/a"}, "/d", "once", "ahora", "0"));
    const QByteArray old_bytes = read_bytes(path);
    QVERIFY(fill_up(home.filePath("filler")));

    Start start(home.path());
    QCOMPARE(start.rows(), QStringList({"/a"}));
    start.app->folders_to_backup.append(QString(5000, 'x'));
    QString reason;
    try {
        start.app->save_config();
    } catch (const std::runtime_error& failure) {
        reason = QString::fromUtf8(failure.what());
    }
    QVERIFY2(!reason.isEmpty(), "the failed save was reported as success");
    QVERIFY2(reason.contains(path), qPrintable(reason));
    QCOMPARE(read_bytes(path), old_bytes);
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({".vornbackup_config.json", "filler"}));
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
