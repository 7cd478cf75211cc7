/*
 * Tells the user on the desktop that a scheduled copy failed. On Linux and FreeBSD it finds the
 * session bus and calls the notification service over D-Bus; on macOS it runs osascript; elsewhere
 * it does nothing. A notice that cannot be shown is dropped silently, since no result goes back to
 * the caller.
 */
#include "schedule/failure_notice.h"

#include "schedule/tool_process.h"

#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include <exception>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include <QDBusConnection>
#include <QDBusMessage>

#include <unistd.h>
#endif

QString session_bus_address()
{
    // The environment's address wins. A process started by cron often has none, so the usual
    // socket paths are tried next.
    const QString given = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    if (!given.isEmpty())
        return given;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    QStringList sockets;
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty())
        sockets.append(runtime + QStringLiteral("/bus"));
    sockets.append(QStringLiteral("/run/user/%1/bus").arg(::getuid()));
    for (const QString& socket : sockets)
        if (QFile::exists(socket))
            return QStringLiteral("unix:path=") + socket;
#endif
    return {};
}

void notify_failed_run(const QString& text)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    const QString address = session_bus_address();
    if (address.isEmpty())
        return;
    // The connection is private to this name, so closing it below leaves the application's shared
    // session connection alone.
    const QString name = QStringLiteral("vornbackup-notice");
    {
        // The inner block destroys this object before disconnectFromBus, which must not run while
        // a connection object of that name is in use.
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            QVariantMap hints;
            // Urgency 2 is critical. The notification protocol wants it as a byte, so a plain int
            // would have the wrong type.
            hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
            // The order and types must match Notify's signature: 0 replaces no earlier notice, and
            // -1 leaves the display time to the service.
            call << QStringLiteral("Vorn Backup") << uint(0) << QStringLiteral("dialog-error")
                 << QStringLiteral("La copia de seguridad programada falló") << text << QStringList() << hints
                 << int(-1);
            // A notification service that does not answer must not keep the run from ending.
            bus.call(call, QDBus::Block, 5000);
        }
    }
    QDBusConnection::disconnectFromBus(name);
#elif defined(Q_OS_MACOS)
    // Notification Center, reached from the user's own session, where launchd starts the agents.
    const auto quoted = [](QString value) {
        // Backslashes go first; otherwise those added before the quotes would be doubled in turn.
        // The text a"b becomes a\"b.
        value.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return u'"' + value + u'"';
    };
    try {
        // Both values are filled in by one arg call, so a %2 inside the failure text stays as it
        // is.
        run_tool(QStringLiteral("osascript"),
                 {QStringLiteral("-e"),
                  QStringLiteral("display notification %1 with title %2")
                      .arg(quoted(text), quoted(QStringLiteral("La copia de seguridad programada falló")))});
    } catch (const std::exception&) {
        // No session to tell: the record holds the failure.
    }
#else
    Q_UNUSED(text);
#endif
}
