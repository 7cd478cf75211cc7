// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_window.h"
#include "app/vorn_backup.h"
#include "engine/snapshot.h"
#include "progress/progress_queue.h"
#include "progress/progress_window.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/held_file.h"
#include "tests/support/waiting.h"
#include "tests/virtual_display.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// With one of these two flags as its first argument this same binary does not run the tests but
// acts as the program under test; `main` picks the function for it.
const char* const close_main_window_flag = "--close-main-window-mid-run";
const char* const copy_on_display_flag = "--copy-on-display";

// The exact words of the program's messages, which the tests compare whole.
const QString incomplete = QStringLiteral("Configuración incompleta para realizar la copia de seguridad.");
const QString completed = QStringLiteral("¡Copia de seguridad completada!");
const QString failure_prefix = QStringLiteral("No se pudo completar la copia de seguridad: ");

// By bytes as well: Qt's own directory listing cannot name every file.
std::vector<std::filesystem::path> files_under(const QString& folder)
{
    // Goes down through all the folders and leaves the folders themselves out, so the size of the
    // result is a number of files. The iterator throws when `folder` does not exist.
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(QFile::encodeName(folder).toStdString()))
        if (!entry.is_directory())
            files.push_back(entry.path());
    return files;
}

QStringList rows_of(const QListView* list)
{
    QStringList rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        rows << list->model()->index(row, 0).data().toString();
    return rows;
}

// The values of a signal in the order they were sent, from the first argument of each; meant for
// signals whose first argument is a number.
QList<int> values_of(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& signal : spy)
        values << signal.first().toInt();
    return values;
}

// The hand-shake between the GUI thread and a thread that publishes as a run's copy thread does: one
// side waits until the other has opened the gate, and fails loudly after a generous deadline.
class Gate
{
public:
    void open()
    {
        {
            // The flag changes under the lock that `wait` holds while it looks at it, so the
            // opening cannot slip in between that look and the start of the wait.
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    bool wait()
    {
        std::unique_lock lock(mutex_);
        // The flag is looked at before waiting, so a gate opened earlier lets the caller through
        // at once, and a wake-up without an opening does not. After 20 seconds with the gate still
        // shut the result is false.
        return opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Guarded by `mutex_`. It goes from false to true once and is not set back, so a gate serves
    // for one meeting.
    bool open_ = false;
};

// A source whose copy cannot end while a HeldFile holds its file "sub/retenido": `before` files at its top,
// which the walk takes first (a folder's own files come before its sub-folders), then that file, then
// `after` files in "sub/resto"; the copy starts at most a few hundred files ahead of one it waits for.
bool write_held_source(const QString& source, int before, int after, const QByteArray& contents)
{
    const QByteArray top = QFile::encodeName(source);
    // Making the innermost folder makes "sub" and the source itself as well.
    if (!QDir().mkpath(source + "/sub/resto"))
        return false;
    for (int i = 0; i < before; ++i)
        if (!write_all(top + "/archivo_" + QByteArray::number(i), contents))
            return false;
    for (int i = 0; i < after; ++i)
        if (!write_all(top + "/sub/resto/archivo_" + QByteArray::number(i), contents))
            return false;
    // The source ends up with `before` + `after` + 1 files: 100 and 2899 give 3000. Any write that
    // fails gives false, and the caller must then not go on.
    return write_all(top + "/sub/retenido", contents);
}

BackupEvent event_of(BackupEventKind kind, std::uint64_t count = 0)
{
    BackupEvent event;
    event.kind = kind;
    event.count = count;
    return event;
}

// The event takes the address of `path` and not its text, so the caller has to keep the path
// alive, and unchanged, until the event has been published.
BackupEvent copying_event(const std::string& name, const std::filesystem::path& path)
{
    BackupEvent event = event_of(BackupEventKind::copying);
    event.name = name;
    event.path = &path;
    return event;
}

// The place of `widget` in the coordinates of `window`, whatever frames lie between them.
QRect rect_in(const QWidget* widget, const QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint()), widget->size());
}

// For the test that started this child: "gone" on standard output once the progress window is gone, and
// with it the run asked to stop.
void say_when_gone(QWidget* progress)
{
    // Standard output is a pipe to the parent here, and text sent to a pipe waits in a buffer;
    // without the flush the parent would not see the line until the child ended.
    QObject::connect(progress, &QObject::destroyed, [] {
        std::printf("gone\n");
        std::fflush(stdout);
    });
}

// The child process of close_main_window_mid_run: the program's own start-up, a copy of `source` into
// `destination`, and the main window closed as soon as the first file has been copied; "gone" once the
// progress window is.
int close_main_window_mid_run(int argc, char** argv)
{
    QApplication app(argc, argv);
    ProgramWindow program;
    // Becomes null when the main window is destroyed, which the lambda below checks before it
    // closes it. The lambda holds a reference to this variable, which lives until `exec` has
    // returned.
    const QPointer<QWidget> root = program.root();
    program.show();
    program.app().perform_backup({.folders_to_backup = {QFile::decodeName(argv[2])},
                                  .backup_destination = QFile::decodeName(argv[3])});
    auto* bar = root->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
    // No bar means that the copy did not open its window; the exit code 3 tells that apart from a
    // normal end.
    if (!bar)
        return 3;
    // The bar goes to 0 when the files have been counted and to 1 with the first copied file, so
    // the window is closed with the copy under way.
    QObject::connect(bar, &QProgressBar::valueChanged, root, [&root](int value) {
        if (value >= 1 && root)
            root->close();
    });
    say_when_gone(bar->window());
    return program.exec();
}

// The child process of ending_the_program_mid_copy: the program as main() builds it,
// a copy of `source` into `destination`, and the main window's id on standard output once the first file
// has been copied; "gone" once the progress window is.
int copy_on_display(int argc, char** argv)
{
    QApplication app(argc, argv);
    ProgramWindow program;
    const QPointer<QWidget> root = program.root();
    program.show();
    program.app().perform_backup({.folders_to_backup = {QFile::decodeName(argv[2])},
                                  .backup_destination = QFile::decodeName(argv[3])});
    auto* bar = root->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
    if (!bar)
        return 3;
    // Exactly 1, not 1 or more, so that the id goes out a single time: the parent reads one line
    // as the id and then waits for "gone".
    QObject::connect(bar, &QProgressBar::valueChanged, root, [&root](int value) {
        if (value == 1 && root) {
            std::printf("%llu\n", static_cast<unsigned long long>(root->winId()));
            std::fflush(stdout);
        }
    });
    // Connected before the event loop starts, so the end of the window cannot be missed.
    say_when_gone(bar->window());
    return program.exec();
}

} // namespace

