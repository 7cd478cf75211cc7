// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard and the progress window for people who use a keyboard or a screen reader: names and
// descriptions through Qt's accessibility interface (and, where the machine has it, through AT-SPI as a
// screen reader reads them), hidden pages kept out of sight, visible focus marks, mnemonics, Return, and
// no sideways scrolling at a large scale.
#include "app/program_window.h"
#include "app/vorn_backup.h"
#include "engine/clock.h"
#include "progress/progress_queue.h"
#include "progress/progress_window.h"
#include "tests/app_fixture.h"
#include "tests/support/waiting.h"
#include "tests/virtual_display.h"
#include "widgets/dialogs.h"
#include "wizard/confirmation_page.h"
#include "wizard/destination_page.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"
#include "wizard/wizard_frame.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace {

// Shared by both ends of the scale check: no_sideways_scrolling_at_scale_two() starts this
// executable again with the flag and a page number, and main() recognises the pair. Three
// arguments in all, counting the program name, are what main() expects.
const char* const scale_flag = "--check-sideways-scrolling";

// ---- What Qt's accessibility interface shows ----

/// Every interface reachable from `root` through the children each one lists, as a screen reader walks.
QList<QAccessibleInterface*> reachable(QAccessibleInterface* root)
{
    // A depth-first walk in which `found` is both the result and the record of what was visited,
    // so an object listed by two parents is reported once and a loop among parents and children
    // still ends. A null `root` gives an empty list.
    QList<QAccessibleInterface*> found;
    QList<QAccessibleInterface*> pending{root};
    while (!pending.isEmpty()) {
        QAccessibleInterface* next = pending.takeLast();
        // A child may come back null, so null is dropped here rather than where the children are
        // gathered.
        if (!next || found.contains(next))
            continue;
        found.append(next);
        for (int i = 0; i < next->childCount(); ++i)
            pending.append(next->child(i));
    }
    return found;
}

/// Roles a person acts on or reads: each needs a name.
bool needs_a_name(QAccessible::Role role)
{
    // Static texts and graphics are in the list because they are read, though nobody operates
    // them. Roles that fall to the default, such as windows and groupings, may go without a name
    // and are not reported.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::RadioButton:
    case QAccessible::CheckBox:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::ProgressBar:
    case QAccessible::ScrollBar:
    case QAccessible::StaticText:
    case QAccessible::Graphic:
        return true;
    default:
        return false;
    }
}

/// The widget an interface stands for, or for a row of a list the list's.
QWidget* widget_of(QAccessibleInterface* interface)
{
    // The row of an item view has no QObject of its own, so its object() is null and the walk goes
    // up until an ancestor is a widget. Null means that no ancestor was one, which callers have to
    // check.
    for (QAccessibleInterface* at = interface; at; at = at->parent())
        if (auto* widget = qobject_cast<QWidget*>(at->object()))
            return widget;
    return nullptr;
}

// The text that failure messages use for one interface. A button without a name, for example,
// reads 43 "" (add_folder_button): Qt's role number, the accessible name, the object name. The
// last two go into one arg() call, so a percent sign in the name is not taken for a placeholder.
QString described(QAccessibleInterface* interface)
{
    const QWidget* widget = widget_of(interface);
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(int(interface->role()))
        .arg(interface->text(QAccessible::Name), widget ? widget->objectName() : QStringLiteral("?"));
}

// ---- Focus marks, measured on the pixels ----

double luminance(const QColor& colour)
{
    // Undoes the sRGB transfer curve for a channel from 0 to 1; the lowest values lie on its
    // straight part. The three weights below add up to 1, so black gives 0 and white gives 1.
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

/// The contrast ratio of two colours, as the Web Content Accessibility Guidelines define it.
double contrast(const QColor& a, const QColor& b)
{
    // The two are sorted first, so the order of the arguments does not matter and the result is at
    // least 1. White against black is (1 + 0.05) / (0 + 0.05) = 21, and a colour against itself is
    // 1.
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

/// The focus mark of `widget`: how many of its pixels change by at least 3:1 when the focus comes to it
/// from `elsewhere`, in the same window. Not by Tab, which would also select the text of a field.
int focus_mark_area(QWidget* widget, QWidget* elsewhere)
{
    // The focus goes elsewhere first, because `widget` may already have it and both pictures would
    // then show the mark. Events are processed before each picture so that whatever the focus
    // change posted has been handled. On return `widget` has the focus.
    elsewhere->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    // grab() paints the widget and its children only. A mark drawn outside the widget's own
    // rectangle is not counted, and a neighbour lying over it does not disturb the picture.
    const QImage without = widget->grab().toImage();
    widget->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    const QImage with = widget->grab().toImage();
    int area = 0;
    // The common part of both pictures is compared, so a widget that changes size with the focus
    // cannot lead to a read outside either image. The count is in image pixels, which match the
    // widget's own size used by two_pixel_perimeter() at a device pixel ratio of 1.
    for (int y = 0; y < std::min(with.height(), without.height()); ++y)
        for (int x = 0; x < std::min(with.width(), without.width()); ++x)
            if (contrast(with.pixelColor(x, y), without.pixelColor(x, y)) >= 3.0)
                ++area;
    return area;
}

/// The smallest focus mark the guidelines accept: as large as a 2 px thick line around the control.
int two_pixel_perimeter(QSize size)
{
    // The area of a 2 px ring just inside the rectangle: w*h - (w-4)*(h-4) = 4*(w+h) - 16. A
    // control of 100 x 30 needs 4*130 - 16 = 504 changed pixels, the same as 3000 - 96*26.
    return 4 * (size.width() + size.height()) - 16;
}

/// Another control of the same window that takes the focus, to take it away from `widget`.
QWidget* other_control(QWidget* widget)
{
    // The focus chain is a ring, so the loop ends when it is back at `widget`; null then means
    // that nothing else qualifies. Descendants are left out because a focus inside `widget` could
    // keep its mark painted, and the two pictures of focus_mark_area() would not differ.
    for (QWidget* next = widget->nextInFocusChain(); next && next != widget; next = next->nextInFocusChain())
        if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus) &&
            next->window() == widget->window() && !widget->isAncestorOf(next))
            return next;
    return nullptr;
}

