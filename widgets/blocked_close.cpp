// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/blocked_close.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#if defined(VORN_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

#include <xcb/xcb.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Watches the application's native events for a close request to one window and, while a modal
// window is up, turns it into the end of the program. end_on_close_while_blocked installs a single
// static filter; nativeEventFilter then asks is_close_request, which recognises the request by its
// platform's own message, on X11 with the help of atom. Events that do not match go on to Qt.
class BlockedCloseFilter : public QAbstractNativeEventFilter
{
public:
    explicit BlockedCloseFilter(QWidget* window) : window_(window) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        // The filter can outlive the window, whose QPointer then reads null. The modal test comes
        // before is_close_request, which may have to ask the X server.
        if (!window_ || !QGuiApplication::modalWindow() || !is_close_request(type, message))
            return false;
        // Only while a modal window blocks the main window; otherwise Qt closes it in the usual way.
        QCoreApplication::exit(0);
        return true;
    }

private:
    bool is_close_request(const QByteArray& type, void* message)
    {
#if defined(VORN_HAVE_XCB)
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent with SendEvent, as a window manager's close request is:
        // 0xa1 & 0x7f gives 0x21, which is XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // Tested left to right, so the atom lookups, each a round trip to the server, run only for
        // 32-bit client messages to this window.
        return client->window == static_cast<xcb_window_t>(window_->winId()) && client->format == 32 &&
               client->type == atom("WM_PROTOCOLS") && client->data.data32[0] == atom("WM_DELETE_WINDOW");
#elif defined(_WIN32)
        if (type != "windows_generic_MSG")
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        return msg->message == WM_CLOSE && msg->hwnd == reinterpret_cast<HWND>(window_->winId());
#else
        (void)type;
        (void)message;
        return false;
#endif
    }

#if defined(VORN_HAVE_XCB)
    xcb_atom_t atom(const char* name)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11)
            return XCB_ATOM_NONE;
        xcb_connection_t* connection = x11->connection();
        // The 1 asks for existing atoms only: an unknown name gives XCB_ATOM_NONE instead of being
        // created.
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 1, static_cast<uint16_t>(qstrlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }
#endif

    QPointer<QWidget> window_;
};

} // namespace

// The application object must exist before this call. The first call's window is the one kept.
void end_on_close_while_blocked(QWidget* window)
{
    // Lives as long as the program: the filter stays installed until the application ends.
    static BlockedCloseFilter filter(window);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}
