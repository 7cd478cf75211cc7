// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/virtual_display.h"

#include "tests/support/environment.h"
#include "tests/support/waiting.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <poll.h>
#include <xcb/xcb.h>

namespace {

// Runs a private Xvfb server for a test and reaches it in two ways: command-line tools started
// with DISPLAY set to its name, and short-lived XCB connections that speak the X protocol
// directly. The constructor fills name_, and the other methods use it to find the server. settle
// needs a running window manager, so start_window_manager comes before it. Its helpers use
// answered requests as barriers: once a reply or a framed window comes back, the other side has
// worked through what it was sent earlier.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

/// A connection of the test's own to a display, closed when it goes.
class Connection
{
public:
    explicit Connection(const QString& display)
        : connection_(xcb_connect(display.toLatin1().constData(), nullptr))
    {}
    // xcb_connect returns an object even when connecting fails, so this runs for failed
    // connections too.
    ~Connection() { xcb_disconnect(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return !xcb_connection_has_error(connection_); }
    xcb_connection_t* get() const { return connection_; }
    // Takes the first screen. Call it only after ok() has returned true, as a failed connection
    // has no setup to read.
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

    /// Whether some client holds the redirection of the root window's children: a window manager does.
    bool managed() const
    {
        // all_event_masks joins the selections of all clients, so the window manager's redirection
        // shows here although another connection holds it.
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, root()), nullptr);
        const bool held = reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
        std::free(reply);
        return held;
    }

    /// The parent of `window`, or none.
    xcb_window_t parent(xcb_window_t window) const
    {
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        const xcb_window_t found = reply ? reply->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return found;
    }

    /// Waits for an event that `wanted` takes, a minute at the most; false without one.
    bool wait_for(const std::function<bool(const xcb_generic_event_t&)>& wanted) const
    {
        // One deadline covers the whole wait, so a stream of unwanted events cannot prolong it.
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            // Empties XCB's own queue before sleeping: events may have been read from the socket
            // while an earlier call waited for a reply, and poll would not report those. Events
            // that `wanted` refuses are dropped, so a later wait cannot find them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool found = wanted(*event);
                std::free(event);
                if (found)
                    return true;
            }
            pollfd readable = {xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&readable, 1, int(deadline.remainingTime()));
            // A lost connection brings no more events, so the wait ends here rather than at the
            // deadline.
            if (xcb_connection_has_error(connection_))
                return false;
        }
        return false;
    }

private:
    xcb_connection_t* connection_;
};