QKeySequence mnemonic_of(const QAbstractButton* button)
{
    // A text with "&V" gives Alt+V, and a doubled "&&" is a literal ampersand. Without a mnemonic
    // the sequence is empty, so callers test for that before they use key[0].
    return QKeySequence::mnemonic(button->text());
}

// ---- AT-SPI, as a screen reader reads the program ----

/// A reference to an object on the accessibility bus: the program's bus name and the object's path.
struct AtspiRef
{
    // The two fields travel in this order, as a D-Bus structure with the signature (so). An empty
    // `service` stands for "no object", which is how application() says that it found nothing.
    QString service;
    QDBusObjectPath path;
};

// Writes the fields in the order in which the reading operator below takes them; the two have to
// change together. The begin and end calls make it one structure instead of two loose arguments.
QDBusArgument& operator<<(QDBusArgument& argument, const AtspiRef& ref)
{
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

// Reads one structure. Qt's own operator for lists calls it for each element, which is how
// children() unpacks a whole array of references.
const QDBusArgument& operator>>(const QDBusArgument& argument, AtspiRef& ref)
{
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

} // namespace

// The metatype macro specialises a template of Qt's and has to stand at global scope, so the
// unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(AtspiRef)

namespace {

/// One object as a screen reader sees it.
struct AtspiNode
{
    // A copy of what the object said while tree() walked over it, not a live view: after a key
    // press the tree has to be read again. A default node, with its empty role and `showing`
    // false, serves as "not found".
    QString role;
    QString name;
    QString description;
    bool showing = false;
    bool focused = false;
};

/// A private session bus (dbus-daemon) with the accessibility bus that at-spi2-core starts on it, as a
/// desktop with a screen reader running has them; problem() says why not, when it cannot be had here.
class AccessibilityBus
{
public:
    // The steps depend on one another: the daemon prints its address, the session connection uses
    // it, the accessibility service is reached over that connection, and its answer is the address
    // of the second bus. Each failure sets the problem and leaves the rest undone, so callers
    // check problem() before they use application() or tree().
    explicit AccessibilityBus(const QString& home)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The accessibility bus puts its socket in the runtime folder: the test's own.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        daemon_.setProcessEnvironment(environment);
        // With --nofork the daemon stays the direct child of this QProcess, so that the
        // destructor's terminate() reaches it. File descriptor 1 makes it print its address on the
        // standard output, where it is read below.
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        // Being started is not enough: the address comes a moment later, and readLine() would
        // return nothing before it. Ten seconds without output count as a failed start.
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000)) {
            problem_ = QStringLiteral("dbus-daemon did not start");
            return;
        }
        address_ = QString::fromLatin1(daemon_.readLine()).trimmed();
        // A connection by address under a name of its own. QDBusConnection::sessionBus() would
        // lead to the bus of the desktop that the test runs on, not to this private one.
        QDBusConnection session = QDBusConnection::connectToBus(address_, QStringLiteral("vorn-session"));
        // What a desktop says when a screen reader runs; it starts at-spi2-core's bus on demand.
        QDBusMessage enable = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        // The standard property call takes an interface, a property name and a variant. The value
        // is wrapped in QDBusVariant because a plain bool would be sent with the type b, where the
        // call's signature asks for v.
        enable << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
               << QVariant::fromValue(QDBusVariant(true));
        const QDBusMessage enabled = session.call(enable, QDBus::Block, 20000);
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage answer = session.call(ask, QDBus::Block, 20000);
        if (enabled.type() == QDBusMessage::ErrorMessage || answer.type() != QDBusMessage::ReplyMessage ||
            answer.arguments().isEmpty()) {
            problem_ = QStringLiteral("no accessibility bus (at-spi2-core): ") + answer.errorMessage();
            return;
        }
        // The accessibility bus is a second bus with its own address, separate from the session
        // bus. All later reading goes through this connection, while the session connection served
        // only to find it.
        a11y_ =
            QDBusConnection::connectToBus(answer.arguments().first().toString(), QStringLiteral("vorn-a11y"));
        if (!a11y_.isConnected())
            problem_ = QStringLiteral("the accessibility bus does not answer");
    }

    ~AccessibilityBus()
    {
        // Connection names count for the whole process. Were they not given up here, a later
        // AccessibilityBus would be handed the old connections under the same names instead of new
        // ones to its own daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("vorn-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("vorn-session"));
        // The accessibility bus ends with the session bus it was started from.
        daemon_.terminate();
        daemon_.waitForFinished(10000);
    }

    QString problem() const { return problem_; }
    // The address of the session bus, not of the accessibility bus. The program under test gets it
    // as its session bus and finds the accessibility bus from there, as it would on a desktop.
    QString address() const { return address_; }

    /// The program called `name` among those the accessibility registry knows; empty until it is there.
    AtspiRef application(const QString& name)
    {
        // The registry's root object lists the running accessible programs as its children, so one
        // level is enough here. A program registers some time after it starts, so callers ask
        // again until the result has a service.
        const AtspiRef registry{QStringLiteral("org.a11y.atspi.Registry"),
                                QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
        for (const AtspiRef& child : children(registry))
            if (property(child, QStringLiteral("Name")) == name)
                return child;
        return {};
    }

    /// Everything below `root`, walked through the children each object lists.
    QList<AtspiNode> tree(const AtspiRef& root)
    {
        // The walk starts with the children, so `root` itself is not in the result. No visited set
        // is kept, unlike in reachable(); the limit of 5000 nodes is what ends a walk through
        // objects that list each other. Each node costs five blocking calls, so a reading is a
        // sequence of moments, not one instant.
        QList<AtspiNode> nodes;
        QList<AtspiRef> pending = children(root);
        while (!pending.isEmpty() && nodes.size() < 5000) {
            const AtspiRef next = pending.takeLast();
            AtspiNode node;
            node.role = call(next, QStringLiteral("GetRoleName")).toString();
            node.name = property(next, QStringLiteral("Name"));
            node.description = property(next, QStringLiteral("Description"));
            QList<uint> state;
            call(next, QStringLiteral("GetState")).value<QDBusArgument>() >> state;
            // The state set comes as an array of 32-bit words, lowest first. State 25 is bit 25 of
            // word 0, and a state 33 would be bit 1 of word 1. A word that the answer does not
            // contain reads as not set.
            const auto bit = [&state](int index) {
                return state.size() > index / 32 && (state[index / 32] & (1u << (index % 32)));
            };
            // AT-SPI's state numbers: focused 12, showing 25.
            node.focused = bit(12);
            node.showing = bit(25);
            nodes.append(node);
            pending += children(next);
        }
        return nodes;
    }

private:
    // Calls a method without arguments on the accessible interface, waits up to five seconds and
    // hands back the first value of the answer. An answer without values gives an invalid
    // QVariant.
    QVariant call(const AtspiRef& ref, const QString& method)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Accessible"), method);
        const QDBusMessage answer = a11y_.call(message, QDBus::Block, 5000);
        return answer.arguments().isEmpty() ? QVariant() : answer.arguments().first();
    }

    QList<AtspiRef> children(const AtspiRef& ref)
    {
        // An array of structures arrives still packed in a QDBusArgument, which the streaming
        // operators unpack. An answer of another kind leaves the list empty, so tree() treats the
        // object as one without children.
        QList<AtspiRef> found;
        const QVariant answer = call(ref, QStringLiteral("GetChildren"));
        if (answer.canConvert<QDBusArgument>())
            answer.value<QDBusArgument>() >> found;
        return found;
    }

    // Properties are read through the standard properties interface, whose answer is a variant:
    // the QDBusVariant comes off first, then the value inside it is turned into text. An answer
    // that holds no variant gives an empty string.
    QString property(const AtspiRef& ref, const QString& name)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            ref.service, ref.path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        message << QStringLiteral("org.a11y.atspi.Accessible") << name;
        const QDBusMessage answer = a11y_.call(message, QDBus::Block, 5000);
        return answer.arguments().isEmpty()
                   ? QString()
                   : answer.arguments().first().value<QDBusVariant>().variant().toString();
    }

    QProcess daemon_;
    QString address_;
    QString problem_;
    // QDBusConnection has no default constructor. A name that was never connected gives a
    // disconnected object, which stays in place until the constructor has the accessibility bus's
    // address.
    QDBusConnection a11y_{QStringLiteral("vorn-none")};
};

