// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "base/path_text.h"
#include "plan/plan.h"
#include "plan/time_check.h"
#include "tests/support/files.h"
#include "tests/support/small_file_system.h"
#include "widgets/dialogs.h"
#include "widgets/free_spin_box.h"
#include "wizard/destination_page.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// Checks that a backup plan survives the trip between memory, the JSON settings file and the
// program's window, and that a bad file or a failed save does no harm. The `_data` slots build
// rows of settings bytes and expected results; the slots of the same name without the suffix run
// once for each row. Start builds the real program over a temporary HOME and exposes its widgets
// and printed output, so a file is placed before a Start and read back after a save. HOME is
// shared by the whole process, so it is put back after every run. The same executable also serves
// as the traced child of the disk-order check, which main handles before any Qt object exists.
Q_DECLARE_METATYPE(BackupPlan)

namespace {

/// A plan named in the settings file's own words.
BackupPlan make_plan(const QStringList& folders, const QString& destination, const QString& type,
                     const QString& time, const QString& weekday)
{
    // The words are dereferenced without a check, so a caller must pass a known kind and weekday.
    // "ahora" becomes an empty time, while "09:30" goes through parsed_time. `keep` is not named
    // here and stays at the default of BackupPlan.
    return {.folders_to_backup = folders,
            .backup_destination = destination,
            .schedule = {.kind = *kind_named(type),
                         .time = time == QStringLiteral("ahora") ? std::nullopt : parsed_time(time),
                         .day = *weekday_named(weekday)}};
}

/// The schedule in the settings file's own words, to compare: kind, time and weekday.
QStringList schedule_words(const BackupPlan& plan)
{
    // Comparing words instead of the enum values gives a failed comparison a readable message,
    // such as "weekly", "18:45", "5".
    return {kind_name(plan.schedule.kind), schedule_time_text(plan.schedule.time),
            weekday_text(plan.schedule.day)};
}

// Puts at `path` what a row asks for: nothing ("none"), a file holding `text` ("file"), a folder, a FIFO,
// a link to /dev/zero, a link to a file holding `text`, or a sparse file one byte over the size limit.
bool make_settings_path(const QString& kind, const QString& path, const QByteArray& text)
{
    // The C calls below need the bytes of the file name, not Qt's text.
    const QByteArray name = QFile::encodeName(path);
    if (kind == "none")
        return true;
    if (kind == "file")
        return write_all(name, text);
    if (kind == "directory")
        return QDir().mkdir(path);
    if (kind == "fifo")
        return ::mkfifo(name.constData(), 0600) == 0;
    if (kind == "link to /dev/zero")
        return ::symlink("/dev/zero", name.constData()) == 0;
    // The real file stands beside the link, with ".real" added to its name, so both vanish with
    // the same temporary folder.
    if (kind == "link to a file")
        return write_all(name + ".real", text) &&
               ::symlink((name + ".real").constData(), name.constData()) == 0;
    // truncate only raises the size, so the file reports one byte more than max_plan_file_size
    // without that much being written. The text stays at its front, so the start of the file is
    // still valid JSON.
    if (kind == "too large")
        return write_all(name, text) && ::truncate(name.constData(), max_plan_file_size + 1) == 0;
    // An unknown word fails here, and the QVERIFY around the call then stops a row with a
    // misspelled kind.
    return false;
}

// Fills the file system that holds `path` with one file, up to the last byte it takes.
bool fill_up(const QString& path)
{
    QFile file(path);
    // Without a buffer each write goes straight to the system, so its result tells whether the
    // bytes found room. With a buffer, write could report success for bytes that never fit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    // Stops at the first block that is not taken whole. Single bytes then use up what is left, so
    // a later save cannot find even a small gap.
    while (file.write(block) == block.size()) {
    }
    while (file.write(block.left(1)) == 1) {
    }
    // False means only that the file could not be opened; running out of room is the expected end.
    return true;
}

// Everything the program prints to standard output while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        // Text already waiting in the stdio buffer belongs to the real output. Without this flush
        // it would land in the captured file.
        std::fflush(stdout);
        // The file must be open before its handle is used; for a QTemporaryFile, open also creates
        // it under a unique name.
        file_.open();
        // Keeps a second descriptor on the real output, since dup2 is about to replace descriptor
        // 1.
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    // Puts the real output back when the capture ends without finish, for example on an early exit
    // from the scope.
    ~StdoutCapture() { restore(); }
    // A copy would hold the same saved descriptor, and both objects would restore and close it.
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString finish()
    {
        // Restoring comes first because it flushes the stdio buffer into the file; reading earlier
        // could miss the last lines.
        restore();
        return QString::fromUtf8(read_bytes(file_.fileName()));
    }

private:
    void restore()
    {
        // A negative value means the output is already back, so the destructor does nothing after
        // finish.
        if (saved_ < 0)
            return;
        // What is still buffered was printed during the capture, so it must reach the file before
        // descriptor 1 changes back.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        // Marks the output as restored, so a second call cannot close a descriptor number that may
        // have been reused since.
        saved_ = -1;
    }

    // Removes its file from disk when the capture is destroyed, which is why finish reads it while
    // the object still lives.
    QTemporaryFile file_;
    int saved_ = -1;
};

// One start of the program with HOME pointed at `home`, and what it printed meanwhile.
struct Start
{
    explicit Start(const QString& home)
    {
        // HOME must be set before the program object is built, because the settings are loaded
        // during its construction. It stays changed after this object is gone, until cleanup puts
        // it back.
        qputenv("HOME", home.toUtf8());
        StdoutCapture capture;
        root = std::make_unique<QWidget>();
        app = std::make_unique<VornBackup>(root.get());
        // The icon's own line depends on the build tree, not on the settings.
        const QStringList lines = capture.finish().split(QLatin1Char('\n'));
        // Each kept line gets its newline back. Output "a\n" splits into "a" and an empty text,
        // which gives "a\n\n"; dropping the last character restores "a\n". Empty output becomes
        // "\n" and then empty again.
        for (const QString& line : lines)
            if (!line.startsWith(QStringLiteral("Icono no encontrado en: ")))
                printed += line + QLatin1Char('\n');
        printed.chop(1);
    }

    // Looks a widget up by its object name and its type. A missing one ends the whole run through
    // qFatal, so callers may use the result without a null check.
    template <typename T> T* find(const char* name) const
    {
        T* widget = root->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }

    QStringList rows() const
    {
        // Reads the rows from the list widget itself, so a plan that was loaded but not shown is
        // noticed.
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
        // If several buttons are checked, their names are joined by a space, as in "weekday_0
        // weekday_5". That never equals a single expected name, so a broken exclusive group fails
        // the comparison.
        return found.isEmpty() ? QStringLiteral("none") : found.join(QLatin1Char(' '));
    }

    // Declared before `app`, so it is destroyed after it: members go in reverse order, and the
    // program object was given a pointer to this widget.
    std::unique_ptr<QWidget> root;
    std::unique_ptr<VornBackup> app;
    QString printed;
};

// The child of save_reaches_the_disk_before_it_replaces_the_old_file: one save to the path it is given.
const char* const save_plan_flag = "--save-plan";

// Object names of the radio buttons, as Start::checked looks them up. Renaming a button in a page
// without changing it here ends the run in qFatal.
const QStringList kind_buttons = {"schedule_once", "schedule_daily", "schedule_weekly"};
const QStringList day_buttons = {"weekday_0", "weekday_1", "weekday_2", "weekday_3",
                                 "weekday_4", "weekday_5", "weekday_6"};
const QStringList keep_buttons = {"keep_smart", "keep_all"};

} // namespace

// Holds no state between runs except the HOME it started with. Qt Test calls the private slots
// itself, pairing each with the `_data` slot of the same name, so both names must change together.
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
    void path_text_keeps_the_bytes_data();
    void path_text_keeps_the_bytes();
    void chosen_folder_with_a_name_that_is_not_utf8_data();
    void chosen_folder_with_a_name_that_is_not_utf8();
    void folder_not_utf8_from_chooser_to_scheduled_copy();
    void failed_save_keeps_old_file();
    void save_reaches_the_disk_before_it_replaces_the_old_file();

    // What the plan keeps of its older copies: the member after the five.
    void keep_member_data();
    void keep_member();

    // Runs once before the first test, while HOME is still the caller's own. The cleanup slot runs
    // after each test function and each data row, even a failed one, so no run inherits the
    // temporary HOME of another.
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
    // In the plan these are C++ escapes, so the name holds a real tab and newline. In the raw
    // string the same letters are the JSON escapes the file must contain.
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
    // A character beyond U+FFFF takes two escapes. For U+1F600, subtracting 0x10000 leaves 0xF600;
    // its upper bits give 0xD800 + 0x3D = D83D and its lower ten bits give 0xDC00 + 0x200 = DE00.
    QTest::newRow("emoji beyond U+FFFF")
        << make_plan({QStringLiteral("/home/ana/😀 fotos")}, QStringLiteral("/mnt/𝄞"), "once", "ahora", "0")
        << QByteArray(R"({"folders_to_backup": ["/home/ana/\ud83d\ude00 fotos"], )"
                      R"("backup_destination": "/mnt/\ud834\udd1e", "schedule_type": "once", )"
                      R"("schedule_time": "ahora", "weekday": "0"})");
    QTest::newRow("folder names that are not UTF-8")
        << make_plan(
               {path_text(std::string("/home/ana/Fotos caf\xe9")), path_text(std::string("/x/\xff\xc3"))},
               path_text(std::string("/mnt/\xed\xa0\x80")), "once", "ahora", "0")
        << QByteArray(R"({"folders_to_backup": ["/home/ana/Fotos caf\udce9", "/x/\udcff\udcc3"], )"
                      R"("backup_destination": "/mnt/\udced\udca0\udc80", "schedule_type": "once", )"
                      R"("schedule_time": "ahora", "weekday": "0"})");
    // An empty list is still written, as `[]`, and an empty destination as an empty text; neither
    // member is left out.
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

    // The five members keep the bytes they always had; what the plan keeps follows them.
    const QByteArray keep = R"(, "keep": ")" + QByteArray(keeping_name(plan.keep).data()) + "\"}";
    // Dropping the closing brace lets the expected text go on: `"weekday": "0"` is followed by `,
    // "keep": "..."}`. The comparison is by byte, so spacing and member order count as well.
    QCOMPARE(encode_plan(plan), bytes.chopped(1) + keep);

    // Any JSON reader takes the bytes back to the same plan.
    const DecodedPlan decoded = decode_plan(bytes);
    QCOMPARE(decoded.error, QString());
    // The count covers the five older members and not "keep"; the last row of read_plan_data also
    // expects 5 for a file that has "keep".
    QCOMPARE(decoded.taken.count(), 5);
    // Compared member by member because `bytes` has no "keep": such a file reads as "todas", which
    // need not be what the plan holds.
    QCOMPARE(decoded.plan.folders_to_backup, plan.folders_to_backup);
    QCOMPARE(decoded.plan.backup_destination, plan.backup_destination);
    QCOMPARE(schedule_words(decoded.plan), schedule_words(plan));
    // The file as written now reads back whole, "keep" included.
    const DecodedPlan whole = decode_plan(encode_plan(plan));
    // Here "keep" is in the file, so the whole plan can be compared at once.
    QVERIFY(whole.taken.whole());
    QVERIFY(whole.plan == plan);
}

