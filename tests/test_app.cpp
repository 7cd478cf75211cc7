// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_window.h"
#include "app/vorn_backup.h"
#include "tests/app_fixture.h"
#include "tests/support/environment.h"
#include "tests/virtual_display.h"
#include "widgets/dialogs.h"
#include "widgets/styles.h"
#include "widgets/window_geometry.h"
#include "wizard/destination_page.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"
#include "wizard/wizard_frame.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Grabbing renders the widget into an image of its own, so the colour read does not depend on what
// else lies on the screen. The point is in the widget's coordinates, counted from its top left
// corner.
QColor pixel(QWidget* widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

/// Starts a copy of the program in `dir` on a display of its own, waits for its window, asks it to end,
/// and returns what it printed on standard output.
QString start_output(const QString& dir, int* exit_code)
{
    // The program is copied because it reports its icon relative to its own directory:
    // icon_diagnostics puts an icon.ico in `dir`, or leaves it out, and the copy looks there
    // instead of in the build tree.
    const QString program = QDir(dir).filePath(QStringLiteral("vornbackup"));
    QFile::copy(QStringLiteral(VORN_PROGRAM), program);
    // Declared before the process, so it is destroyed after it and the program does not lose its
    // display while it still runs.
    VirtualDisplay display;
    // This return and the two below leave `*exit_code` untouched. The caller presets it to -2, so
    // a run that never got as far as the window cannot be taken for one that ended with 0.
    if (display.name().isEmpty())
        return QStringLiteral("<Xvfb did not start>");
    QProcess process;
    display.start_program(process, dir, program);
    if (!process.waitForStarted())
        return QStringLiteral("<not started>");
    // The window is shown after the program has said what it had to and taken the termination signals.
    if (display.window(QStringLiteral("Vorn Backup")).isEmpty())
        return QStringLiteral("<no window>");
    // On Unix this sends SIGTERM, which the program is expected to turn into an ordinary end. A
    // crash is reported as -1, because exitCode() means nothing after one.
    process.terminate();
    process.waitForFinished(60000);
    *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The test program starts itself again with this single argument. main() compares it before Qt
// Test sees the command line, and every_control_is_reached() passes it.
const char* const reach_flag = "--check-every-control-is-reached";

/// Run in a child process on the screen its environment sets: opens the program and checks that the
/// window lies inside the screen's free area and that every button of every page can be brought into
/// view inside it. Prints what is wrong and answers 1, or answers 0.
int check_every_control_is_reached(int argc, char** argv)
{
    QApplication application(argc, argv);
    QTemporaryDir home;
    // Set before the program window is built, so what it looks up through HOME falls in the
    // temporary directory. `home` is declared before `program` and therefore outlives it.
    qputenv("HOME", QFile::encodeName(home.path()));
    dialogs::start_recording();
    ProgramWindow program;
    program.show();
    QWidget& root = *program.root();
    if (!QTest::qWaitForWindowExposed(&root))
        return 1;
    const QRect available = root.screen()->availableGeometry();
    const QRect window(root.pos(), root.size());
    int wrong = 0;
    // Problems go to standard error and are counted, so one run lists them all instead of stopping
    // at the first. The parent shows that text as its failure message.
    const auto report = [&wrong](const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        ++wrong;
    };
    // Writes a rectangle as width x height + x + y, for example 900x750+510+165, the form in which
    // the parent's table gives the expected window.
    const auto text_of = [](const QRect& r) {
        return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    if (!available.contains(window))
        report(QStringLiteral("window %1 outside the free area %2").arg(text_of(window), text_of(available)));
    // The parent compares the last complete line of standard output with its table, so nothing may
    // be printed there after this one.
    std::printf("%s\n", qPrintable(text_of(window)));
    auto* scroll_area = root.findChild<QScrollArea*>();
    for (int step = 1; step <= 4; ++step) {
        program.app().wizard->show_step(step);
        // The search goes through the whole window, pages that are not showing included.
        // isVisibleTo() drops the buttons hidden at this step, whose positions would say nothing
        // about this page.
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&root))
                continue;
            // Margins of 0 scroll just far enough to show the button. A button outside the scroll
            // area's content is not moved by this call and has to be in view already.
            if (scroll_area)
                scroll_area->ensureWidgetVisible(button, 0, 0);
            // The position is translated to window coordinates after the scrolling, since
            // scrolling changes it. The whole box has to fit: a button cut by one pixel counts as
            // out of reach.
            const QRect box(button->mapTo(&root, QPoint()), button->size());
            if (!root.rect().contains(box))
                report(QStringLiteral("page %1: \"%2\" at %3 out of reach in a window of %4x%5")
                           .arg(step)
                           .arg(button->text(), text_of(box))
                           .arg(root.width())
                           .arg(root.height()));
        }
    }
    // The number of problems is not used as the exit code, because the system keeps just its low
    // eight bits and 256 problems would read as success.
    return wrong == 0 ? 0 : 1;
}

} // namespace