// ---- The window at a large scale, in a process of its own ----

/// Run in a child process with QT_SCALE_FACTOR set: shows page `step` with a plan on it and says whether
/// the window scrolls sideways. Answers 1 when it does.
int check_sideways_scrolling(int argc, char** argv)
{
    // Qt takes the scale factor from the environment while the application object is made, and a
    // process can have one such object at a time. That is why the measurement cannot share the
    // process of the other tests.
    QApplication application(argc, argv);
    QTemporaryDir home;
    // Set before the program window is made, so that code which looks up the home folder finds an
    // empty temporary one instead of the user's.
    qputenv("HOME", QFile::encodeName(home.path()));
    dialogs::start_recording();
    ProgramWindow program;
    program.app().selection_page->folders_to_backup = {QStringLiteral("/home/ana/Documentos"),
                                                       QStringLiteral("/home/ana/Fotos")};
    program.app().destination_page->set_destination(QStringLiteral("/media/ana/copias"));
    program.app().schedule_page->schedule_var.set(QStringLiteral("weekly"));
    program.show();
    // 2 keeps "the window never appeared" apart from 1, "it scrolls sideways". The parent test
    // accepts 0 alone, so both fail it.
    if (!QTest::qWaitForWindowExposed(program.root()))
        return 2;
    const int step = std::atoi(argv[2]);
    program.app().wizard->show_step(step);
    auto* area = program.root()->findChild<QScrollArea*>(QStringLiteral("main_scroll_area"));
    // Showing a page posts layout work. Both calls let it finish first, since the widths and the
    // scroll range read before that could still belong to the previous page.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    const QScrollBar* sideways = area->horizontalScrollBar();
    // The parent test reads this line from the child's output and uses it as its failure message,
    // so the sizes behind a failure are visible there.
    std::printf("window %dx%d, content %d wide in a view %d wide, sideways bar %s\n", program.root()->width(),
                program.root()->height(), area->widget()->width(), area->viewport()->width(),
                sideways->isVisible() ? "shown" : "hidden");
    // A scroll bar can be hidden while its range is not empty, and the content is then still wider
    // than the view. A maximum above 0 catches that case.
    return sideways->isVisible() || sideways->maximum() > 0 ? 1 : 0;
}

} // namespace

// Each test runs once per row of its _data slot, with init() before and cleanup() after every row.
// The column `step` means the same throughout: 1 to 4 are the wizard's pages, 0 is the progress
// window during a run and -1 the one after a finished run.
class TestAccessibility : public QObject, private AppFixture
{
    Q_OBJECT

private:
    // In the order of the wizard, so page `step` is at index step - 1. The values 0 and -1 for the
    // progress window must not be used with it.
    QList<QWidget*> pages() const
    {
        return {app().selection_page, app().destination_page, app().schedule_page, app().confirmation_page};
    }