void TestSettings::read_plan_data()
{
    // `applied` is the number of the five members accepted before reading stopped, and `plan` is
    // what must be held at that point. `error` is the start of the message; a `%1` in it stands
    // for the path of the file.
    QTest::addColumn<QString>("file_kind"); // "none", "file" or "directory"
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<BackupPlan>("plan");
    QTest::addColumn<int>("applied");
    QTest::addColumn<QString>("error");

    const BackupPlan defaults;
    // A valid rest for files whose folder list is wrong. The folder list is read first, so nothing
    // from this tail may reach the plan: those rows expect 0 members and the defaults.
    const QByteArray full_tail = R"("backup_destination": "/d", "schedule_type": "weekly", )"
                                 R"("schedule_time": "18:45", "weekday": "5"})";
    const auto folders_error = [](const QString& what) {
        return QStringLiteral("\"folders_to_backup\" no es una lista de textos (") + what + ")";
    };

    // A file that does not exist is no error: the result is the default plan with nothing taken
    // from it.
    QTest::newRow("no file") << "none" << QByteArray() << defaults << 0 << QString();
    // The text is 15 bytes long, so the position is its end: 1 for the brace, 9 for the quoted
    // name, 2 for the colon and space, 3 for the value.
    QTest::newRow("not JSON")
        << "file" << QByteArray("{\"weekday\": \"1\"") << defaults << 0
        << QStringLiteral(
               "el archivo no es JSON válido: el texto se acaba antes de cerrar lo que abre (posición 15)");
    // The position again equals the length, 25 bytes, with the final newline counted.
    QTest::newRow("cut short after a number")
        << "file" << QByteArray("{\"folders_to_backup\": [1\n") << defaults << 0
        << QStringLiteral(
               "el archivo no es JSON válido: el texto se acaba antes de cerrar lo que abre (posición 25)");
    // Counted from 0, the second name opens at 16, so the position given is one past the character
    // at fault.
    QTest::newRow("two members without a comma")
        << "file" << QByteArray("{\"weekday\": \"1\" \"schedule_time\": \"09:00\"}") << defaults << 0
        << QStringLiteral("el archivo no es JSON válido: un objeto no se cierra con \"}\" (posición 17)");
    QTest::newRow("a word that is no value")
        << "file" << QByteArray("{\"weekday\": tru}") << defaults << 0
        << QStringLiteral("el archivo no es JSON válido: hay un valor que no es válido (posición 13)");
    QTest::newRow("missing colon")
        << "file" << QByteArray("{\"weekday\" \"1\"}") << defaults << 0
        << QStringLiteral(
               "el archivo no es JSON válido: falta \":\" tras el nombre de un miembro (posición 12)");
    // Here the position is that of the second brace itself, counted from 0, not one past it as in
    // the rows above.
    QTest::newRow("text after the end")
        << "file" << QByteArray("{} {}") << defaults << 0
        << QStringLiteral("el archivo no es JSON válido: sobra texto tras el final (posición 3)");
    // The expected text stops after the colon. As read_plan compares only the start, the parser's
    // own reason is left open.
    QTest::newRow("empty file") << "file" << QByteArray() << defaults << 0
                                << QStringLiteral("el archivo no es JSON válido: ");
    QTest::newRow("top level is a list")
        << "file" << QByteArray(R"(["/home/ana"])") << defaults << 0
        << QStringLiteral("el archivo no contiene un objeto JSON sino una lista");
    QTest::newRow("top level is an empty list")
        << "file" << QByteArray("[]") << defaults << 0
        << QStringLiteral("el archivo no contiene un objeto JSON sino una lista");
    QTest::newRow("top level is null") << "file" << QByteArray("null\n") << defaults << 0
                                       << QStringLiteral("el archivo no contiene un objeto JSON sino null");
    QTest::newRow("top level is a number")
        << "file" << QByteArray("3") << defaults << 0
        << QStringLiteral("el archivo no contiene un objeto JSON sino un número");
    QTest::newRow("top level is a text")
        << "file" << QByteArray(R"("/home/ana")") << defaults << 0
        << QStringLiteral("el archivo no contiene un objeto JSON sino un texto");
    // Blanks around the top value are accepted, so the complaint is about its type and not about
    // the JSON.
    QTest::newRow("top level is true")
        << "file" << QByteArray(" true ") << defaults << 0
        << QStringLiteral("el archivo no contiene un objeto JSON sino un valor lógico");
    QTest::newRow("a directory where the file belongs")
        << "directory" << QByteArray() << defaults << 0
        << QStringLiteral("no se pudo leer %1: no es un archivo normal, sino una carpeta");
    // Opening a FIFO to read would normally wait for a writer, and none ever comes here. The kind
    // of file therefore has to be found out without such a wait.
    QTest::newRow("a FIFO where the file belongs")
        << "fifo" << QByteArray() << defaults << 0
        << QStringLiteral("no se pudo leer %1: no es un archivo normal, sino una tubería (FIFO)");
    // The link is followed and its target judged: a device that never ends must be refused before
    // its content is read.
    QTest::newRow("a link to /dev/zero")
        << "link to /dev/zero" << QByteArray() << defaults << 0
        << QStringLiteral("no se pudo leer %1: no es un archivo normal, sino un dispositivo");
    // 64 MiB is 67108864 bytes and the file is one larger. The text at its front is a valid plan,
    // so it is the size alone that must stop the reading.
    QTest::newRow("over 64 MiB")
        << "too large" << QByteArray(R"({"backup_destination": "/d"})") << defaults << 0
        << QStringLiteral("no se pudo leer %1: ocupa 67108865 bytes, más que el máximo de 64 MiB");
    // A link is not refused as such; one that leads to a normal file is read like the file.
    QTest::newRow("a link to a settings file")
        << "link to a file" << QByteArray(R"({"backup_destination": "/mnt/copias"})")
        << make_plan({}, "/mnt/copias", "once", "12:00", "0") << 5 << QString();
    // Members missing from the file keep their defaults and still count as taken, hence 5 with a
    // single member present.
    QTest::newRow("only the destination")
        << "file" << QByteArray(R"({"backup_destination": "/mnt/copias"})")
        << make_plan({}, "/mnt/copias", "once", "12:00", "0") << 5 << QString();
    // The order in the file does not matter, since members are looked up by name. The destination
    // is missing and stays empty.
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
    // Elements are counted from 1 in the message, so the 7 is number 2. One bad element rejects
    // the whole list: the good first folder is not kept either.
    QTest::newRow("folder list holds a number")
        << "file"
        << R"({"folders_to_backup": ["/home/ana", 7], )" + full_tail << defaults << 0
        << folders_error("el elemento 2 es un número");
    // The folders were read before the bad destination, so they stay and the count is 1.
    QTest::newRow("destination is a list")
        << "file" << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": ["/d"]})")
        << make_plan({"/a"}, "", "once", "12:00", "0") << 1
        << QStringLiteral("\"backup_destination\" no es un texto (es una lista)");
    // Reading goes folders, destination, kind, time, weekday, and stops at the first bad value.
    // The valid time and weekday behind the kind are thus ignored, and the plan keeps 12:00 and
    // "0".
    QTest::newRow("kind monthly")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "monthly", "schedule_time": "18:45", "weekday": "5"})")
        << make_plan({"/a"}, "/d", "once", "12:00", "0") << 2
        << QStringLiteral("\"schedule_type\" vale \"monthly\", que no es \"once\", \"daily\" ni \"weekly\"");
    // The kind comes before the time, so "daily" is kept and the count is 3, while the valid
    // weekday after it is not read.
    QTest::newRow("time is a number")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                      R"("schedule_type": "daily", "schedule_time": 1845, "weekday": "5"})")
        << make_plan({"/a"}, "/d", "daily", "12:00", "0") << 3
        << QStringLiteral("\"schedule_time\" no es un texto (es un número)");
    // The time is read as the schedule page reads its fields: anything else stops the reading there.
    const auto not_a_time = [](const QString& text) {
        return QStringLiteral("\"schedule_time\" vale \"%1\", que no es una hora de \"00:00\" a \"23:59\" ni "
                              "\"ahora\"")
            .arg(text);
    };
    // One row for each text, among them a wrong separator, added seconds, hour 24, minute 60, an
    // empty text and a negative hour. Each must leave the default 12:00 and the three members
    // before it.
    for (const char* text : {"9h05", "9:05:00", "24:00", "12:60", "", "-1:00", "doce"})
        QTest::newRow(qPrintable(QStringLiteral("time \"%1\"").arg(QString::fromUtf8(text))))
            << "file"
            << QByteArray(
                   R"({"folders_to_backup": ["/a"], "backup_destination": "/d", "schedule_type": "daily", )"
                   R"("schedule_time": ")" +
                   QByteArray(text) + R"(", "weekday": "5"})")
            << make_plan({"/a"}, "/d", "daily", "12:00", "0") << 3 << not_a_time(QString::fromUtf8(text));
    // A leading blank and single digits are accepted, and " 7:5" is the same time as "07:05".
    QTest::newRow("a time without its leading zeros")
        << "file" << QByteArray(R"({"schedule_type": "weekly", "schedule_time": " 7:5", "weekday": "5"})")
        << make_plan({}, "", "weekly", "07:05", "5") << 5 << QString();
    // "ahora" is accepted with a kind other than "once", so the reader does not check kind and
    // time against each other.
    QTest::newRow("a daily plan whose time is ahora")
        << "file" << QByteArray(R"({"schedule_type": "daily", "schedule_time": "ahora"})")
        << make_plan({}, "", "daily", "ahora", "0") << 5 << QString();
    // The bad weekday is the last of the five, so the other four are kept and only the day falls
    // back to "0".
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
    // The newline inside the value appears as a backslash and an n, so the message stays on one
    // line. The count is 2 because the missing folders and destination count as taken.
    QTest::newRow("a wrong value shown on one line")
        << "file" << QByteArray(R"({"schedule_type": "once\nmonthly"})") << defaults << 2
        << QStringLiteral(
               "\"schedule_type\" vale \"once\\nmonthly\", que no es \"once\", \"daily\" ni \"weekly\"");
    // The encoder writes escapes, but a file with the letters in plain UTF-8, such as one edited
    // by hand, must give the same names.
    QTest::newRow("raw UTF-8")
        << "file"
        << QStringLiteral(R"({"folders_to_backup": ["/home/ana/Documentos/Años", "/home/ana/😀"]})").toUtf8()
        << make_plan({QStringLiteral("/home/ana/Documentos/Años"), QStringLiteral("/home/ana/😀")}, "", "once",
                     "12:00", "0")
        << 5 << QString();
    // Gathers the hard cases of the encoder in one plan: accents, quotes, a backslash, a tab, a
    // newline, an emoji and a control character.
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
    QVERIFY(make_settings_path(file_kind, path, text));

    const DecodedPlan decoded = read_plan_file(path);
    // An empty expectation demands that there be no error at all. Otherwise the start of the
    // message must match, with the real path filled in, because the temporary folder has a new
    // name on each run.
    if (error.isEmpty())
        QCOMPARE(decoded.error, QString());
    else
        QVERIFY2(decoded.error.startsWith(error.contains("%1") ? error.arg(path) : error),
                 qPrintable(decoded.error));
    // Checked after errors too: a failed read must still give the members accepted before the
    // fault.
    QCOMPARE(decoded.taken.count(), applied);
    QCOMPARE(decoded.plan.folders_to_backup, plan.folders_to_backup);
    QCOMPARE(decoded.plan.backup_destination, plan.backup_destination);
    QCOMPARE(schedule_words(decoded.plan), schedule_words(plan));
}

