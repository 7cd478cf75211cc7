#include "tests/virtual_display.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

VirtualDisplay::VirtualDisplay(QSize size)
{
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server_.start();
    if (server_.waitForStarted() && server_.waitForReadyRead(10000))
        name_ = QLatin1Char(':') + QString::fromLatin1(server_.readAllStandardOutput()).trimmed();
}

VirtualDisplay::~VirtualDisplay()
{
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
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.exitCode() == 0 ? QString::fromLatin1(tool.readAllStandardOutput()).trimmed() : QString();
}

void VirtualDisplay::start_program(QProcess& program, const QString& home) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("DISPLAY"), name_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VORN_PROGRAM), {});
}

QString VirtualDisplay::window(const QString& title) const
{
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
    config.write("UsePPosition \"on\"\nRandomPlacement\nNoGrabServer\nTitleFont \"fixed\"\n"
                 "ResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\nIconManagerFont \"fixed\"\n");
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    window_manager_.setProcessEnvironment(environment);
    window_manager_.setStandardErrorFile(QProcess::nullDevice());
    window_manager_.start(QStringLiteral("twm"), {QStringLiteral("-f"), config.fileName()});
    if (!window_manager_.waitForStarted())
        return false;
    // Half a second to take over the screen; twm ends at once when it cannot.
    window_manager_.waitForFinished(500);
    return window_manager_.state() == QProcess::Running;
}

QRect VirtualDisplay::geometry(const QString& window) const
{
    QProcess info;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name_);
    info.setProcessEnvironment(environment);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info.waitForFinished(10000))
        return {};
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
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const bool delivered = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return delivered;
}