    /// Page `step` with a plan on it, as reached through the wizard: two folders, a destination, a weekly
    /// plan (so that every group of page 3 is shown).
    void show_page_with_a_plan(int step)
    {
        // The plan is written straight into the pages instead of being typed. The folder list is
        // brought up to date by a call of its own after the assignment, and the page is shown
        // last, when its data is complete.
        app().selection_page->folders_to_backup = {QStringLiteral("/home/ana/Documentos"),
                                                   QStringLiteral("/home/ana/mis_fotos_2024")};
        app().selection_page->update_folder_listbox();
        app().destination_page->set_destination(QStringLiteral("/media/ana/copias"));
        app().schedule_page->schedule_var.set(QStringLiteral("weekly"));
        app().wizard->show_step(step);
        QCoreApplication::processEvents();
    }

    // Shortcuts and the application's focus widget depend on an active window. A failing QVERIFY
    // here returns from this helper only; the calling test goes on and is marked as failed.
    void activate()
    {
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
    }

    /// A progress window over the main window for a run that has copied one file and, when `ended`,
    /// finished; with "Cerrar" in place then.
    void open_progress_window(bool ended, QWidget*& shown)
    {
        // `shown` is set before anything can fail, so the caller has the window in any case. A
        // failed wait returns from this helper alone, which is why callers look at
        // QTest::currentTestFailed() afterwards.
        auto queue = std::make_shared<ProgressQueue>();
        auto* window = new ProgressWindow(root(), app().palette.light_bg);
        shown = window;
        window->follow(queue);
        window->show();
        // Publishes from a second thread while the window follows the queue on the main one. The
        // thread is joined before the first check that may return, since destroying a joinable
        // std::thread ends the process; the join also makes the captured references valid for as
        // long as they are used.
        std::thread worker([&queue, ended] {
            const std::filesystem::path file = "/home/ana/Documentos/carta.txt";
            const std::filesystem::path folder = "/media/ana/copias/backup_20260101_120000";
            // One event object is reused, so each step sends what it does not overwrite: `copied`
            // still carries the name and the path from `copying`. The path is a pointer, so `file`
            // and `folder` have to outlive the publish() calls.
            BackupEvent event;
            event.kind = BackupEventKind::counted;
            event.count = 2;
            queue->publish(event);
            event.kind = BackupEventKind::copying;
            event.name = "carta.txt";
            event.path = &file;
            queue->publish(event);
            event.kind = BackupEventKind::copied;
            event.count = 1;
            queue->publish(event);
            if (ended) {
                event.kind = BackupEventKind::finished;
                event.path = &folder;
                queue->publish(event);
            }
        });
        worker.join();
        // The waits run the event loop, which lets the window take in what was published. A
        // finished run is recognised by its close button, a running one by the single row for the
        // file copied so far, one of two.
        if (ended)
            QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton*>(QStringLiteral("close_button")), 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(
                window->findChild<QAbstractItemView*>(QStringLiteral("file_list"))->model()->rowCount(), 1,
                20000);
    }

private slots:
    void initTestCase()
    {
        // Registration ties the type and the list of it to the streaming operators above and to
        // the signatures (so) and a(so). Once for the process is enough, and it has to come before
        // the first bus call that carries them.
        qRegisterMetaType<AtspiRef>();
        qDBusRegisterMetaType<AtspiRef>();
        qDBusRegisterMetaType<QList<AtspiRef>>();
        qputenv("PATH", QByteArray(VORN_TEST_DIR "/fake_tools:") + qgetenv("PATH"));
    }

    void init()
    {
        // Cleared before open(), so the program does not start with a state folder taken over from
        // the machine.
        qunsetenv("XDG_STATE_HOME");
        dialogs::start_recording();
        QVERIFY(open());
        QVERIFY(QDir().mkpath(home(QStringLiteral("tool-calls"))));
        // Tells the fake tools which folder to use. return_in_a_field_moves_on_where_safe() later
        // expects it to be empty as its proof that no tool was called, so the folder has to exist
        // and start out empty.
        qputenv("VORN_FAKE_TOOL_DIR", QFile::encodeName(home(QStringLiteral("tool-calls"))));
    }

    void cleanup()
    {
        // Qt Test calls this after a failed row as well, so neither an open window nor a fixed
        // clock is carried over into the next row.
        close();
        set_fixed_clock(std::nullopt);
    }