void TestSettings::start_with_saved_plan_data()
{
    QTest::addColumn<QString>("file_kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("printed"); // the whole output, or its start when it ends in "..."

    // A first start without a file opens with the defaults and prints nothing, not even a notice.
    QTest::newRow("no settings file") << "none" << QByteArray() << QStringList() << ""
                                      << "schedule_once"
                                      << "weekday_0"
                                      << "12:00"
                                      << "";
    QTest::newRow("weekly plan")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/home/ana/Documentos/A\u00f1os", "/srv/fotos"], )"
                      R"("backup_destination": "/mnt/copias", "schedule_type": "weekly", )"
                      R"("schedule_time": "18:45", "weekday": "5"})")
        << QStringList({QStringLiteral("/home/ana/Documentos/Años"), "/srv/fotos"}) << "/mnt/copias"
        << "schedule_weekly"
        << "weekday_5"
        << "18:45"
        << "";
    QTest::newRow("only the destination")
        << "file" << QByteArray(R"({"backup_destination": "/mnt/copias"})") << QStringList() << "/mnt/copias"
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << "";
    // Ends in "..." because the rest of the message comes from the parser; start_with_saved_plan
    // then checks the start and the line count.
    QTest::newRow("not JSON") << "file" << QByteArray("backup") << QStringList() << ""
                              << "schedule_once"
                              << "weekday_0"
                              << "12:00"
                              << QStringLiteral(
                                     "Error al cargar configuración: el archivo no es JSON válido: ...");
    QTest::newRow("null")
        << "file" << QByteArray("null") << QStringList() << ""
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << QStringLiteral("Error al cargar configuración: el archivo no contiene un objeto JSON sino null\n");
    // A start must come through this without hanging, since the window is built only after the
    // settings were dealt with.
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << QStringList() << ""
                            << "schedule_once"
                            << "weekday_0"
                            << "12:00"
                            << QStringLiteral("Error al cargar configuración: no se pudo leer ...");
    QTest::newRow("a link to /dev/zero")
        << "link to /dev/zero" << QByteArray() << QStringList() << ""
        << "schedule_once"
        << "weekday_0"
        << "12:00" << QStringLiteral("Error al cargar configuración: no se pudo leer ...");
    // The valid destination is not shown, since reading stopped at the folder list before it.
    QTest::newRow("folder list is null")
        << "file" << QByteArray(R"({"folders_to_backup": null, "backup_destination": "/mnt/copias"})")
        << QStringList() << ""
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << QStringLiteral("Error al cargar configuración: \"folders_to_backup\" no es una lista de textos "
                          "(es null)\n");
    // What was read before the bad value is shown, not only kept in the plan.
    QTest::newRow("kind monthly after the folders")
        << "file"
        << QByteArray(R"({"folders_to_backup": ["/a", "/b"], "backup_destination": "/d", )"
                      R"("schedule_type": "monthly", "schedule_time": "18:45", "weekday": "5"})")
        << QStringList({"/a", "/b"}) << "/d"
        << "schedule_once"
        << "weekday_0"
        << "12:00"
        << QStringLiteral("Error al cargar configuración: \"schedule_type\" vale \"monthly\", que no es "
                          "\"once\", \"daily\" ni \"weekly\"\n");
    // Kind and time come before the weekday, so both are shown although the day falls back to the
    // first button.
    QTest::newRow("weekday 9")
        << "file"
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
    QFETCH(QString, file_kind);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);
    QFETCH(QString, destination);
    QFETCH(QString, kind);
    QFETCH(QString, day);
    QFETCH(QString, time);
    QFETCH(QString, printed);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(make_settings_path(file_kind, home.filePath(".vornbackup_config.json"), text));

    const Start start(home.path());
    // For an open-ended row the start must match, and the single newline must be the last
    // character. Together they say that exactly one line was printed, however long the path or
    // reason in it is.
    if (printed.endsWith("...")) {
        QVERIFY2(start.printed.startsWith(printed.chopped(3)), qPrintable(start.printed));
        QCOMPARE(start.printed.count(QLatin1Char('\n')), 1);
        QVERIFY(start.printed.endsWith(QLatin1Char('\n')));
    } else {
        QCOMPARE(start.printed, printed);
    }
    // Checks both the page's own list and the rows on screen: the first is what gets saved, the
    // second what the user sees, and loading has to set both.
    QCOMPARE(start.app->selection_page->folders_to_backup, rows);
    QCOMPARE(start.rows(), rows);
    QCOMPARE(start.app->destination_page->backup_destination, destination);
    QCOMPARE(start.find<QLineEdit>("destination_entry")->text(), destination);
    QCOMPARE(start.checked(kind_buttons), kind);
    QCOMPARE(start.checked(day_buttons), day);
    QCOMPARE(schedule_time_text(start.app->schedule_page->schedule_time), time);
    // The fields show the time the plan holds, as the clock button puts one: "18" and "45", "6" and "00".
    const QTime shown = time == QStringLiteral("ahora") ? QTime(12, 0) : QTime::fromString(time, u"HH:mm");
    // The hour has no leading zero but the minute is padded to two digits, so 06:00 shows as "6"
    // and "00".
    QCOMPARE(start.find<FreeSpinBox>("hour_spinbox")->text(), QString::number(shown.hour()));
    QCOMPARE(start.find<FreeSpinBox>("minute_spinbox")->text(),
             QStringLiteral("%1").arg(shown.minute(), 2, 10, QLatin1Char('0')));
}