// Tests the program in two ways. Some slots look at one window that initTestCase() opens and the
// tests share, so widgets they add to it are deleted again before they end. The others start a
// child process, where the screen, the display, the environment or the arguments can differ for
// each row. Qt Test runs the slots in the order they are declared, and a slot whose name ends in
// _data fills the table that the slot of the same name reads with QFETCH.
class TestApp : public QObject, private AppFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(open()); }

    void cleanupTestCase() { close(); }

    // Runs first after the window is opened, so it sees the pages before another test has touched
    // them. Equal minimum and maximum sizes are what makes the window fixed at 900x750.
    void start_up_values()
    {
        QCOMPARE(root()->windowTitle(), QStringLiteral("Vorn Backup"));
        QCOMPARE(root()->size(), QSize(900, 750));
        QCOMPARE(root()->minimumSize(), QSize(900, 750));
        QCOMPARE(root()->maximumSize(), QSize(900, 750));
        QVERIFY(app().selection_page->folders_to_backup.isEmpty());
        QVERIFY(app().destination_page->backup_destination.isEmpty());
        QCOMPARE(schedule_time_text(app().schedule_page->schedule_time), QStringLiteral("12:00"));
        QCOMPARE(app().schedule_page->weekday_var.get(), QStringLiteral("0"));
        QCOMPARE(pixel(root(), QPoint(2, 2)), QColor("#1a1a2e"));
    }

    void window_is_centred_on_the_screen()
    {
        // The offscreen screen has even sides, so both centres coincide exactly.
        const QRect screen = root()->screen()->geometry();
        QCOMPARE(screen.width() % 2, 0);
        // QRect::center() rounds down for even sides: a screen 1920 wide starting at 0 gives 959,
        // and adding 1 gives the true middle, 960. Half the window, 450 by 375, is then taken off
        // to reach its top left corner.
        QCOMPARE(root()->pos(), screen.center() + QPoint(1, 1) - QPoint(450, 375));
    }

    // The expected window is in scaled units. At 150 % a 1920x1080 screen measures 1280x720, so
    // the height drops from 750 to 720 and x is (1280 - 900) / 2 = 190. At 200 % a 1280x1024
    // screen leaves 640x512, smaller than the window both ways, so the window fills it.
    void every_control_is_reached_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<QString>("window");
        QTest::newRow("full hd, centred") << QSize(1920, 1080) << QByteArray() << "900x750+510+165";
        QTest::newRow("1366x768 laptop less a panel") << QSize(1366, 700) << QByteArray() << "900x700+233+0";
        QTest::newRow("1920x1080 at 150 %") << QSize(1920, 1080) << QByteArray("1.5") << "900x720+190+0";
        QTest::newRow("1280x1024 at 200 %") << QSize(1280, 1024) << QByteArray("2") << "640x512+0+0";
    }

    // Describes one screen in a file for Qt's offscreen platform and runs
    // check_every_control_is_reached() on it. A child process is needed because the platform and
    // the scale factor are read when the QApplication is made, and this process already has one.
    void every_control_is_reached()
    {
        QFETCH(QSize, screen);
        QFETCH(QByteArray, scale);
        QFETCH(QString, window);
        QTemporaryDir dir;
        QFile config(dir.filePath("screen.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, \"width\": %1, "
                           "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                .arg(screen.width())
                .arg(screen.height())
                .toUtf8());
        // Closing writes out the buffered text. The child reads the file as it starts and could
        // otherwise find it empty.
        config.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + config.fileName());
        // A scale factor inherited from the caller's environment would change the rows that expect
        // none. An empty `scale` therefore means unset, not 1.
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(reach_flag)});
        QVERIFY(child.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(child.exitCode() == 0, qPrintable(errors));
        // The output ends in a newline, so the last section is empty and section -2 is the last
        // full line. Anything the program itself printed earlier is skipped.
        QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()).section(u'\n', -2, -2), window);
    }

    // An accepted call ends with 0 and writes to standard output; a refused one ends with 2 and
    // writes to standard error. In both cases the other stream has to stay empty.
    void command_line_answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("output"); // how standard output starts
        QTest::addColumn<QString>("error");  // how standard error starts
        const QString usage = QStringLiteral(
            "Uso: vornbackup [--run-scheduled [--if-missed] | --status | --help | --version]\n");
        // The refusal quotes all the arguments joined by spaces, not just the wrong one:
        // `--version --help` is refused as a whole although each word is accepted alone. The usage
        // text follows after an empty line.
        const QString unknown = QStringLiteral("vornbackup: no se reconoce: %1\n\n") + usage;
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "vornbackup " VORN_VERSION "\n"
                                   << "";
        // What a command-line parser offers by itself, and other spellings the program never took.
        for (const char* words :
             {"--help-all", "-v", "-?", "--", "--status=x", "--status --status", "--help -h", "-hh",
              "--version --help", "--if-missed --run-scheduled", "--run-scheduled -- --if-missed", "-status"})
            QTest::newRow(words) << QString::fromLatin1(words).split(u' ') << 2 << ""
                                 << unknown.arg(QLatin1String(words));
    }

    void command_line_answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_code);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QTemporaryDir home;
        QProcess program;
        program.setProcessEnvironment(child_environment(home.path()));
        program.start(QStringLiteral(VORN_PROGRAM), arguments);
        // A window would keep the program running until the deadline.
        QVERIFY2(program.waitForFinished(30000), "the program opened its window");
        QCOMPARE(program.exitCode(), exit_code);
        const QString printed = QString::fromUtf8(program.readAllStandardOutput());
        const QString complained = QString::fromUtf8(program.readAllStandardError());
        // An empty expectation means that nothing may be printed. It needs its own branch, because
        // startsWith() with an empty string is true for any text.
        QVERIFY2(output.isEmpty() ? printed.isEmpty() : printed.startsWith(output), qPrintable(printed));
        QVERIFY2(error.isEmpty() ? complained.isEmpty() : complained.startsWith(error),
                 qPrintable(complained));
    }

    // Under cron, over ssh or in a container there is no display: the wizard says so in one line.
    void a_start_without_a_display_says_so_data()
    {
        QTest::addColumn<QString>("platform"); // empty: not set
        QTest::addColumn<QString>("display");  // empty: not set
        QTest::addColumn<QString>("reason");
        const QString none =
            QStringLiteral("no hay ninguna pantalla (ni DISPLAY ni WAYLAND_DISPLAY están definidas)");
        QTest::newRow("no platform, no display") << ""
                                                 << "" << none;
        QTest::newRow("xcb, no display") << "xcb"
                                         << "" << none;
        // A display number that no X server of this machine serves.
        QTest::newRow("xcb, a display that does not answer")
            << "xcb"
            << ":4711"
            << "no se pudo abrir la pantalla (QT_QPA_PLATFORM=xcb, DISPLAY=:4711)";
    }

    void a_start_without_a_display_says_so()
    {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, reason);
        // Local X servers listen on a socket with this name. If one existed, display :4711 might
        // answer and the last row would not test what it says.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X4711")));
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment environment = child_environment(home.path());
        // All three are removed first, so each row decides alone what is set, even when the tests
        // themselves run on a desktop or with a chosen platform.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        program.setProcessEnvironment(environment);

        program.start(QStringLiteral(VORN_PROGRAM), {});

        QVERIFY2(program.waitForFinished(30000), "the program opened a window");
        // When Qt finds no usable platform it aborts the process. A normal exit with code 1 shows
        // that the program noticed the missing display before Qt got that far.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        // The whole stream is compared, not its beginning, so an additional warning from Qt or
        // from the X library would fail the test.
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
                 QStringLiteral("No se puede abrir el asistente: ") + reason +
                     QStringLiteral("; sin ventanas sirven --run-scheduled y --status.\n"));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    // A default QSize is invalid and stands for "size not checked": how much height is left
    // depends on the title bar of the window manager. Those rows check the position alone.
    void framed_window_stays_on_the_screen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::newRow("full hd: the fixed size") << QSize(1920, 1080) << QSize(900, 750);
        QTest::newRow("1366x700: as tall as fits below the title bar") << QSize(1366, 700) << QSize();
        QTest::newRow("1024x600") << QSize(1024, 600) << QSize();
    }

    void framed_window_stays_on_the_screen()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        VirtualDisplay display(screen);
        QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
        QVERIFY2(display.start_window_manager(), "twm did not start");
        QTemporaryDir home;
        QProcess program;
        display.start_program(program, home.path());
        QVERIFY(program.waitForStarted());
        const QString id = display.window(QStringLiteral("Vorn Backup"));
        QVERIFY2(!id.isEmpty(), "the main window did not come up");
        const QRect whole(QPoint(), screen);
        // The window manager frames the window first; the program then places it again, frame counted.
        QVERIFY2(display.settle(id), "the window manager or the program did not answer");
        const QRect shown = display.geometry(id);
        // The window has to lie wholly on the screen, and a top above 0 leaves room for the title
        // bar over it. A window placed at y = 0 would have its title bar off the screen.
        QVERIFY2(whole.contains(shown) && shown.top() > 0, qPrintable(QStringLiteral("%1x%2+%3+%4")
                                                                          .arg(shown.width())
                                                                          .arg(shown.height())
                                                                          .arg(shown.x())
                                                                          .arg(shown.y())));
        if (window.isValid())
            QCOMPARE(shown.size(), window);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }

    // Each offset is half of what the screen has left over: (1366 - 900) / 2 = 233 and (768 - 750)
    // / 2 = 9. Odd remainders lose the half, so 465 gives 232. A screen smaller than the window
    // gives negative offsets, written with their sign after the plus: (800 - 900) / 2 becomes
    // +-50. The function does not shrink the window.
    void centred_geometry_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("geometry");
        QTest::newRow("full hd") << QSize(1920, 1080) << QSize(900, 750) << "900x750+510+165";
        QTest::newRow("laptop") << QSize(1366, 768) << QSize(900, 750) << "900x750+233+9";
        QTest::newRow("odd sides round down") << QSize(1365, 767) << QSize(900, 750) << "900x750+232+8";
        QTest::newRow("smaller than the window") << QSize(800, 600) << QSize(900, 750) << "900x750+-50+-75";
        QTest::newRow("progress window") << QSize(1920, 1080) << QSize(500, 300) << "500x300+710+390";
    }

    void centred_geometry()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(QString, geometry);
        // The leading :: is needed: inside the class the plain name finds this slot, which takes
        // no arguments and hides the free function.
        QCOMPARE(::centred_geometry(screen, window), geometry);
    }

    // "good" is a marker for the packaged icon, not the content of a file; an empty value means no
    // file at all. %1 becomes the directory of the copied program.
    void icon_diagnostics_data()
    {
        QTest::addColumn<QByteArray>("icon");
        QTest::addColumn<QString>("expected");
        QTest::newRow("icon beside the program") << QByteArray("good") << QString();
        QTest::newRow("no icon") << QByteArray() << QStringLiteral("Icono no encontrado en: %1/icon.ico\n");
        QTest::newRow("broken icon") << QByteArray("not an icon at all")
                                     << QStringLiteral("No se pudo cargar el icono: ");
    }

    void icon_diagnostics()
    {
        QFETCH(QByteArray, icon);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        if (icon == "good")
            QVERIFY(
                QFile::copy(QStringLiteral(VORN_SOURCE_DIR "/packaging/icon.ico"), dir.filePath("icon.ico")));
        else if (!icon.isEmpty()) {
            QFile file(dir.filePath("icon.ico"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(icon);
        }
        // start_output() does not store -2, so finding it afterwards means that the program did
        // not start or showed no window.
        int exit_code = -2;
        const QString output = start_output(dir.path(), &exit_code);
        QCOMPARE(exit_code, 0);
        if (expected.startsWith(QStringLiteral("No se pudo"))) {
            QVERIFY2(output.startsWith(expected), qPrintable(output));
            // The reason after the prefix is left open, but the message must be a single line. A
            // size above the prefix plus 1, for the newline, proves that some reason was given.
            QCOMPARE(output.count(u'\n'), 1);
            QVERIFY(output.size() > expected.size() + 1);
        } else {
            QCOMPARE(output, expected.arg(dir.path()));
        }
    }

    void quit_request_with_a_dialog_open_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("signal");
        // The focus starts on the folder list; then come "+ Agregar Carpeta", "- Eliminar Seleccionada"
        // and "Continuar →", which with no folder warns.
        const QString warning = QStringLiteral("Tab Tab Tab space");
        const QString chooser = QStringLiteral("Tab space");
        QTest::newRow("warning, SIGTERM") << warning << "Advertencia" << SIGTERM;
        QTest::newRow("warning, SIGINT") << warning << "Advertencia" << SIGINT;
        QTest::newRow("warning, SIGHUP") << warning << "Advertencia" << SIGHUP;
        QTest::newRow("chooser, SIGTERM") << chooser << "Seleccionar carpeta para backup" << SIGTERM;
        QTest::newRow("chooser, SIGHUP") << chooser << "Seleccionar carpeta para backup" << SIGHUP;
    }

    // An open dialog runs an event loop of its own inside the main one. The signal has to end both
    // and still lead to a normal exit with code 0, without the dialog being answered first.
    void quit_request_with_a_dialog_open()
    {
        QFETCH(QString, keys);
        QFETCH(QString, dialog);
        QFETCH(int, signal);
        VirtualDisplay display;
        QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
        QTemporaryDir home;
        QProcess program;
        display.start_program(program, home.path());
        QVERIFY(program.waitForStarted());

        const QString main_window = display.window(QStringLiteral("Vorn Backup"));
        QVERIFY2(!main_window.isEmpty(), "the main window did not come up");
        // --sync waits until the window really has the focus. Keys sent earlier would go nowhere
        // and the dialog would not open.
        display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main_window});
        // The keys come to the program after the focus, in order, however fast they are typed.
        display.xdotool(QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
        // The dialog must be up before the signal is sent, otherwise the test would just repeat
        // the plain case of quitting from the main window.
        QVERIFY2(!display.window(dialog).isEmpty(), qPrintable(dialog + QStringLiteral(" did not open")));

        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The C library writes messages such as "free(): invalid pointer" to standard error when
        // it finds the heap damaged, so the text is searched for as well as the exit code.
        QVERIFY2(!program.readAllStandardError().contains("free()"), "no heap corruption");
    }

    // Button texts are compared as they are stored, with the & that marks the shortcut letter,
    // hence "&Seleccionar". A row lists texts that must be among those shown; others may appear
    // too.
    void qt_texts_are_spanish_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("message box") << "box" << QStringList{"Aceptar"};
        QTest::newRow("folder chooser")
            << "chooser" << QStringList{"Ver en:", "Directorio:", "&Seleccionar", "Cancelar"};
    }

    void qt_texts_are_spanish()
    {
        QFETCH(QString, dialog);
        QFETCH(QStringList, texts);
        QStringList shown;
        // The dialog's own event loop turns the timer until the dialog is up: it is read, then closed.
        QTimer look;
        connect(&look, &QTimer::timeout, root(), [&shown, &look] {
            // Until the dialog is active and visible this returns and the next tick, 10 ms later,
            // looks again.
            auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!open || !open->isVisible())
                return;
            look.stop();
            for (QLabel* label : open->findChildren<QLabel*>())
                if (label->isVisible())
                    shown.append(label->text());
            for (QAbstractButton* button : open->findChildren<QAbstractButton*>())
                if (button->isVisible())
                    shown.append(button->text());
            // Ends the dialog's event loop, which lets the blocked call below return. Without it
            // the test would hang there.
            open->reject();
        });
        // Must start before the dialog is opened, because the call that opens it does not return
        // until the dialog is closed.
        look.start(10);
        if (dialog == QStringLiteral("box"))
            dialogs::show_info(root(), QStringLiteral("Éxito"), QStringLiteral("Hecho."));
        else
            dialogs::choose_directory(root(), QStringLiteral("Seleccionar carpeta para backup"));
        // Covers a dialog call that returned without the timer having found a dialog. `shown` is
        // then empty and the checks below fail.
        look.stop();
        for (const QString& text : texts)
            QVERIFY2(shown.contains(text), qPrintable(shown.join(QStringLiteral(" | "))));
    }

    void named_styles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        QTest::newRow("title") << "Title.TLabel" << QColor("#1a1a2e") << QColor("#ffffff") << 24 << true;
        QTest::newRow("subtitle") << "Subtitle.TLabel" << QColor("#1a1a2e") << QColor("#ffffff") << 12
                                  << false;
        QTest::newRow("step") << "Step.TLabel" << QColor("#1a1a2e") << QColor("#e94560") << 12 << true;
        QTest::newRow("button") << "TButton" << QColor("#16213e") << QColor("#ffffff") << 10 << false;
        QTest::newRow("accent") << "Accent.TButton" << QColor("#e94560") << QColor("#ffffff") << 11 << true;
        QTest::newRow("secondary") << "Secondary.TButton" << QColor("#16213e") << QColor("#ffffff") << 10
                                   << false;
    }

    void named_styles()
    {
        QFETCH(QString, style);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        QFETCH(int, points);
        QFETCH(bool, bold);
        // The two functions return different pointer types, so one branch is cast to QWidget* to
        // give the expression a common type.
        QWidget* widget = style.endsWith(QStringLiteral("TButton"))
                              ? static_cast<QWidget*>(make_button(root(), QStringLiteral("Wg"), style))
                              : make_label(root(), QStringLiteral("Wg"), style);
        widget->adjustSize();
        widget->show();
        // The point (3, 3) lies inside the 1 px border of a button and still in the padding, so it
        // shows the background and not a letter.
        QCOMPARE(pixel(widget, QPoint(3, 3)), background);
        QVERIFY(has_pixel_of(widget->grab().toImage(), text));
        // Both sides go through QFontInfo, which gives the font really used. The check holds on a
        // machine without Arial too, where both resolve to the same substitute.
        QCOMPARE(QFontInfo(widget->font()).family(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
        QCOMPARE(widget->font().pointSize(), points);
        QCOMPARE(widget->font().bold(), bold);
        // The widget is a child of the shared main window and would otherwise stay there, visible,
        // during the tests that follow.
        delete widget;
    }

    void button_padding_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("padding");
        QTest::newRow("base") << "TButton" << 8;
        QTest::newRow("accent") << "Accent.TButton" << 10;
        QTest::newRow("secondary") << "Secondary.TButton" << 6;
    }

    void button_padding()
    {
        QFETCH(QString, style);
        QFETCH(int, padding);
        // The button also has the main window as its parent. Deleting it here takes it off the
        // parent's list, so it is not deleted twice.
        std::unique_ptr<QPushButton> button(make_button(root(), QStringLiteral("X"), style));
        // The style sheet sets font and padding when the widget is polished, which normally
        // happens on first show. This button is not shown, so without the call the font measured
        // below could be the default one.
        button->ensurePolished();
        // A button is its text plus the padding and the 1 px border on each side.
        const QFontMetrics metrics(button->font());
        // For the accent style, with a padding of 10, the height is that of the text plus 2 * 10 +
        // 2 = 22.
        QCOMPARE(button->sizeHint().height(), metrics.height() + 2 * padding + 2);
    }

    void hover_colours_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QColor>("normal");
        QTest::addColumn<QColor>("hover");
        QTest::newRow("accent") << "Accent.TButton" << QColor("#e94560") << QColor("#c1354f");
        QTest::newRow("secondary") << "Secondary.TButton" << QColor("#16213e") << QColor("#0f3460");
    }

    void hover_colours()
    {
        QFETCH(QString, style);
        QFETCH(QColor, normal);
        QFETCH(QColor, hover);
        std::unique_ptr<QPushButton> button(make_button(root(), QStringLiteral("Botón"), style));
        // Moves the button away from the window's corner, so that the point (10, 10) used below is
        // off it.
        button->move(300, 300);
        button->adjustSize();
        button->show();
        // Puts the pointer at a known place first, since an earlier test may have left it where
        // the button now appears. The colours are then polled, because the hover change arrives
        // through the event loop.
        QTest::mouseMove(root(), QPoint(10, 10));
        QTRY_COMPARE(pixel(button.get(), QPoint(3, 3)), normal);
        QTest::mouseMove(button.get(), QPoint(5, 5));
        QTRY_COMPARE(pixel(button.get(), QPoint(3, 3)), hover);
        QTest::mouseMove(root(), QPoint(10, 10));
        QTRY_COMPARE(pixel(button.get(), QPoint(3, 3)), normal);
    }

    void radio_buttons_keep_the_theme_background()
    {
        std::unique_ptr<QRadioButton> radio(make_radio_button(root(), QStringLiteral("Todos los días")));
        radio->adjustSize();
        radio->show();
        const QColor theme = radio->style()->standardPalette().color(QPalette::Window);
        // The top right corner is clear of the round indicator on the left and of the text, so it
        // shows the background alone.
        QCOMPARE(pixel(radio.get(), QPoint(radio->width() - 1, 1)), theme);
        // Makes the comparison above meaningful: if the theme colour were the window's own dark
        // one, a radio button painted with the window colour would pass as well.
        QVERIFY(theme != QColor("#1a1a2e"));
    }
};

// The child mode is handled before anything else. It builds its own QApplication, of which a
// process can have one at a time, and Qt Test would refuse the flag as an unknown option.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], reach_flag) == 0)
        return check_every_control_is_reached(argc, argv);
    QApplication app(argc, argv);
    TestApp test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_app.moc"