    void every_shown_control_has_a_name_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("page 1") << 1;
        QTest::newRow("page 2") << 2;
        QTest::newRow("page 3, weekly") << 3;
        QTest::newRow("page 4") << 4;
        QTest::newRow("the progress window") << 0;
    }

    void every_shown_control_has_a_name()
    {
        QFETCH(int, step);
        // Step 0 puts page 4 beneath the progress window. `window` is then replaced by that
        // window, and only what is reachable from it is examined.
        show_page_with_a_plan(step == 0 ? 4 : step);
        QWidget* window = root();
        if (step == 0)
            open_progress_window(false, window);
        if (QTest::currentTestFailed())
            return;
        QStringList nameless;
        // Names are trimmed, so one made of spaces counts as missing. All offenders are gathered
        // before the check, and one failure names every one of them.
        for (QAccessibleInterface* interface : reachable(QAccessible::queryAccessibleInterface(window)))
            if (!interface->state().invisible && needs_a_name(interface->role()) &&
                interface->text(QAccessible::Name).trimmed().isEmpty())
                nameless.append(described(interface));
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QStringLiteral(", "))));
    }

    void names_and_descriptions_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder list") << 1 << "folder_listbox"
                                     << "Carpetas a respaldar";
        // Expected names carry no ampersand, although mnemonics_on_every_page() demands a mnemonic
        // of each visible button: the mark for the key must not reach the screen reader.
        QTest::newRow("add a folder") << 1 << "add_folder_button"
                                      << "+ Agregar Carpeta";
        QTest::newRow("destination entry") << 2 << "destination_entry"
                                           << "Carpeta de destino";
        QTest::newRow("hour") << 3 << "hour_spinbox"
                              << "Hora";
        QTest::newRow("minute") << 3 << "minute_spinbox"
                                << "Minutos";
        QTest::newRow("next on page 3") << 3 << "sched_next_button"
                                        << "Siguiente \u2192";
        QTest::newRow("summary") << 4 << "summary_text"
                                 << "Resumen de la copia de seguridad";
        QTest::newRow("copy now") << 4 << "confirm_button"
                                  << "\u2705 Confirmar y Realizar Copia";
        QTest::newRow("progress bar") << 0 << "progress_bar"
                                      << "Progreso de la copia";
        QTest::newRow("file list") << 0 << "file_list"
                                   << "Archivos de la copia";
    }

    void names_and_descriptions()
    {
        QFETCH(int, step);
        QFETCH(QString, object);
        QFETCH(QString, name);
        show_page_with_a_plan(step == 0 ? 4 : step);
        QWidget* window = root();
        if (step == 0)
            open_progress_window(false, window);
        if (QTest::currentTestFailed())
            return;
        auto* widget = window->findChild<QWidget*>(object);
        QVERIFY(widget);
        QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
        QCOMPARE(interface->text(QAccessible::Name), name);
        // A description says what the control is for, beyond its name.
        const QString description = interface->text(QAccessible::Description);
        // More than ten characters rules out an empty or token description, and the comparison
        // rules out one that only repeats the name.
        QVERIFY2(description.size() > 10 && description != name, qPrintable(description));
    }

    void step_indicator_says_the_step_data()
    {
        // The finished and the outstanding steps are two separate sentences, and one with nothing
        // to list is left out altogether: page 1 has no "Hecho" and page 4 no "Falta".
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("1") << 1 << "Paso 1 de 4: Carpetas"
                           << "Falta: Destino, Programación, Resumen.";
        QTest::newRow("2") << 2 << "Paso 2 de 4: Destino"
                           << "Hecho: Carpetas. Falta: Programación, Resumen.";
        QTest::newRow("3") << 3 << "Paso 3 de 4: Programación"
                           << "Hecho: Carpetas, Destino. Falta: Resumen.";
        QTest::newRow("4") << 4 << "Paso 4 de 4: Resumen"
                           << "Hecho: Carpetas, Destino, Programación.";
    }

    void step_indicator_says_the_step()
    {
        QFETCH(int, step);
        QFETCH(QString, name);
        QFETCH(QString, description);
        show_page_with_a_plan(step);
        QAccessibleInterface* indicator =
            QAccessible::queryAccessibleInterface(find<QWidget>("step_indicator"));
        QCOMPARE(indicator->text(QAccessible::Name), name);
        QCOMPARE(indicator->text(QAccessible::Description), description);
        // Read as one line of text: its circles add nothing nameless beside it.
        QCOMPARE(indicator->role(), QAccessible::StaticText);
        QCOMPARE(indicator->childCount(), 0);
    }

    void hidden_pages_are_not_exposed_data()
    {
        // Page 1 has no row, because the test starts on it and needs it to be the page that is
        // left.
        QTest::addColumn<int>("step");
        QTest::newRow("page 2") << 2;
        QTest::newRow("page 3") << 3;
        QTest::newRow("page 4") << 4;
    }

    void hidden_pages_are_not_exposed()
    {
        QFETCH(int, step);
        // Two folders are in the list, so row 1 exists. The window is activated before the focus
        // is set; otherwise the list would not really have the focus that it is supposed to lose.
        show_page_with_a_plan(1);
        activate();
        // The folder list had the focus, on its second row, before the page was left.
        QListWidget* list = app().selection_page->folder_listbox;
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(1);
        app().wizard->show_step(step);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QStringList exposed;
        QStringList also_focused;
        for (QAccessibleInterface* interface : reachable(QAccessible::queryAccessibleInterface(root()))) {
            // Two separate claims are checked for each interface: that it is visible although its
            // widget is hidden, and that it has the focus although another control has it. The
            // second catches a list row that still reports its old focus.
            QWidget* widget = widget_of(interface);
            const QAccessible::State state = interface->state();
            if (!state.invisible && widget && !widget->isVisible())
                exposed.append(described(interface));
            // A text area's viewport hands its focus to the text area: one control.
            QWidget* control = widget;
            while (control && control->focusProxy())
                control = control->focusProxy();
            if (state.focused && control != focused)
                also_focused.append(described(interface));
        }
        QVERIFY2(exposed.isEmpty(), qPrintable(QStringLiteral("shown though hidden: ") + exposed.join(", ")));
        QVERIFY2(also_focused.isEmpty(),
                 qPrintable(QStringLiteral("focused besides %1: ").arg(focused->objectName()) +
                            also_focused.join(", ")));
        // The list's own rows say so too, however a screen reader reached them.
        QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
        // The rows are taken from the list's own interface and not from the walk above, which may
        // not reach a hidden list at all.
        for (int i = 0; i < rows->childCount(); ++i)
            QVERIFY2(!rows->child(i)->state().focused, qPrintable(described(rows->child(i))));
        // Back on page 1 the list is where it was left.
        app().wizard->show_step(1);
        QCOMPARE(list->currentRow(), 1);
    }

    // The program runs as a separate process on a virtual display; keys go in through xdotool, and
    // everything checked comes back over the private accessibility bus. What the machine lacks
    // leads to a skip, not to a failure. The bus has to be up first, since the program gets its
    // address from the environment at its start.
    void a_screen_reader_reads_the_wizard()
    {
        const QString tool_check = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (tool_check.isEmpty())
            QSKIP("dbus-daemon is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        VirtualDisplay display;
        if (display.name().isEmpty())
            QSKIP("Xvfb did not start");
        // Declared before the bus, so it is destroyed after it: the folder with the accessibility
        // bus's socket outlives the daemon. `program_home` stands before `program` for the same
        // reason.
        QTemporaryDir bus_home;
        AccessibilityBus bus(bus_home.path());
        if (!bus.problem().isEmpty())
            QSKIP(qPrintable(bus.problem()));

        // A saved plan, so that Return alone moves through the pages.
        QTemporaryDir program_home;
        QDir(program_home.path()).mkpath(QStringLiteral("Documentos"));
        QDir(program_home.path()).mkpath(QStringLiteral("Copias"));
        QFile plan(QDir(program_home.path()).filePath(QStringLiteral(".vornbackup_config.json")));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        plan.write(
            "{\"folders_to_backup\": [\"" + QFile::encodeName(program_home.path()) +
            "/Documentos\"], \"backup_destination\": \"" + QFile::encodeName(program_home.path()) +
            "/Copias\", \"schedule_type\": \"once\", \"schedule_time\": \"ahora\", \"weekday\": \"0\"}");
        plan.close();
        // The program takes over this process's environment when it starts, so the variable is
        // changed just around the start and then put back. Later tests see the bus they had
        // before, or none when none was set.
        const QByteArray saved_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLatin1());
        qputenv("QT_ACCESSIBILITY", "1");
        QProcess program;
        display.start_program(program, program_home.path());
        if (saved_bus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved_bus);
        qunsetenv("QT_ACCESSIBILITY");
        QVERIFY(program.waitForStarted());
        // Runs on every way out, including the early return of a failed check, and ends the
        // program politely. It is declared after `program`, so it comes before the destructor of
        // QProcess, which would kill a running child.
        const auto end = qScopeGuard([&program] {
            program.terminate();
            program.waitForFinished(10000);
        });
        const QString window = display.window(QStringLiteral("Vorn Backup"));
        QVERIFY2(!window.isEmpty(), "the main window did not come up");
        // Key presses sent without a window go to whichever has the input focus. The --sync option
        // makes xdotool wait until the focus has arrived, so the first Return is not lost.
        display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});

        AtspiRef application;
        // The assignment is part of the condition, so each attempt asks the registry again and the
        // last answer stays in `application` for the readings below.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(application = bus.application(QStringLiteral("vornbackup"))).service.isEmpty(), 20000);
        QList<AtspiNode> nodes;
        // The page as a screen reader has it once the indicator says `step`.
        const auto read_page = [&](const QString& step) {
            // Reads the whole tree every 100 ms until the indicator shows the wanted text. The
            // reading that contained it stays in `nodes`, and the helpers below work on that copy;
            // they refer to `nodes` by reference and so follow each new reading.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 20000) {
                nodes = bus.tree(application);
                for (const AtspiNode& node : std::as_const(nodes))
                    if (node.name == step && node.showing)
                        return true;
                QTest::qWait(100);
            }
            return false;
        };
        // An object that exists without showing counts as absent. The default node returned then
        // has an empty role, which is what the checks for a left page's controls look at.
        const auto find = [&nodes](const QString& name) {
            for (const AtspiNode& node : std::as_const(nodes))
                if (node.name == name && node.showing)
                    return node;
            return AtspiNode{};
        };
        // AT-SPI names its roles in words, so this is a list of its own beside needs_a_name(),
        // which uses Qt's role values. Both have to be considered when a new kind of control needs
        // a name.
        const auto nameless = [&nodes] {
            static const QStringList roles{QStringLiteral("push button"), QStringLiteral("radio button"),
                                           QStringLiteral("list"),        QStringLiteral("list item"),
                                           QStringLiteral("text"),        QStringLiteral("entry"),
                                           QStringLiteral("spin box"),    QStringLiteral("label"),
                                           QStringLiteral("scroll bar"),  QStringLiteral("progress bar")};
            QStringList found;
            for (const AtspiNode& node : std::as_const(nodes))
                if (node.showing && roles.contains(node.role) && node.name.trimmed().isEmpty())
                    found.append(node.role);
            return found.join(QStringLiteral(", "));
        };
        // What a screen reader says has the focus (a text area's nameless viewport is part of it).
        const auto focused = [&nodes] {
            QStringList found;
            for (const AtspiNode& node : std::as_const(nodes))
                if (node.focused && !node.name.isEmpty())
                    found.append(node.name);
            return found;
        };

        QVERIFY2(read_page(QStringLiteral("Paso 1 de 4: Carpetas")), "page 1 never said so");
        QCOMPARE(find(QStringLiteral("Carpetas a respaldar")).role, QStringLiteral("list"));
        QVERIFY2(nameless().isEmpty(), qPrintable(nameless()));

        display.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY2(read_page(QStringLiteral("Paso 2 de 4: Destino")), "Return did not lead to page 2");
        QVERIFY2(find(QStringLiteral("Carpetas a respaldar")).role.isEmpty(), "page 1's list still shows");
        // Compared with a list of exactly one name, so this fails when nothing has the focus and
        // also when a second named object claims it.
        QCOMPARE(focused(), QStringList{QStringLiteral("Carpeta de destino")});
        QVERIFY2(nameless().isEmpty(), qPrintable(nameless()));

        // Both keys go out in one call: Return leaves page 2, and Alt+V then chooses the weekly
        // plan on page 3, as the focus check further down confirms.
        display.xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("alt+v")});
        QVERIFY2(read_page(QStringLiteral("Paso 3 de 4: Programación")), "Return did not lead to page 3");
        // read_page() may have taken its copy before Alt+V had its effect. The comma expression
        // therefore reads the tree again on each attempt before it looks for the hour field.
        QTRY_VERIFY_WITH_TIMEOUT((nodes = bus.tree(application), find(QStringLiteral("Hora")).showing),
                                 20000);
        QCOMPARE(find(QStringLiteral("Hora")).role, QStringLiteral("spin box"));
        QCOMPARE(find(QStringLiteral("Minutos")).role, QStringLiteral("spin box"));
        QCOMPARE(find(QStringLiteral("Hora")).description, QStringLiteral("La hora de ejecución, de 0 a 23"));
        QVERIFY2(nameless().isEmpty(), qPrintable(nameless()));
        QCOMPARE(focused(), QStringList{QStringLiteral("Una vez a la semana")});

        display.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY2(read_page(QStringLiteral("Paso 4 de 4: Resumen")), "Return did not lead to page 4");
        QCOMPARE(focused(), QStringList{QStringLiteral("Resumen de la copia de seguridad")});
        QVERIFY2(find(QStringLiteral("Hora")).role.isEmpty(), "page 3's fields still show");
        QVERIFY2(nameless().isEmpty(), qPrintable(nameless()));
    }

    void every_kind_of_control_shows_its_focus_data()
    {
        // One row for each kind of control, not for each control. "Cerrar" needs -1, because the
        // button appears only once the run has finished.
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("object");
        QTest::newRow("accent button") << 1 << "ready_button";
        QTest::newRow("secondary button") << 1 << "add_folder_button";
        QTest::newRow("list") << 1 << "folder_listbox";
        QTest::newRow("read-only entry") << 2 << "destination_entry";
        QTest::newRow("radio button") << 3 << "schedule_daily";
        QTest::newRow("spin box") << 3 << "hour_spinbox";
        QTest::newRow("text area") << 4 << "summary_text";
        QTest::newRow("file list of the progress window") << 0 << "file_list";
        QTest::newRow("\"Cerrar\"") << -1 << "close_button";
    }

    void every_kind_of_control_shows_its_focus()
    {
        QFETCH(int, step);
        QFETCH(QString, object);
        show_page_with_a_plan(step <= 0 ? 4 : step);
        activate();
        QWidget* window = root();
        if (step <= 0) {
            open_progress_window(step < 0, window);
            if (QTest::currentTestFailed())
                return;
            // The new window has to be the active one, or its controls would not be painted with
            // the focus.
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
        }
        auto* widget = window->findChild<QWidget*>(object);
        QVERIFY(widget);
        QWidget* elsewhere = other_control(widget);
        if (step <= 0) {
            // The progress window holds one control at a time; the other side is a button of its own.
            auto* probe = new QPushButton(QStringLiteral("probe"), window);
            probe->move(0, 0);
            probe->show();
            elsewhere = probe;
        }
        QVERIFY(elsewhere);
        const int area = focus_mark_area(widget, elsewhere);
        QVERIFY2(area >= two_pixel_perimeter(widget->size()),
                 qPrintable(QStringLiteral("%1 px change by 3:1 or more, of %2 needed")
                                .arg(area)
                                .arg(two_pixel_perimeter(widget->size()))));
    }

    void first_focus_on_each_page_shows_data()
    {
        QTest::addColumn<int>("step");
        // With `empty` the plan is left out, and the window is examined exactly as open() left it.
        QTest::addColumn<bool>("empty");
        QTest::newRow("start-up, no folder yet") << 1 << true;
        QTest::newRow("page 1") << 1 << false;
        QTest::newRow("page 2") << 2 << false;
        QTest::newRow("page 3") << 3 << false;
        QTest::newRow("page 4") << 4 << false;
    }

    void first_focus_on_each_page_shows()
    {
        QFETCH(int, step);
        QFETCH(bool, empty);
        if (!empty)
            show_page_with_a_plan(step);
        activate();
        // The program's own choice of first focus is taken as it is and must lie on the shown
        // page. Only then is its mark measured, against the next control that can take the focus.
        QWidget* first = QApplication::focusWidget();
        QVERIFY(first);
        QVERIFY(pages()[step - 1]->isAncestorOf(first));
        const int area = focus_mark_area(first, other_control(first));
        QVERIFY2(area >= two_pixel_perimeter(first->size()),
                 qPrintable(QStringLiteral("%1: %2 px change by 3:1 or more, of %3 needed")
                                .arg(first->objectName())
                                .arg(area)
                                .arg(two_pixel_perimeter(first->size()))));
    }

    void mnemonics_on_every_page_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("page 1") << 1;
        QTest::newRow("page 2") << 2;
        QTest::newRow("page 3, weekly") << 3;
        QTest::newRow("page 4") << 4;
    }

    void mnemonics_on_every_page()
    {
        QFETCH(int, step);
        show_page_with_a_plan(step);
        // Maps each key to the button that has it, so a clash can name both. Hidden buttons are
        // passed over, because they do not compete for a key with those on show.
        QMap<QString, QString> taken;
        int buttons = 0;
        for (QAbstractButton* button : pages()[step - 1]->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            ++buttons;
            const QString key = mnemonic_of(button).toString();
            QVERIFY2(!key.isEmpty(), qPrintable(button->objectName() + QStringLiteral(" has no mnemonic")));
            QVERIFY2(
                !taken.contains(key),
                qPrintable(
                    QStringLiteral("%1 of %2 is %3's too").arg(key, button->objectName(), taken.value(key))));
            taken.insert(key, button->objectName());
        }
        // Guards against a pass without content: if the search found no visible button, the loop
        // would check nothing.
        QVERIFY(buttons >= 3);
    }

    void a_mnemonic_presses_its_button_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("object");
        const QList<QPair<int, QStringList>> pages_buttons{
            {1, {"add_folder_button", "remove_folder_button", "ready_button"}},
            {2, {"browse_button", "dest_back_button", "dest_next_button"}},
            {3,
             {"schedule_once", "schedule_daily", "schedule_weekly", "sched_back_button", "sched_next_button",
              "now_button", "weekday_0", "weekday_1", "weekday_2", "weekday_3", "weekday_4", "weekday_5",
              "weekday_6"}},
            {4, {"conf_back_button", "confirm_button", "confirm_close_button"}},
        };
        // addRow() builds the name like printf, so each button is a row of its own, for example
        // "page 2, browse_button", and a failure points to a single button.
        for (const auto& [step, names] : pages_buttons)
            for (const QString& name : names)
                QTest::addRow("page %d, %s", step, qPrintable(name)) << step << name;
    }

    void a_mnemonic_presses_its_button()
    {
        QFETCH(int, step);
        QFETCH(QString, object);
        show_page_with_a_plan(step);
        // The weekday buttons are there only for a weekly plan, so page 3 keeps it. The other
        // pages go on with a one-time plan, among them page 4, where the confirm button is really
        // pressed.
        app().schedule_page->schedule_var.set(step == 3 ? QStringLiteral("weekly") : QStringLiteral("once"));
        activate();
        auto* button = find<QAbstractButton>(qPrintable(object));
        const QKeySequence key = mnemonic_of(button);
        QVERIFY2(!key.isEmpty(), "no mnemonic");
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        // The key goes to the window and not to the button, so the press has to find its way
        // through Qt's shortcut handling. A button answers its mnemonic with an animated click and
        // emits clicked() a moment later, hence the waiting comparison.
        QTest::keyClick(root(), key[0].key(), key[0].keyboardModifiers());
        QTRY_COMPARE(clicked.size(), 1);
    }

    void return_presses_the_focused_button_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("object");
        // Buttons that do not navigate leave the same page on show, while "Atrás" goes one back:
        // page 4 leads to 3.
        QTest::addColumn<int>("shown_after");
        QTest::newRow("\"+ Agregar Carpeta\"") << 1 << "add_folder_button" << 1;
        QTest::newRow("\"Examinar\"") << 2 << "browse_button" << 2;
        QTest::newRow("\"← Atrás\" on page 2") << 2 << "dest_back_button" << 1;
        QTest::newRow("\"🕒 Establecer Hora Actual\"") << 3 << "now_button" << 3;
        QTest::newRow("\"← Atrás\" on page 4") << 4 << "conf_back_button" << 3;
    }

    void return_presses_the_focused_button()
    {
        QFETCH(int, step);
        QFETCH(QString, object);
        QFETCH(int, shown_after);
        show_page_with_a_plan(step);
        activate();
        auto* button = find<QPushButton>(qPrintable(object));
        button->setFocus(Qt::TabFocusReason);
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::keyClick(button, Qt::Key_Return);
        // Exactly one click, checked at once without a wait. Together with the page below it shows
        // that Return pressed the button and did not also move the wizard on.
        QCOMPARE(clicked.size(), 1);
        QVERIFY(pages()[shown_after - 1]->isVisible());
    }

    void return_in_a_field_moves_on_where_safe_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("object");
        // Return and the keypad's Enter are different key codes in Qt, so both occur among the
        // rows, and on the summary each has to be ignored.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("shown_after");
        QTest::newRow("the folder list") << 1 << "folder_listbox" << int(Qt::Key_Return) << 2;
        QTest::newRow("the destination entry") << 2 << "destination_entry" << int(Qt::Key_Return) << 3;
        QTest::newRow("a kind of plan") << 3 << "schedule_weekly" << int(Qt::Key_Return) << 4;
        QTest::newRow("a day") << 3 << "weekday_0" << int(Qt::Key_Enter) << 4;
        QTest::newRow("the hour") << 3 << "hour_spinbox" << int(Qt::Key_Return) << 4;
        // The summary's page confirms only by its buttons: Return there does nothing.
        QTest::newRow("the summary") << 4 << "summary_text" << int(Qt::Key_Return) << 4;
        QTest::newRow("the summary, keypad") << 4 << "summary_text" << int(Qt::Key_Enter) << 4;
    }

    void return_in_a_field_moves_on_where_safe()
    {
        QFETCH(int, step);
        QFETCH(QString, object);
        QFETCH(int, key);
        QFETCH(int, shown_after);
        show_page_with_a_plan(step);
        activate();
        auto* field = find<QWidget>(qPrintable(object));
        field->setFocus(Qt::TabFocusReason);
        // A real keypad sends Enter together with the keypad modifier, so the simulated key does
        // too.
        QTest::keyClick(field, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QVERIFY(pages()[shown_after - 1]->isVisible());
        QVERIFY(dialogs::shown_boxes().isEmpty());
        if (step == 4) {
            // Nothing confirmed: no plan saved, no copy, no registration, once every posted event is handled.
            deliver_posted_events();
            QVERIFY(!QFile::exists(config_path()));
            QVERIFY(!root()->findChild<QWidget*>(QStringLiteral("progressWindow")));
            QVERIFY(QDir(home(QStringLiteral("tool-calls"))).isEmpty());
        }
    }

    void no_sideways_scrolling_at_scale_two_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("page 1") << 1;
        QTest::newRow("page 2") << 2;
        QTest::newRow("page 3, weekly") << 3;
        QTest::newRow("page 4") << 4;
    }

    void no_sideways_scrolling_at_scale_two()
    {
        QFETCH(int, step);
        // A 1280 x 1024 screen at scale 2: 640 x 512 for the window, which is then smaller than its own
        // size and scrolls up and down.
        QProcess child;
        // A copy of the environment, changed for the child alone. The scale and the screen of this
        // process stay as they are for the other tests.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=" VORN_TEST_DIR "/offscreen_1280x1024.json"));
        child.setProcessEnvironment(environment);
        // Starts this same executable; the flag makes its main() run check_sideways_scrolling()
        // for the given page instead of the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(scale_flag), QString::number(step)});
        QVERIFY(child.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        // A crash is told apart from an exit code: the code has a meaning only after a normal
        // exit. Anything but 0 fails, with the child's measurements as the message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(said));
    }
};

int main(int argc, char** argv)
{
    // Decided before an application object exists, because the check makes its own. The count of
    // arguments is tested first, so argv[1] and the argv[2] that the check reads are both there.
    if (argc == 3 && std::strcmp(argv[1], scale_flag) == 0)
        return check_sideways_scrolling(argc, argv);
    // Made before the test object and destroyed after it, since widgets need a living
    // QApplication.
    QApplication app(argc, argv);
    TestAccessibility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_accessibility.moc"