void TestSettings::saved_plan_opens_at_next_start()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    {
        // The braces end the first program before the next one starts, so the plan can only travel
        // through the file.
        Start first(home.path());
        // Sets the members of the pages directly, without the widgets, so save_config has to
        // gather the plan from the pages.
        first.app->selection_page->folders_to_backup = {QStringLiteral("/home/ana/Documentos/Años"),
                                                        "/srv/\"fotos\""};
        first.app->destination_page->backup_destination = "/mnt/copias";
        first.app->schedule_page->schedule_var.set("weekly");
        first.app->schedule_page->schedule_time = QTime(18, 45);
        first.app->schedule_page->weekday_var.set("5");
        QVERIFY(first.app->save_config().ok());
    }
    // A new plan keeps the thinned history unless the user chose otherwise.
    QCOMPARE(read_bytes(home.filePath(".vornbackup_config.json")),
             QByteArray(R"({"folders_to_backup": ["/home/ana/Documentos/A\u00f1os", "/srv/\"fotos\""], )"
                        R"("backup_destination": "/mnt/copias", "schedule_type": "weekly", )"
                        R"("schedule_time": "18:45", "weekday": "5", "keep": "inteligente"})"));

    // Uses the same home, so it reads the file that was just written. It must print nothing, which
    // shows the saved form is accepted without complaint.
    const Start next(home.path());
    QCOMPARE(next.printed, QString());
    QCOMPARE(next.rows(), QStringList({QStringLiteral("/home/ana/Documentos/Años"), "/srv/\"fotos\""}));
    QCOMPARE(next.find<QLineEdit>("destination_entry")->text(), QStringLiteral("/mnt/copias"));
    QCOMPARE(next.checked(kind_buttons), QStringLiteral("schedule_weekly"));
    QCOMPARE(next.checked(day_buttons), QStringLiteral("weekday_5"));
    QCOMPARE(next.checked(keep_buttons), QStringLiteral("keep_smart"));
}

void TestSettings::path_text_keeps_the_bytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // A lone E9 is not UTF-8, so it shows as the replacement character U+FFFD. The bytes must
    // survive all the same; the text shown is not enough to get them back.
    QTest::newRow("Latin-1 letter") << QByteArray("/home/ana/Fotos caf\xe9")
                                    << QStringLiteral("/home/ana/Fotos caf\ufffd");
    QTest::newRow("valid UTF-8") << QByteArray("/A\xc3\xb1os/\xf0\x9f\x98\x80") << QStringLiteral("/Años/😀");
    // The first three bytes of a four-byte character: each is replaced on its own, so three marks
    // are shown and not one.
    QTest::newRow("UTF-8 cut short") << QByteArray("/x\xf0\x9f\x98")
                                     << QStringLiteral("/x\ufffd\ufffd\ufffd");
    // ED B3 A9 would decode to U+DCE9, the very code that carries a raw E9 byte. Unless its three
    // bytes are carried separately, this name would turn into another one on the way back.
    QTest::newRow("an encoded surrogate")
        << QByteArray("/\xed\xb3\xa9") << QStringLiteral("/\ufffd\ufffd\ufffd");
    // The stray 0x80 becomes a low surrogate right behind the pair of the emoji. It must not be
    // taken as part of that pair.
    QTest::newRow("after a character beyond U+FFFF")
        << QByteArray("/\xf0\x9f\x98\x80\x80") << QStringLiteral("/😀\ufffd");
    // A decoder that drops a leading byte order mark would leave this name empty.
    QTest::newRow("a name that begins with a byte order mark")
        << QByteArray("\xef\xbb\xbf") << QStringLiteral("\ufeff");
}