// Tests of the progress window in three ways. Some run a real copy through `start` and look at the
// window and the box after it. Others connect a window to a queue with `follow` and publish the
// events from a thread of their own, which gives them control over the timing. The last ones start
// this binary again as a child process and end the program in the middle of a copy.
class TestProgressWindow : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so one home serves all the tests, unlike the folder and
    // the windows below, which `init` makes anew.
    FreshHome home_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QWidget> root_;
    // Built on `root_`, so it has to go before it, as `cleanup` does. The order of these members
    // gives the same result, because they are destroyed from the last to the first.
    std::unique_ptr<VornBackup> app_;

    QString path(const QString& relative) const { return dir_->filePath(relative); }

    QString make_folder(const QString& relative) const
    {
        QDir().mkpath(path(relative));
        return path(relative);
    }

    // Looked up anew on each call, and null when there is no progress window.
    QDialog* window() const { return root_->findChild<QDialog*>(QStringLiteral("progressWindow")); }

    // The window as a run's copy drives it, with the test publishing the events into its queue.
    ProgressWindow* follow(const std::shared_ptr<ProgressQueue>& queue)
    {
        // Owned by the main window as its child. Tests may also delete it or have it closed before
        // that, so they keep it in a `QPointer` where it can go away.
        auto* dialog = new ProgressWindow(root_.get(), app_->palette.light_bg);
        dialog->follow(queue);
        dialog->show();
        return dialog;
    }

    // Gives null both when the window is gone and when it has no such part. That lets tests wait
    // for "Cerrar" to appear by asking for it again and again.
    template <typename T> T* part(const char* name) const
    {
        QDialog* dialog = window();
        return dialog ? dialog->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // Returns while the copy is still going; the window takes its events only when the test lets
    // the event loop turn. The destination is the folder "destino" of this test.
    void start(const QStringList& sources)
    {
        app_->perform_backup(
            {.folders_to_backup = sources, .backup_destination = make_folder(QStringLiteral("destino"))});
    }

    // Waits for "Cerrar", presses it and gives the box that it brought up.
    void press_close(dialogs::ShownBox& box)
    {
        // The button exists only once the run has ended, so waiting for it is waiting for the end
        // of the copy.
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);
        QPointer<QDialog> dialog = window();
        QTest::mouseClick(part<QPushButton>("close_button"), Qt::LeftButton);
        // These macros return from this method alone when they fail. That is why the box comes
        // back through a parameter, and why callers ask `currentTestFailed` before they read it.
        QTRY_COMPARE(dialogs::shown_boxes().size(), 1);
        // The window is gone before the box appears, and the run with it once its worker has returned.
        QVERIFY(!dialog);
        QTRY_VERIFY(!root_->findChild<QObject*>(QStringLiteral("backupRun")));
        box = dialogs::shown_boxes().first();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home_.valid());
        // The window follows a copy on several threads, also where the disk would have one.
        set_default_copy_threads(4);
    }

    // Every test, and every row of a test with data, gets an empty folder, an empty record of
    // boxes and a new main window. The window must be exposed before clicks sent to it can arrive.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        dialogs::start_recording();
        root_ = std::make_unique<QWidget>();
        app_ = std::make_unique<VornBackup>(root_.get());
        root_->show();
        QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
    }

    void cleanup()
    {
        // A run still going stops with the main window.
        app_.reset();
        // After the program, which was built on this window. The folder goes last, when the copy
        // has no more use for it.
        root_.reset();
        std::error_code ignored;
        // Deleted by bytes before `QTemporaryDir` does its own cleaning, because the tests also
        // create names that are not valid UTF-8. An error is ignored, since the result of the test
        // is already known.
        std::filesystem::remove_all(QFile::encodeName(dir_->path()).toStdString(), ignored);
        dir_.reset();
    }

    void window_as_built()
    {
        QFile::copy(QStringLiteral(VORN_SOURCE_DIR "/CMakeLists.txt"), make_folder("src") + "/a.txt");
        start({path("src")});

        // Nothing turns the event loop between the start and the last checks, so they see the
        // window as it was built, however fast the copy is.
        QDialog* dialog = window();
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), root_.get());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Realizando copia de seguridad"));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(dialog->minimumSize(), QSize(500, 300));
        QCOMPARE(dialog->maximumSize(), QSize(500, 300));
        const QRect screen = dialog->screen()->geometry();
        // Half the window's 500 by 300 off the centre of the screen: on a screen of 1280 by 1024
        // the corner stands at 390, 362.
        QCOMPARE(dialog->pos(),
                 screen.topLeft() + QPoint(screen.width() / 2 - 250, screen.height() / 2 - 150));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->windowFlags() & Qt::Dialog);

        // Before the first event arrives: busy bar, preparing.
        auto* bar = part<QProgressBar>("progress_bar");
        QVERIFY(bar);
        QCOMPARE(bar->width(), 400);
        QCOMPARE(bar->minimum(), 0);
        // Minimum and maximum both 0 is how Qt is told to show a busy bar without a percentage.
        QCOMPARE(bar->maximum(), 0);
        auto* title = part<QLabel>("progress_title");
        QCOMPARE(title->text(), QStringLiteral("Realizando copia de seguridad"));
        QCOMPARE(named_style(title), QStringLiteral("Title.TLabel"));
        auto* status = part<QLabel>("status_label");
        QCOMPARE(status->text(), QStringLiteral("Preparando archivos..."));
        QCOMPARE(named_style(status), QStringLiteral("Subtitle.TLabel"));
        QCOMPARE(named_style(part<QFrame>("file_list_panel")), QStringLiteral("Listbox.TFrame"));
        auto* list = part<QListView>("file_list");
        QVERIFY(list->uniformItemSizes());
        QCOMPARE(list->font().family(), QStringLiteral("Arial"));
        QCOMPARE(list->font().pointSize(), 9);
        QCOMPARE(list->frameShape(), QFrame::NoFrame);
        QCOMPARE(list->palette().color(QPalette::Base), app_->palette.light_bg);
        QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!part<QPushButton>("close_button"));
        // The content stands 20 px inside the window on every side.
        const QRect panel = rect_in(part<QFrame>("file_list_panel"), dialog);
        QCOMPARE(panel.left(), 20);
        // `QRect::right` is the last column inside the rectangle: 500 less 20 of margin less 1
        // gives 479.
        QCOMPARE(panel.right(), 479);
        QCOMPARE(rect_in(title, dialog).top(), 30);

        // Lets the small copy come to its end, so that `cleanup` does not stop it half way.
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);
    }

    void sources_without_files()
    {
        // Three folders inside one another and no file in them: the count is 0, but there is still
        // a tree to copy.
        make_folder("vacia/sub/subsub");
        start({path("vacia")});
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);

        auto* bar = part<QProgressBar>("progress_bar");
        // With a count of 0 the maximum cannot simply be the count, since a range from 0 to 0
        // would be the busy bar again.
        QVERIFY2(bar->maximum() > bar->minimum(), "determinate: no busy bar once counted");
        QCOMPARE(bar->value(), 0);
        QCOMPARE(part<QLabel>("status_label")->text(), completed);
        QCOMPARE(part<QListView>("file_list")->model()->rowCount(), 0);

        dialogs::ShownBox box;
        press_close(box);
        // A check that failed inside `press_close` left only that method, and `box` would be empty
        // here.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.kind, dialogs::BoxKind::info);
        QCOMPARE(box.title, QStringLiteral("Éxito"));
        const QRegularExpression text(QStringLiteral(
            "^Copia de seguridad completada\\.\n\nTotal de archivos copiados: 0\nUbicación: (.+)$"));
        const QRegularExpressionMatch match = text.match(box.message);
        QVERIFY2(match.hasMatch(), qPrintable(box.message));
        // The folder that the box names must exist, lie directly in the destination and hold the
        // empty folders of the source too.
        const QString folder = match.captured(1);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(path("destino")).absoluteFilePath());
        QVERIFY(QFileInfo(folder + "/vacia/sub/subsub").isDir());
    }

    void three_files()
    {
        // One name that is not valid UTF-8: shown with replacement marks, never garbling the list.
        const QList<QByteArray> names{"uno.txt", "niño.txt", "\xff\xfe.bin"};
        const QByteArray source = QFile::encodeName(make_folder("tres"));
        for (const QByteArray& name : names)
            QVERIFY(write_all(source + '/' + name, "contenido de " + name));
        start({path("tres")});
        // Connected before the event loop turns for the first time, so that the 0 of the count is
        // caught as well.
        QSignalSpy values(part<QProgressBar>("progress_bar"), &QProgressBar::valueChanged);
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);

        QStringList expected;
        // The same decoding that the list is expected to use: the bytes that are not valid UTF-8
        // become replacement marks, and the row still counts as one.
        for (const QByteArray& name : names)
            expected << QStringLiteral("Copiando: ") + QString::fromLocal8Bit(name);
        QStringList rows = rows_of(part<QListView>("file_list"));
        QCOMPARE(rows.size(), 3);
        // The order in which a folder lists its files is not fixed, so both lists are sorted
        // before they are compared.
        rows.sort();
        expected.sort();
        QCOMPARE(rows, expected);
        // Counted sets 0, each copied event one more, the end empties the bar again.
        QList<int> seen;
        for (const QList<QVariant>& signal : values)
            seen << signal.first().toInt();
        QCOMPARE(seen, (QList<int>{0, 1, 2, 3, 0}));
        QCOMPARE(part<QProgressBar>("progress_bar")->maximum(), 3);
        QCOMPARE(part<QLabel>("status_label")->text(), completed);

        dialogs::ShownBox box;
        press_close(box);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.title, QStringLiteral("Éxito"));
        QVERIFY2(box.message.startsWith(QStringLiteral(
                     "Copia de seguridad completada.\n\nTotal de archivos copiados: 3\nUbicación: ")),
                 qPrintable(box.message));
        const QString folder = box.message.section(QStringLiteral("Ubicación: "), 1);
        QCOMPARE(files_under(folder + "/tres").size(), std::size_t(3));
    }

    void files_that_kept_changing_are_told()
    {
        const QString source = make_folder("cambia");
        const QByteArray log = QFile::encodeName(source) + "/registro.log";
        QVERIFY(write_all(log, QByteArray(64 << 10, 'r')));
        const QString changing_line =
            QStringLiteral("\nArchivos que cambiaban mientras se copiaban (se guardó su última copia): 1");
        // As if another program wrote the file all through the run: each read of the copy finds it longer,
        // on each of its three tries.
        HeldFile changing(log, HeldFile::Hold::changed_on_each_read);
        // Without the rights to hold the file the case cannot be produced, so the test is skipped
        // and not failed.
        if (!changing.problem().isEmpty())
            QSKIP(qPrintable("needs root to change a file as it is read: " + changing.problem()));
        dialogs::ShownBox box;
        start({source});
        press_close(box);
        if (QTest::currentTestFailed())
            return;
        // Three tries with at least one read each; fewer events would mean that the copy had
        // stopped trying earlier.
        QVERIFY2(changing.events() >= 3, qPrintable(QStringLiteral("%1 reads").arg(changing.events())));
        QCOMPARE(box.title, QStringLiteral("Éxito"));
        QVERIFY2(box.message.startsWith(QStringLiteral(
                     "Copia de seguridad completada.\n\nTotal de archivos copiados: 1\nUbicación: ")),
                 qPrintable(box.message));
        // The copy still counts as a success with its one file, and the line about the changing
        // file comes at the very end of the message.
        QVERIFY2(box.message.endsWith(changing_line), qPrintable(box.message));
    }

    void failure_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        // The reasons are the system's own texts for a missing path and for a path that is not a
        // folder, quoted inside the Spanish sentence.
        QTest::newRow("a source that does not exist") << "no_existe"
                                                      << "No such file or directory";
        QTest::newRow("a source that is a file") << "archivo"
                                                 << "Not a directory";
    }

    void failure()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        // Written for both rows, though only the second one names it as its source.
        QVERIFY(write_all(QFile::encodeName(path("archivo")), "no soy una carpeta"));
        start({path(source)});
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);

        const QString status = part<QLabel>("status_label")->text();
        QCOMPARE(status,
                 QStringLiteral("Error: No se pudo leer la carpeta \"%1\": %2").arg(path(source), reason));
        QCOMPARE(part<QProgressBar>("progress_bar")->value(), 0);

        dialogs::ShownBox box;
        press_close(box);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.kind, dialogs::BoxKind::error);
        QCOMPARE(box.title, QStringLiteral("Error"));
        // "Error: " has 7 characters. The box gives the same reason as the status line, with its
        // own beginning in place of that word.
        QCOMPARE(box.message, failure_prefix + status.mid(7));
    }

    void incomplete_plan_data()
    {
        QTest::addColumn<bool>("with_sources");
        QTest::addColumn<bool>("with_destination");
        QTest::newRow("no sources") << false << true;
        QTest::newRow("no destination") << true << false;
        QTest::newRow("neither") << false << false;
    }

    void incomplete_plan()
    {
        QFETCH(bool, with_sources);
        QFETCH(bool, with_destination);
        BackupPlan plan;
        if (with_sources)
            plan.folders_to_backup = {make_folder("src")};
        if (with_destination)
            plan.backup_destination = make_folder("destino");
        // Called directly, because `start` fills in a destination every time.
        app_->perform_backup(plan);

        // The box is there as soon as the call returns, with no wait: the plan is refused before
        // any window or run is made.
        QCOMPARE(dialogs::shown_boxes().size(), 1);
        QCOMPARE(dialogs::shown_boxes().first().kind, dialogs::BoxKind::error);
        QCOMPARE(dialogs::shown_boxes().first().title, QStringLiteral("Error"));
        QCOMPARE(dialogs::shown_boxes().first().message, incomplete);
        QVERIFY(!window());
        QVERIFY(!root_->findChild<QObject*>(QStringLiteral("backupRun")));
        // Nothing may have been written. In the rows without a destination the folder was not
        // made, and a folder that does not exist counts as empty too.
        QVERIFY(QDir(path("destino")).isEmpty());
    }

    void close_button_inside_window_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("after success") << false;
        QTest::newRow("after failure") << true;
    }

    void close_button_inside_window()
    {
        QFETCH(bool, fails);
        const QString source = make_folder("src");
        for (int i = 0; i < 20; ++i)
            QVERIFY(write_all(QFile::encodeName(source) + "/f" + QByteArray::number(i), "x"));
        if (fails)
            QVERIFY(QFile::link(path("no_existe"), source + "/zz_roto"));
        start({source});

        // Looked at the moment the run ends, before the event loop turns again.
        bool looked = false;
        // The plain dialog is not enough here: the signal `ended` belongs to `ProgressWindow`.
        auto* dialog_seen = qobject_cast<ProgressWindow*>(window());
        QVERIFY(dialog_seen);
        // The lambda runs inside the emission of `ended`. It sets `looked` before anything else,
        // because a check that fails in it returns from the lambda only, and the wait below would
        // otherwise run to its deadline.
        connect(dialog_seen, &ProgressWindow::ended, this, [&] {
            looked = true;
            QDialog* dialog = window();
            auto* button = part<QPushButton>("close_button");
            QVERIFY(button);
            QVERIFY(button->isVisible());
            QCOMPARE(button->text(), QStringLiteral("Cerrar"));
            QCOMPARE(named_style(button), QStringLiteral("Accent.TButton"));
            const QRect box = rect_in(button, dialog);
            QVERIFY2(dialog->rect().contains(box), qPrintable(QStringLiteral("button at %1,%2 %3x%4")
                                                                  .arg(box.x())
                                                                  .arg(box.y())
                                                                  .arg(box.width())
                                                                  .arg(box.height())));
            // 10 px below it stay inside the content's padding, and the list no longer reaches down to it.
            QVERIFY(box.bottom() + 10 <= 300 - 20);
            // At least 10 px have to stay free between the panel of the list and the button, so
            // the panel must already have shrunk when the signal is sent.
            QVERIFY(rect_in(part<QFrame>("file_list_panel"), dialog).bottom() + 10 < box.top());
            // The list that gave up its height still shows its last row.
            auto* list = part<QListView>("file_list");
            // With 20 files the list is longer than the room left beside the button, so its last
            // row is in view only if the list was scrolled again after it shrank.
            const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
            QVERIFY(list->viewport()->rect().intersects(list->visualRect(last)));
        });
        QTRY_VERIFY_WITH_TIMEOUT(looked, 20000);
    }

    void file_list_rows_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::addColumn<int>("rows");
        // The button takes its room from the list, so fewer rows are asked for once it is there.
        QTest::newRow("while copying") << false << 8;
        QTest::newRow("with \"Cerrar\" in place") << true << 4;
    }

    void file_list_rows()
    {
        QFETCH(bool, ended);
        QFETCH(int, rows);
        const QString source = make_folder("src");
        for (int i = 0; i < 40; ++i)
            QVERIFY(write_all(QFile::encodeName(source) + "/f" + QByteArray::number(i), "x"));
        start({source});
        auto* dialog = qobject_cast<ProgressWindow*>(window());
        QVERIFY(dialog);
        // Stays -1 if the moment to measure does not come, and the check after the wait then
        // fails.
        int height = -1;
        // Only the height is taken at that moment. The number of rows is worked out after the run,
        // from the height of the first row.
        const auto count_rows = [&] { height = part<QListView>("file_list")->viewport()->height(); };
        if (ended)
            connect(dialog, &ProgressWindow::ended, this, count_rows);
        else
            connect(part<QProgressBar>("progress_bar"), &QProgressBar::valueChanged, this, [&](int value) {
                if (value == 1)
                    count_rows();
            });
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);
        QVERIFY(height >= 0);
        // Whole rows only: a height of 130 px with rows of 16 px counts as 8, and the 2 px that
        // remain are dropped.
        const int shown = height / part<QListView>("file_list")->sizeHintForRow(0);
        QVERIFY2(shown >= rows, qPrintable(QStringLiteral("%1 rows shown").arg(shown)));
    }

    void main_window_takes_no_input()
    {
        auto* probe = new QPushButton(QStringLiteral("probe"), root_.get());
        probe->setGeometry(10, 10, 80, 30);
        probe->show();
        QSignalSpy clicks(probe, &QPushButton::clicked);
        const QPoint centre = probe->mapTo(root_.get(), probe->rect().center());
        // Sent to the window and not straight to the button, so that it takes the way of real
        // input, where a modal window can hold it back. This first click shows that the button can
        // be reached at all.
        QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, centre);
        QTRY_COMPARE(clicks.size(), 1);

        make_folder("src");
        start({path("src")});
        QCOMPARE(QApplication::activeModalWidget(), window());
        // A click is delivered before mouseClick returns; whatever it would set off is delivered next.
        QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, centre);
        deliver_posted_events();
        QCOMPARE(clicks.size(), 1);
        // The window still holds the input back after the copy has ended, until it is closed.
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);
        QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, centre);
        deliver_posted_events();
        QCOMPARE(clicks.size(), 1);

        dialogs::ShownBox box;
        press_close(box);
        QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, centre);
        // Once the progress window is gone the same click gets through again: the second one
        // counted, since those in between left no trace.
        QTRY_COMPARE(clicks.size(), 2);
    }

    void closing_progress_window_mid_run()
    {
        const QString source = path("muchos");
        // 100 files, the held one and 99 more. The copy cannot reach its end while the file is
        // held, so the window is sure to close in the middle of the run.
        QVERIFY(write_held_source(source, 100, 99, "datos"));
        HeldFile held(QFile::encodeName(source + "/sub/retenido"));
        if (!held.problem().isEmpty())
            QSKIP(qPrintable("needs root to hold a file's opening: " + held.problem()));
        start({source});
        QPointer<QDialog> dialog = window();
        // Closed through the window manager's close button, as soon as the first file is in.
        connect(part<QProgressBar>("progress_bar"), &QProgressBar::valueChanged, dialog, [dialog](int value) {
            if (value == 1)
                dialog->close();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 20000);
        // Released only when the window is gone. Earlier, the copy might run to its end before it
        // was asked to stop.
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!root_->findChild<QObject*>(QStringLiteral("backupRun")), 20000);
        // A run that the user stopped ends without any box, neither of success nor of error.
        QVERIFY(dialogs::shown_boxes().isEmpty());
        auto copied = files_under(path("destino"));
        // The stopped run's snapshot says that it is not finished.
        const auto marker = std::find_if(copied.begin(), copied.end(), [](const std::filesystem::path& file) {
            return file.filename() == "COPIA_INCOMPLETA.txt";
        });
        QVERIFY(marker != copied.end());
        // Taken out of the list because its text is not "datos", which the loop below expects of
        // each file left.
        copied.erase(marker);
        // The file shown as copied is in, and so are those the copy's threads had finished ahead of it,
        // each whole.
        QVERIFY(!copied.empty());
        for (const std::filesystem::path& path : copied) {
            QFile file(QFile::decodeName(path.c_str()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("datos"));
        }
    }

    void every_file_in_walk_order()
    {
        // Shared between the window and the thread that publishes, so it lasts until both have let
        // it go.
        auto queue = std::make_shared<ProgressQueue>();
        ProgressWindow* dialog = follow(queue);
        QSignalSpy values(part<QProgressBar>("progress_bar"), &QProgressBar::valueChanged);
        // Far more files than the window takes in one turn of its timer; one of them is passed over (gone
        // since its folder was listed): a row, and no step of the bar.
        const int files = 5000;
        const int passed_over = 1234;
        std::vector<std::string> names;
        QStringList rows;
        for (int i = 0; i < files; ++i) {
            names.push_back("archivo_" + std::to_string(i) + ".txt");
            rows << QStringLiteral("Copiando: ") + QString::fromStdString(names.back());
        }
        // Holds the thread back half way, so that the window can be compared at a known point and
        // not wherever the copy happens to be.
        Gate second_half;
        // Stays true as long as the queue accepts every event. The thread writes it and the test
        // reads it after `join`, so it needs no lock.
        bool kept = true;
        std::thread worker([&] {
            // The events and their path live on this thread's stack, as a run's do, and change at once.
            const std::filesystem::path folder = "/destino/backup_20260101_120000";
            std::filesystem::path file;
            std::uint64_t copied = 0;
            // 4999 and not 5000: the file that is passed over is not part of the count, and the
            // bar must end exactly at its maximum.
            kept = queue->publish(event_of(BackupEventKind::counted, files - 1));
            for (int i = 0; i < files; ++i) {
                // Files 0 to 2499 have been published when the thread stops here.
                if (i == files / 2)
                    second_half.wait();
                file = "/origen/" + names[static_cast<std::size_t>(i)];
                // The call to `publish` stands first, so that it is made even when `kept` is
                // already false.
                kept = queue->publish(copying_event(names[static_cast<std::size_t>(i)], file)) && kept;
                if (i != passed_over)
                    kept = queue->publish(event_of(BackupEventKind::copied, ++copied)) && kept;
            }
            BackupEvent finished = event_of(BackupEventKind::finished, copied);
            finished.path = &folder;
            kept = queue->publish(finished) && kept;
        });
        // A check that fails leaves the method early, and destroying a thread that was not joined
        // ends the whole process. The gate is opened first, or the join would wait for a thread
        // that is itself waiting.
        const auto join = qScopeGuard([&] {
            second_half.open();
            if (worker.joinable())
                worker.join();
        });

        // The status line follows the newest file, and the list holds every one before it, in order.
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>("status_label")->text(), rows[files / 2 - 1], 20000);
        QCOMPARE(rows_of(part<QListView>("file_list")), rows.mid(0, files / 2));
        second_half.open();
        QSignalSpy ended(dialog, &ProgressWindow::ended);
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
        worker.join();
        QVERIFY(kept);
        QCOMPARE(rows_of(part<QListView>("file_list")), rows);
        QCOMPARE(part<QLabel>("status_label")->text(), completed);
        // Every copied event moved the bar by one, in order.
        QList<int> expected{0};
        for (int value = 1; value < files; ++value)
            expected << value;
        // The whole sequence is 0 for the count, 1 to 4999 for the files and 0 for the end. A step
        // that was left out, joined with another or repeated would show here.
        expected << 0;
        QCOMPARE(values_of(values), expected);
        QCOMPARE(part<QProgressBar>("progress_bar")->maximum(), files - 1);
    }

    void end_shows_at_once()
    {
        auto queue = std::make_shared<ProgressQueue>();
        ProgressWindow* dialog = follow(queue);
        // With the window's timer standing still, only the end itself can bring the window up to date.
        part<QTimer>("refresh_timer")->stop();
        QSignalSpy values(part<QProgressBar>("progress_bar"), &QProgressBar::valueChanged);
        QSignalSpy success(dialog, &ProgressWindow::close_after_success);
        std::thread worker([&queue] {
            const std::filesystem::path file = "/origen/uno.txt";
            const std::filesystem::path folder = "/destino/backup_20260101_120000";
            queue->publish(event_of(BackupEventKind::counted, 1));
            queue->publish(copying_event("uno.txt", file));
            queue->publish(event_of(BackupEventKind::copied, 1));
            BackupEvent finished = event_of(BackupEventKind::finished, 1);
            finished.path = &folder;
            // Makes the result say that the destination could not keep something, which the window
            // has to turn into a sentence for the box.
            finished.unkept.extended_attributes = true;
            queue->publish(finished);
        });
        // The thread can finish before the event loop turns, because publishing does not wait for
        // the window.
        worker.join();
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);
        QCOMPARE(rows_of(part<QListView>("file_list")), QStringList{QStringLiteral("Copiando: uno.txt")});
        QCOMPARE(part<QLabel>("status_label")->text(), completed);
        // All four events arrive together, and the bar still goes through each of its values.
        QCOMPARE(values_of(values), (QList<int>{0, 1, 0}));
        QTest::mouseClick(part<QPushButton>("close_button"), Qt::LeftButton);
        // Compared without a wait: the signal is sent while the click is being handled.
        QCOMPARE(success.size(), 1);
        // The number of files and the folder come from the finished event, and the last argument
        // is the sentence made from what was not kept.
        QCOMPARE(success.first(),
                 (QList<QVariant>{1ULL, QStringLiteral("/destino/backup_20260101_120000"), 0ULL,
                                  QStringLiteral("El destino no guarda: atributos extendidos")}));
    }

    void cerrar_takes_the_focus_and_keys_close_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("keypad");
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
        // The keypad's Enter is a key of its own for Qt and comes with the keypad modifier, so it
        // is tried apart from Return.
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }

    void cerrar_takes_the_focus_and_keys_close()
    {
        QFETCH(int, key);
        QFETCH(bool, keypad);
        auto queue = std::make_shared<ProgressQueue>();
        ProgressWindow* dialog = follow(queue);
        dialog->activateWindow();
        // Keyboard focus belongs to the active window only; without this wait the check of the
        // focus would depend on timing.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // The list has the focus while the copy runs.
        part<QListView>("file_list")->setFocus();
        QSignalSpy success(dialog, &ProgressWindow::close_after_success);
        std::thread worker([&queue] {
            const std::filesystem::path file = "/origen/uno.txt";
            const std::filesystem::path folder = "/destino/backup_20260101_120000";
            queue->publish(event_of(BackupEventKind::counted, 1));
            queue->publish(copying_event("uno.txt", file));
            queue->publish(event_of(BackupEventKind::copied, 1));
            BackupEvent finished = event_of(BackupEventKind::finished, 1);
            finished.path = &folder;
            queue->publish(finished);
        });
        worker.join();
        QTRY_VERIFY_WITH_TIMEOUT(part<QPushButton>("close_button"), 20000);
        QCOMPARE(QApplication::focusWidget(), part<QPushButton>("close_button"));
        // Sent to whatever has the focus, as a real key would be, and not to the button by name.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        keypad ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(success.size(), 1);
    }

    void escape_does_not_close_while_the_copy_runs()
    {
        auto queue = std::make_shared<ProgressQueue>();
        ProgressWindow* dialog = follow(queue);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QSignalSpy success(dialog, &ProgressWindow::close_after_success);
        QSignalSpy failure(dialog, &ProgressWindow::close_after_failure);
        const std::filesystem::path file = "/origen/uno.txt";
        std::thread worker([&queue, &file] {
            // Two files are counted, one is begun and no end is published, so for the window the
            // copy is still running.
            queue->publish(event_of(BackupEventKind::counted, 2));
            queue->publish(copying_event("uno.txt", file));
        });
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(part<QListView>("file_list")->model()->rowCount(), 1, 20000);
        // Pressed both on the widget with the focus and on the dialog itself, where `QDialog`
        // would by default take Escape as a request to close.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(dialog->isVisible());
        QVERIFY(success.isEmpty() && failure.isEmpty());
        // The run goes on: the window still takes what it publishes.
        bool kept = false;
        // `publish` gives false once the window has stopped listening, so `kept` tells whether the
        // key ended the run without showing it.
        std::thread more([&queue, &file, &kept] { kept = queue->publish(copying_event("dos.txt", file)); });
        more.join();
        QVERIFY(kept);
        QTRY_COMPARE_WITH_TIMEOUT(part<QListView>("file_list")->model()->rowCount(), 2, 20000);
    }

    void long_names_are_cut_in_the_middle()
    {
        auto queue = std::make_shared<ProgressQueue>();
        follow(queue);
        // Two files whose long names differ only at their end, as a series does.
        const std::string stem = "Resultados consolidados del ejercicio fiscal 2024 para el consejo de "
                                 "administracion, version revisada por el comite de auditoria interna, ";
        const std::string first = stem + "anexo_A.pdf";
        const std::string second = stem + "anexo_B.pdf";
        const std::filesystem::path file = "/origen/informe.pdf";
        auto* status = part<QLabel>("status_label");
        // Publishes from another thread, as a run does, and joins it at once, so the name and the
        // path outlive the event.
        const auto publish = [&queue, &file](const std::string& name) {
            std::thread worker([&] {
                queue->publish(copying_event(name, file));
                queue->publish(event_of(BackupEventKind::copied, 1));
            });
            worker.join();
        };
        publish(first);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(),
                                  QStringLiteral("Copiando: ") + QString::fromStdString(first), 20000);
        // Kept as an image, because `text()` holds the whole name even when less of it is drawn.
        const QImage first_status = status->grab().toImage();
        publish(second);
        const QString whole = QStringLiteral("Copiando: ") + QString::fromStdString(second);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), whole, 20000);

        // The status line keeps "Copiando: " and the end of the name, cuts the middle, and says the whole
        // name in its tooltip.
        const QString shown = status->property("shown_text").toString();
        QVERIFY2(shown.startsWith(QStringLiteral("Copiando: ")) &&
                     shown.endsWith(QStringLiteral("anexo_B.pdf")) && shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        // The text as cut has to fit in the width that the label leaves for it; otherwise its end
        // would be clipped, and with it the part that tells the two names apart.
        QVERIFY(status->fontMetrics().horizontalAdvance(shown) <= status->contentsRect().width());
        QCOMPARE(status->toolTip(), whole);
        QVERIFY2(status->grab().toImage() != first_status, "the two names look the same on the status line");

        // So does each row of the list.
        auto* list = part<QListView>("file_list");
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 2, 20000);
        const QModelIndex row_a = list->model()->index(0, 0);
        const QModelIndex row_b = list->model()->index(1, 0);
        QCOMPARE(row_b.data(Qt::ToolTipRole).toString(), whole);
        const QImage viewport = list->viewport()->grab().toImage();
        QRect a = list->visualRect(row_a);
        QRect b = list->visualRect(row_b);
        // Images of different sizes are unequal in any case, so the sizes must match for the next
        // check to mean anything.
        QCOMPARE(a.size(), b.size());
        QVERIFY2(viewport.copy(a) != viewport.copy(b), "the two rows look the same");
    }

    void stop_withdraws_what_was_not_shown_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("the window closed") << false;
        QTest::newRow("the window gone") << true;
    }

    void stop_withdraws_what_was_not_shown()
    {
        QFETCH(bool, deleted);
        auto queue = std::make_shared<ProgressQueue>();
        QPointer<ProgressWindow> dialog = follow(queue);
        QSignalSpy rows(part<QAbstractItemModel>("file_list_model"), &QAbstractItemModel::rowsInserted);
        QSignalSpy values(part<QProgressBar>("progress_bar"), &QProgressBar::valueChanged);
        QSignalSpy ended(dialog.data(), &ProgressWindow::ended);
        // `published` tells the test that the first three events are in the queue; `stopped` tells
        // the thread that the window is closed or gone.
        Gate published;
        Gate stopped;
        bool kept = false;
        // Starts as true, so the check below passes only if the thread really set it to false.
        bool kept_after_stop = true;
        std::thread worker([&] {
            // The events live on this thread's stack and are gone once publish returns.
            const std::filesystem::path file = "/origen/uno.txt";
            const std::filesystem::path folder = "/destino/backup_20260101_120000";
            kept = queue->publish(event_of(BackupEventKind::counted, 2)) &&
                   queue->publish(copying_event("uno.txt", file)) &&
                   queue->publish(event_of(BackupEventKind::copied, 1));
            published.open();
            stopped.wait();
            BackupEvent finished = event_of(BackupEventKind::finished, 1);
            finished.path = &folder;
            // With `||` the finished event is tried only if the first one was refused, and the
            // result is false only if both were.
            kept_after_stop = queue->publish(copying_event("dos.txt", file)) || queue->publish(finished);
        });
        // Opens the gate before joining, so that a failed check above the normal join does not
        // leave the thread waiting in `stopped`.
        const auto join = qScopeGuard([&] {
            stopped.open();
            if (worker.joinable())
                worker.join();
        });

        // The GUI thread does not turn its event loop before the stop, so nothing has been shown yet; the
        // copy thread went on without waiting for it.
        QVERIFY(published.wait());
        QVERIFY(kept);
        // Two ways to stop: closing the window, or destroying it without closing it first. In both
        // the queue has to refuse what comes later.
        if (deleted)
            delete dialog.data();
        else
            dialog->close();
        stopped.open();
        worker.join();
        QVERIFY(!kept_after_stop);
        // A deleted window has no label left to read. A closed one must still show its first text,
        // since none of the three events may reach it.
        if (!deleted)
            QCOMPARE(part<QLabel>("status_label")->text(), QStringLiteral("Preparando archivos..."));
        // Whatever the window still had coming (its timer, a call from the run) shows nothing.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QVERIFY(rows.isEmpty());
        QVERIFY(values.isEmpty());
        QVERIFY(ended.isEmpty());
        // The events accepted before the stop must be gone from the queue as well, not only kept
        // from the screen.
        ProgressBatch left;
        queue->take(left);
        QVERIFY(left.entries().empty());
    }

    void ending_the_program_mid_copy_data()
    {
        QTest::addColumn<int>("signal");
        // 0 is no signal here but the mark for closing through the window manager.
        QTest::newRow("the window manager's close button") << 0;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void ending_the_program_mid_copy()
    {
        QFETCH(int, signal);
        const QString source = path("grande");
        const int total = 3000;
        // 100 + 2899 + 1 files make the 3000 of `total`. The held one cannot be passed, so the
        // copy is still going when the program is asked to end.
        QVERIFY(write_held_source(source, 100, total - 101, QByteArray(1024, 'v')));
        HeldFile held(QFile::encodeName(source + "/sub/retenido"));
        if (!held.problem().isEmpty())
            QSKIP(qPrintable("needs root to hold a file's opening: " + held.problem()));
        const QString destination = make_folder("destino");
        // The child gets an X server of its own, on which its window can be sent a request to
        // close by its id from outside.
        VirtualDisplay display;
        QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");

        QProcess child;
        // What the child writes as errors appears in the output of this test, while standard
        // output stays free for the lines that are read below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        child.setProcessEnvironment(environment);
        // Starts this same binary; with the flag and two paths `main` calls `copy_on_display`
        // instead of the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(copy_on_display_flag), source, destination});
        bool is_number = false;
        // The first line is the window's id, printed when the first file has been copied. If the
        // child ended early there is no number, and the test stops here.
        const unsigned int window = read_line(child).toUInt(&is_number);
        QVERIFY(is_number);
        if (signal == 0)
            QVERIFY(display.request_close(window));
        else
            ::kill(static_cast<pid_t>(child.processId()), signal);
        // The copy goes on only once the program has let its window go.
        QVERIFY(wait_for_line(child, "gone"));
        // Before this point the copy was stuck on the held file, so what is tested is that it ends
        // soon after being let go and does not copy the rest.
        held.release();
        QVERIFY2(child.waitForFinished(60000),
                 qPrintable(QStringLiteral("the program goes on after it was asked to end; its threads:\n") +
                            QString::fromLatin1(where_threads_are(child.processId()))));
        // A process that dies from SIGTERM or SIGHUP counts as crashed for `QProcess`. A normal
        // exit with code 0 shows that the program took the signal and ended by itself.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const std::size_t copied = files_under(destination).size();
        // Something was copied before the end but not everything; 3000 or more would mean that the
        // request to stop was not heeded.
        QVERIFY2(copied >= 1 && copied < std::size_t(total),
                 qPrintable(QStringLiteral("%1 files copied").arg(copied)));
    }

    void closing_main_window_mid_run()
    {
        const QString source = path("grande");
        const int total = 3000;
        QVERIFY(write_held_source(source, 100, total - 101, QByteArray(1024, 'v')));
        HeldFile held(QFile::encodeName(source + "/sub/retenido"));
        if (!held.problem().isEmpty())
            QSKIP(qPrintable("needs root to hold a file's opening: " + held.problem()));
        const QString destination = make_folder("destino");

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No display of its own is needed: the child closes its main window itself, so it runs on
        // the platform that it inherits from this test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(close_main_window_flag), source, destination});
        QVERIFY(wait_for_line(child, "gone"));
        // "gone" was read first, so the run has been asked to stop by the time the file is let
        // through.
        held.release();
        // Asked to stop before the held file was let through, the copy ends there: the program with it.
        QVERIFY2(
            child.waitForFinished(60000),
            qPrintable(QStringLiteral("the program goes on after its main window closed; its threads:\n") +
                       QString::fromLatin1(where_threads_are(child.processId()))));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const std::size_t copied = files_under(destination).size();
        QVERIFY2(copied >= 1 && copied < std::size_t(total),
                 qPrintable(QStringLiteral("%1 files copied").arg(copied)));
    }
};

int main(int argc, char** argv)
{
    // Looked at before any `QApplication` exists, because the child functions create their own and
    // a process can have only one. Four arguments are the program's name, the flag, the source and
    // the destination.
    if (argc == 4 && std::strcmp(argv[1], close_main_window_flag) == 0)
        return close_main_window_mid_run(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], copy_on_display_flag) == 0)
        return copy_on_display(argc, argv);
    QApplication app(argc, argv);
    // Font sizes in points become pixels at 96 dpi on every screen: 9 points are 12 px. The tests
    // that count rows and measure distances in a window of fixed size depend on it.
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    TestProgressWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_progress_window.moc"