/// Sends the program owning `window` a ping (_NET_WM_PING) and waits for its answer, which a program sends
/// to the root window while it handles its events in order.
bool ping(const Connection& connection, xcb_window_t window, std::uint32_t number)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection.get(), "WM_PROTOCOLS");
    const xcb_atom_t ping_atom = atom(connection.get(), "_NET_WM_PING");
    event.data.data32[0] = ping_atom;
    // This field comes back unchanged in the answer, so a number that differs per ping tells this
    // answer from a late one to an earlier ping.
    event.data.data32[1] = number;
    event.data.data32[2] = window;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events that client selected.
    xcb_send_event(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // Sending only queues the request and wait_for does not flush, so without this the program
    // might not get the ping before the wait begins.
    xcb_flush(connection.get());
    // The answer goes to the root window, so it arrives only if this connection has selected
    // substructure events there, as settle does first.
    return connection.wait_for([&](const xcb_generic_event_t& got) {
        // The top bit marks events that a client sent rather than the server; it is masked off to
        // compare the type alone.
        if ((got.response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto& answer = reinterpret_cast<const xcb_client_message_event_t&>(got);
        return answer.data.data32[0] == ping_atom && answer.data.data32[1] == number;
    });
}

/// Maps a small window of the test's own and waits until the window manager has framed it, which it does
/// after whatever it was asked before; the window goes again after.
bool frame_own_window(const Connection& connection)
{
    const xcb_window_t own = xcb_generate_id(connection.get());
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, own, connection.root(), 0, 0, 8, 8, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // Since the window manager holds the redirection, the server passes it this request instead of
    // mapping the window, and it answers by giving the window a frame as its new parent.
    xcb_map_window(connection.get(), own);
    xcb_flush(connection.get());
    // The id is compared because the root selection made in settle also reports other windows
    // being reparented.
    const bool framed = connection.wait_for([&](const xcb_generic_event_t& got) {
        return (got.response_type & 0x7f) == XCB_REPARENT_NOTIFY &&
               reinterpret_cast<const xcb_reparent_notify_event_t&>(got).window == own;
    });
    // Reached after a failed wait as well, so the small window never outlasts the call.
    xcb_destroy_window(connection.get(), own);
    xcb_flush(connection.get());
    return framed;
}

} // namespace

VirtualDisplay::VirtualDisplay(QSize size)
{
    server_.setProgram(QStringLiteral("Xvfb"));
    // With -displayfd Xvfb picks a free display number itself and writes it to the given
    // descriptor, here standard output. The default size gives the screen "1280x900x24".
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server_.start();
    // Xvfb writes the display's number once it serves it.
    if (server_.waitForStarted()) {
        const QByteArray number = read_line(server_);
        // The line "1" with its line break becomes ":1"; with no line, name_ stays empty.
        if (!number.isEmpty())
            name_ = QLatin1Char(':') + QString::fromLatin1(number).trimmed();
    }
}

VirtualDisplay::~VirtualDisplay()
{
    // The window manager ends first, while the display it is connected to still exists.
    if (window_manager_.state() != QProcess::NotRunning) {
        window_manager_.terminate();
        window_manager_.waitForFinished();
    }
    server_.terminate();
    server_.waitForFinished();
}

QString VirtualDisplay::xdotool(const QStringList& arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    // Also false when xdotool could not be started; both cases give empty text.
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.exitCode() == 0 ? QString::fromLatin1(tool.readAllStandardOutput()).trimmed() : QString();
}

void VirtualDisplay::start_program(QProcess& program, const QString& home, const QString& path) const
{
    QProcessEnvironment environment = child_environment(home);
    environment.insert(QStringLiteral("DISPLAY"), name_);
    // Keeps a Qt program on this X display even when the desktop running the test uses Wayland.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(path, {});
}

QString VirtualDisplay::window(const QString& title) const
{
    // --sync makes xdotool wait for a match, and the time limit in xdotool() ends that wait. The
    // anchors keep "Copy" from matching "Copy done". If several windows match, the first line of
    // output is used.
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
        .section(QLatin1Char('\n'), 0, 0);
}

bool VirtualDisplay::start_window_manager()
{
    // Xvfb's own "fixed" font, so no font package is needed; programs keep the place they ask for.
    QFile config(config_.filePath(QStringLiteral("twmrc")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // RandomPlacement makes twm place a window that asks for no position by itself; otherwise it
    // would wait for the pointer to place it.
    config.write("UsePPosition \"on\"\nRandomPlacement\nNoGrabServer\nTitleFont \"fixed\"\n"
                 "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\nIconManagerFont \"fixed\"\n");
    // Closing writes out the buffered text, so twm finds the whole file when it starts.
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    window_manager_.setProcessEnvironment(environment);
    window_manager_.setStandardErrorFile(QProcess::nullDevice());
    window_manager_.start(QStringLiteral("twm"), {QStringLiteral("-f"), config.fileName()});
    if (!window_manager_.waitForStarted())
        return false;
    // twm ends at once when it cannot take the screen over.
    const Connection connection(name_);
    // The poll ends on either outcome, so the state is checked once more to tell a twm that took
    // the screen from one that exited.
    return connection.ok() &&
           poll_until([&] { return connection.managed() || window_manager_.state() != QProcess::Running; }) &&
           window_manager_.state() == QProcess::Running;
}

bool VirtualDisplay::settle(const QString& window) const
{
    const Connection connection(name_);
    // Reads a decimal id, the form in which xdotool prints it.
    const xcb_window_t program_window = window.toUInt();
    if (!connection.ok() || !connection.managed())
        return false;
    // Event masks are kept per client, so this selection leaves the window manager's own on the
    // root window untouched.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), connection.root(), XCB_CW_EVENT_MASK, &mask);
    // Asks for the parent instead of waiting for an event, because the framing may have happened
    // before this connection existed.
    if (!poll_until([&] { return connection.parent(program_window) != connection.root(); }))
        return false;
    if (!frame_own_window(connection))
        return false;
    // The program places its window again at most twice, each time once the window manager has moved it.
    std::uint32_t number = 0;
    // The first turn sends pings 1 and 2, the second 3 and 4, each turn ending with a framed
    // window. The first failure stops the sequence.
    for (int turn = 0; turn < 2; ++turn)
        if (!ping(connection, program_window, ++number) || !ping(connection, program_window, ++number) ||
            !frame_own_window(connection))
            return false;
    return true;
}

QRect VirtualDisplay::geometry(const QString& window) const
{
    QProcess info;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    info.setProcessEnvironment(environment);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info.waitForFinished(60000))
        return {};
    // Takes the rest of the line after the label: "Width: 640" gives 640. A missing label gives
    // -1, so output without these labels yields -1 in all four places, unlike the empty rectangle
    // after a timeout.
    const auto value = [text = QString::fromLatin1(info.readAllStandardOutput())](const QString& key) {
        const qsizetype at = text.indexOf(key);
        return at < 0 ? -1 : text.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return {value(QStringLiteral("Absolute upper-left X:")), value(QStringLiteral("Absolute upper-left Y:")),
            value(QStringLiteral("Width:")), value(QStringLiteral("Height:"))};
}

bool VirtualDisplay::request_close(unsigned int window) const
{
    xcb_connection_t* connection = xcb_connect(name_.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The checked form keeps an error, such as one for a window that no longer exists, for the
    // next call to collect.
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&event));
    // Flushes and waits for the server's verdict, so the message is out before disconnecting. True
    // means the server accepted it, not that the program has closed its window.
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const bool delivered = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return delivered;
}