void TestSettings::path_text_keeps_the_bytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const std::filesystem::path path(bytes.toStdString());
    const QString text = path_text(path);

    // The main rule: path_text and native_path undo each other byte for byte, whatever the bytes
    // are. The two lines after it check only what is displayed.
    QCOMPARE(QByteArray::fromStdString(native_path(text).native()), bytes);
    QCOMPARE(shown_text(text), shown);
    QCOMPARE(display_path(path), shown);
    // Through the settings file and back.
    const DecodedPlan decoded = decode_plan(encode_plan(make_plan({text}, text, "once", "ahora", "0")));
    QCOMPARE(decoded.error, QString());
    // value(0) gives an empty text when the list is empty, so a lost folder fails the comparison
    // and does not index past the end.
    QCOMPARE(QByteArray::fromStdString(native_path(decoded.plan.folders_to_backup.value(0)).native()), bytes);
    QCOMPARE(QByteArray::fromStdString(native_path(decoded.plan.backup_destination).native()), bytes);
}

void TestSettings::chosen_folder_with_a_name_that_is_not_utf8_data()
{
    QTest::addColumn<QByteArrayList>("folders"); // made under the temporary folder
    QTest::addColumn<QString>("answer");         // what the chooser gives, under the temporary folder
    QTest::addColumn<QByteArray>("taken");       // the bytes in the plan, or empty for the warning

    // The second folder differs in just the last letter and shows differently, so it must not be
    // taken for the chosen one.
    QTest::newRow("Latin-1 name") << QByteArrayList{"Fotos caf\xe9", "Fotos cafe"}
                                  << QStringLiteral("Fotos caf\ufffd") << QByteArray("Fotos caf\xe9");
    QTest::newRow("inside such a folder")
        << QByteArrayList{"Fotos caf\xe9/viaje"} << QStringLiteral("Fotos caf\ufffd/viaje")
        << QByteArray("Fotos caf\xe9/viaje");
    // The damaged names stand at two levels, so the search for the real folder has to work level
    // by level, with more than one replaced byte in a name.
    QTest::newRow("two such names in a row")
        << QByteArrayList{"\xe9t\xe9/\xff"} << QStringLiteral("\ufffdt\ufffd/\ufffd")
        << QByteArray("\xe9t\xe9/\xff");
    // Here U+FFFD is truly in the name, as the bytes EF BF BD. It must be found as it is and not
    // treated as the mark of a lost byte.
    QTest::newRow("a name with U+FFFD itself")
        << QByteArrayList{"raro \xef\xbf\xbd"} << QStringLiteral("raro \ufffd")
        << QByteArray("raro \xef\xbf\xbd");
    // Both names show as "caf" and the replacement character, so the answer does not tell which
    // was meant. The program has to warn and take neither.
    QTest::newRow("two names that show alike")
        << QByteArrayList{"caf\xe9", "caf\xe8"} << QStringLiteral("caf\ufffd") << QByteArray();
}

void TestSettings::chosen_folder_with_a_name_that_is_not_utf8()
{
    QFETCH(QByteArrayList, folders);
    QFETCH(QString, answer);
    QFETCH(QByteArray, taken);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Qt's own removal passes over names that are not UTF-8.
    const auto remove_tree = qScopeGuard([&home] {
        // The guard is declared after `home`, so it runs before the destructor of `home`. The
        // error code keeps a failed removal from throwing while the test is being left.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(home.path()).toStdString(), ignored);
    });
    // Kept as bytes, since the folder names appended to it could not pass through Qt's text
    // unchanged.
    const QByteArray base = QFile::encodeName(home.path()) + "/";
    for (const QByteArray& folder : folders)
        std::filesystem::create_directories((base + folder).toStdString());

    const Start start(home.path());
    dialogs::start_recording();
    // The answer must be queued before the click, because click runs the handler at once and the
    // handler asks for the folder.
    dialogs::queue_directory(home.path() + u'/' + answer);
    start.find<QPushButton>("add_folder_button")->click();
    dialogs::queue_directory(home.path() + u'/' + answer);
    start.find<QPushButton>("browse_button")->click();

    if (taken.isEmpty()) {
        // One box for each of the two buttons; neither may change the plan.
        QCOMPARE(dialogs::shown_boxes().size(), 2);
        QCOMPARE(dialogs::shown_boxes()[0].kind, dialogs::BoxKind::warning);
        QVERIFY2(dialogs::shown_boxes()[0].message.contains(home.path() + u'/' + answer),
                 qPrintable(dialogs::shown_boxes()[0].message));
        QCOMPARE(start.app->selection_page->folders_to_backup, QStringList());
        QCOMPARE(start.app->destination_page->backup_destination, QString());
        return;
    }
    QCOMPARE(dialogs::shown_boxes().size(), 0);
    QCOMPARE(start.app->selection_page->folders_to_backup.size(), 1);
    // The stored text is turned back into a native path, so the real bytes are compared and not
    // their look on screen.
    QCOMPARE(QByteArray::fromStdString(native_path(start.app->selection_page->folders_to_backup[0]).native()),
             base + taken);
    QCOMPARE(QByteArray::fromStdString(native_path(start.app->destination_page->backup_destination).native()),
             base + taken);
    QCOMPARE(start.rows(), QStringList({home.path() + u'/' + answer}));
    QCOMPARE(start.find<QLineEdit>("destination_entry")->text(), home.path() + u'/' + answer);
}

void TestSettings::folder_not_utf8_from_chooser_to_scheduled_copy()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Qt's own removal passes over names that are not UTF-8.
    const auto remove_tree = qScopeGuard([&home] {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(home.path()).toStdString(), ignored);
    });
    namespace fs = std::filesystem;
    // From here on paths are built with std::filesystem, which on this platform keeps the bytes of
    // a name as they are.
    const fs::path base = QFile::encodeName(home.path()).toStdString();
    const fs::path source = base / "Fotos caf\xe9";
    const fs::path destination = base / "Copias \xff";
    fs::create_directories(source / "viaje");
    fs::create_directories(destination);
    QVERIFY(write_all(source / "a.jpg", "jpeg"));
    // The file name is not UTF-8 either, so the copy must handle such names inside a folder and
    // not just in the plan.
    QVERIFY(write_all(source / "viaje" / "b\xe9.jpg", "otra"));

    {
        Start first(home.path());
        dialogs::start_recording();
        dialogs::queue_directory(home.path() + QStringLiteral("/Fotos caf\ufffd"));
        first.find<QPushButton>("add_folder_button")->click();
        dialogs::queue_directory(home.path() + QStringLiteral("/Copias \ufffd"));
        first.find<QPushButton>("browse_button")->click();
        QCOMPARE(first.rows(), QStringList({home.path() + QStringLiteral("/Fotos caf\ufffd")}));
        QVERIFY(first.app->save_config().ok());
    }
    const QByteArray saved = read_bytes(home.filePath(".vornbackup_config.json"));
    QVERIFY2(saved.contains("/Fotos caf\\udce9\"]") && saved.contains("/Copias \\udcff\""),
             saved.constData());

    // The next start shows the folders as the chooser did.
    {
        const Start next(home.path());
        QCOMPARE(next.printed, QString());
        QCOMPARE(next.rows(), QStringList({home.path() + QStringLiteral("/Fotos caf\ufffd")}));
        QCOMPARE(next.find<QLineEdit>("destination_entry")->text(),
                 home.path() + QStringLiteral("/Copias \ufffd"));
    }

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    run.setProcessEnvironment(environment);
    // Runs the real program as a separate process with no dialog to answer, so the folders can
    // reach it only through the saved file.
    run.start(QStringLiteral(VORN_PROGRAM), {QStringLiteral("--run-scheduled")});
    // False if the program could not start or did not end within 60 seconds; either fails the test
    // before its output is judged.
    QVERIFY(run.waitForFinished(60000));
    const QString output = QString::fromUtf8(run.readAllStandardOutput());
    QCOMPARE(QString::fromUtf8(run.readAllStandardError()), QString());
    QCOMPARE(run.exitCode(), 0);
    // The two files are a.jpg and the one under viaje. The message shows the destination with
    // U+FFFD, although the copy went to the folder with the byte FF.
    QVERIFY2(output.startsWith(QStringLiteral("Copia de seguridad completada: 2 archivos en ") + home.path() +
                               QStringLiteral("/Copias \ufffd/backup_")),
             qPrintable(output));
    std::vector<fs::path> snapshots;
    // Beside the snapshot folders stands the hidden folder of their indexes.
    for (const fs::directory_entry& entry : fs::directory_iterator(destination))
        if (entry.path().filename().string().starts_with("backup_"))
            snapshots.push_back(entry.path());
    // A count of one must be sure before the first element is used below.
    QCOMPARE(snapshots.size(), std::size_t(1));
    // Looked up by the original bytes, so a copy made under the name with U+FFFD would not be
    // found.
    QCOMPARE(QByteArray::fromStdString(read_all(snapshots[0] / "Fotos caf\xe9" / "a.jpg")),
             QByteArray("jpeg"));
    QCOMPARE(QByteArray::fromStdString(read_all(snapshots[0] / "Fotos caf\xe9" / "viaje" / "b\xe9.jpg")),
             QByteArray("otra"));
}

void TestSettings::failed_save_keeps_old_file()
{
    if (::geteuid() != 0)
        QSKIP("Needs root to mount a small full file system as the home folder");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Declared after `home`, so it is destroyed first, before the temporary folder it is mounted
    // on is removed.
    SmallFileSystem mount(QFile::encodeName(home.path()).toStdString(), QStringLiteral("64k"));
    QVERIFY2(mount.mounted(), qPrintable(mount.problem()));

    const QString path = home.filePath(".vornbackup_config.json");
    // The old settings have to be written while there is still room, and their bytes kept for
    // comparison, before the filler takes the rest.
    QVERIFY(write_plan_file(path, make_plan({"/a"}, "/d", "once", "ahora", "0")).ok());
    const QByteArray old_bytes = read_bytes(path);
    QVERIFY(fill_up(home.filePath("filler")));

    // Reading needs no free space, so the start must still show the old folder.
    Start start(home.path());
    QCOMPARE(start.rows(), QStringList({"/a"}));
    // Longer than the 4096-byte blocks of fill_up, so the new contents are far larger than the old
    // file and cannot pass by reusing its space.
    start.app->selection_page->folders_to_backup.append(QString(5000, 'x'));
    const Result saved = start.app->save_config();
    const QString reason = saved.reason();
    // The failure must be reported, with a reason that names the file, so the user can tell what
    // was not saved.
    QVERIFY2(!saved.ok() && !reason.isEmpty(), "the failed save was reported as success");
    QVERIFY2(reason.contains(path), qPrintable(reason));
    // The old file must be intact to the byte: a save that emptied it before writing would fail
    // here.
    QCOMPARE(read_bytes(path), old_bytes);
    // Lists hidden entries as well, so a half-written temporary file left behind by the failed
    // save is noticed.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({".vornbackup_config.json", "filler"}));
}

void TestSettings::save_reaches_the_disk_before_it_replaces_the_old_file()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = home.filePath(".vornbackup_config.json");
    // The old folder is "/viejo" and the child saves "/nuevo", so a child that never saved cannot
    // be taken for a success.
    QVERIFY(write_plan_file(path, make_plan({"/viejo"}, "/d", "once", "ahora", "0")).ok());
    const QString log = home.filePath("strace.log");

    // The save runs in a child of this test, so that strace sees each system call the save makes.
    QProcess traced;
    // The leak checker of a sanitized build cannot run under ptrace.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Options the caller set are kept and the new one is added after a colon: "a=1" becomes
    // "a=1:detect_leaks=0".
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("detect_leaks=0"));
    traced.setProcessEnvironment(environment);
    // Follows every thread and process of the child and logs just the calls that open, flush or
    // rename. The child is this very executable; main recognises the flag and makes one save.
    traced.start(QStringLiteral("strace"),
                 {"-f", "-o", log, "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                  QCoreApplication::applicationFilePath(), QString::fromLatin1(save_plan_flag), path});
    QVERIFY2(traced.waitForFinished(60000), "strace is needed here: scripts/setup installs it");
    QVERIFY2(traced.exitCode() == 0, traced.readAllStandardError().constData());
    // Shows that the traced child really wrote the new plan, before its calls are judged.
    QCOMPARE(decode_plan(read_bytes(path)).plan.folders_to_backup, QStringList({"/nuevo"}));

    // Each line: "PID call(arguments) = result".
    const QRegularExpression call(QStringLiteral(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))"));
    // All but `folder_fd` are positions in the log, with -1 for not seen. `folder_fd` is the
    // descriptor the folder was opened with.
    int flushed_file = -1, renamed = -1, folder_fd = -1, flushed_folder = -1;
    const QStringList lines = QString::fromUtf8(read_bytes(log)).split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = call.match(lines[i]);
        // Lines of another shape, such as the one strace writes when a process exits, carry no
        // finished call and are passed over.
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1), arguments = match.captured(2), result = match.captured(3);
        // A flush counts for the file only while no rename was seen. The rename must have the
        // settings path as its last argument, so it is the target. The folder must be opened after
        // that, with the closing quote ruling out a file inside it, and flushed through that same
        // descriptor.
        if ((name == "fsync" || name == "fdatasync") && result == "0" && renamed < 0)
            flushed_file = i;
        else if (name.startsWith("rename") && arguments.endsWith('"' + path + '"') && result == "0")
            renamed = i;
        else if (name == "openat" && renamed >= 0 && arguments.contains('"' + home.path() + '"') &&
                 arguments.contains("O_DIRECTORY"))
            folder_fd = result.toInt();
        else if (name == "fsync" && folder_fd >= 0 && arguments == QString::number(folder_fd) &&
                 result == "0")
            flushed_folder = i;
    }
    QVERIFY2(renamed >= 0, "the save did not replace the file by a rename");
    // The position was set only before the rename, so having one at all proves the order. Without
    // that flush, a crash could leave the new name pointing at missing data.
    QVERIFY2(flushed_file >= 0, "the new file was not flushed before the rename");
    // Still -1 if no such flush was seen, which also fails. The rename changes the folder, and
    // flushing the folder is what makes that change last through a power cut.
    QVERIFY2(flushed_folder > renamed, "the folder was not flushed after the rename");
}

int main(int argc, char** argv)
{
    // Comes before QApplication, so the child needs no display and runs no tests. Its exit code, 0
    // for a good save and 1 for a failed one, is what the parent checks.
    if (argc == 3 && std::strcmp(argv[1], save_plan_flag) == 0) {
        return write_plan_file(QFile::decodeName(argv[2]), make_plan({"/nuevo"}, "/d", "once", "ahora", "0"))
                       .ok()
                   ? 0
                   : 1;
    }
    // The widgets that Start creates need a QApplication, so it must exist before the first test
    // runs and outlive the last.
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    TestSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_settings.moc"

void TestSettings::keep_member_data()
{
    QTest::addColumn<QString>("file_kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("keep");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("checked"); // the keep button page 3 opens with

    // Left without its closing brace, so each row can end it or add a "keep" member first.
    const QByteArray five = R"({"folders_to_backup": ["/a"], "backup_destination": "/d", )"
                            R"("schedule_type": "daily", "schedule_time": "03:00", "weekday": "0")";
    // No file means a new plan, which starts with "inteligente", and `taken` is false because
    // nothing was read.
    QTest::newRow("no settings file: a new plan")
        << "none" << QByteArray() << "inteligente" << false << QString() << "keep_smart";
    // A file without "keep" reads as "todas", unlike a missing file. An existing plan thus does
    // not begin to thin its copies unasked, and the member counts as taken.
    QTest::newRow("a file from before the choice keeps all") << "file" << five + "}"
                                                             << "todas" << true << QString() << "keep_all";
    QTest::newRow("inteligente after the five") << "file" << five + R"(, "keep": "inteligente"})"
                                                << "inteligente" << true << QString() << "keep_smart";
    QTest::newRow("todas after the five") << "file" << five + R"(, "keep": "todas"})"
                                          << "todas" << true << QString() << "keep_all";
    QTest::newRow("before the others") << "file" << QByteArray(R"({"keep": "inteligente", "weekday": "2"})")
                                       << "inteligente" << true << QString() << "keep_smart";
    // A wrong "keep" falls back to "todas", the choice that drops no copies, and not to the
    // "inteligente" of a new plan.
    QTest::newRow("a number") << "file" << five + R"(, "keep": 1})"
                              << "todas" << false << QStringLiteral("\"keep\" no es un texto (es un número)")
                              << "keep_all";
    QTest::newRow("another word") << "file" << five + R"(, "keep": "mensual"})"
                                  << "todas" << false
                                  << QStringLiteral(
                                         "\"keep\" vale \"mensual\", que no es \"inteligente\" ni \"todas\"")
                                  << "keep_all";
    // The bad weekday stops the reading before "keep", so its valid word is not used and the plan
    // falls back to "todas".
    QTest::newRow("the reading stops before it")
        << "file" << QByteArray(R"({"weekday": "9", "keep": "inteligente"})") << "todas" << false
        << QStringLiteral("\"weekday\" vale \"9\", que no es un día de \"0\" a \"6\"") << "keep_all";
}

void TestSettings::keep_member()
{
    QFETCH(QString, file_kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, keep);
    QFETCH(bool, taken);
    QFETCH(QString, error);
    QFETCH(QString, checked);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString path = home.filePath(".vornbackup_config.json");
    QVERIFY(make_settings_path(file_kind, path, text));
    const DecodedPlan decoded = read_plan_file(path);
    QCOMPARE(decoded.error, error);
    QCOMPARE(decoded.taken.keep, taken);
    // Compared as the word from the file, so a mismatch shows "todas" or "inteligente" in the
    // output.
    QCOMPARE(QString(keeping_name(decoded.plan.keep)), keep);

    const Start start(home.path());
    QCOMPARE(start.checked(keep_buttons), checked);
    // Asks the pages for the plan again, so the choice must have gone into the page and come back
    // out unchanged.
    QCOMPARE(start.app->current_plan().keep, *keeping_named(keep));
    // Saved again, the five keep their bytes and the choice follows them.
    if (file_kind == "file" && error.isEmpty() && text.startsWith("{\"folders")) {
        QVERIFY(start.app->save_config().ok());
        const QByteArray saved = read_bytes(path);
        // Compares up to the "keep" member if the file had one, otherwise up to the closing brace,
        // which is the last character. What follows is checked by the next line.
        QVERIFY2(saved.startsWith(text.left(text.indexOf(", \"keep\"") < 0 ? text.size() - 1
                                                                           : text.indexOf(", \"keep\""))),
                 saved.constData());
        QVERIFY(saved.endsWith(R"(, "keep": ")" + keep.toLatin1() + "\"}"));
    }
}
