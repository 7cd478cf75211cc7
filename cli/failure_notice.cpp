// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/failure_notice.h"

#include "schedule/tool_process.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
#include <QDBusConnection>
#include <QDBusMessage>

#include <unistd.h>
#endif

namespace {

[[maybe_unused]] QString notice_title()
{
    return QStringLiteral("La copia de seguridad programada falló");
}

} // namespace

QString session_bus_address()
{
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
    const QString name = QStringLiteral("vornbackup-notice");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"),
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
            QVariantMap hints;
            hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
            call << QStringLiteral("Vorn Backup") << uint(0) << QStringLiteral("dialog-error")
                 << notice_title() << text << QStringList() << hints << int(-1);
            // A notification service that does not answer must not keep the run from ending.
            bus.call(call, QDBus::Block, 5000);
        }
    }
    QDBusConnection::disconnectFromBus(name);
#elif defined(Q_OS_MACOS)
    // Notification Center, reached from the user's own session, where launchd starts the agents. The
    // texts go in as the script's arguments, so nothing in them is read as script. Without a session to
    // tell, osascript fails, and that is all: the record holds the failure.
    run_tool(QStringLiteral("osascript"),
             {QStringLiteral("-e"), QStringLiteral("on run argv"), QStringLiteral("-e"),
              QStringLiteral("display notification (item 1 of argv) with title (item 2 of argv)"),
              QStringLiteral("-e"), QStringLiteral("end run"), text, notice_title()});
#elif defined(Q_OS_WIN)
    // A toast, shown through PowerShell's own application identity, which Windows lets show toasts
    // without an installer. The texts go in through the environment, so nothing in them is read as script.
    static const QString script = QStringLiteral(
        "$ErrorActionPreference = 'Stop';"
        "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications,"
        " ContentType = WindowsRuntime] | Out-Null;"
        "$t = [Windows.UI.Notifications.ToastTemplateType]::ToastText02;"
        "$xml = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent($t);"
        "$lines = $xml.GetElementsByTagName('text');"
        "$lines.Item(0).AppendChild($xml.CreateTextNode($env:VORN_NOTICE_TITLE)) | Out-Null;"
        "$lines.Item(1).AppendChild($xml.CreateTextNode($env:VORN_NOTICE_TEXT)) | Out-Null;"
        "$toast = [Windows.UI.Notifications.ToastNotification]::new($xml);"
        "$id = '{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe';"
        "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($id).Show($toast)");
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VORN_NOTICE_TITLE"), notice_title());
    environment.insert(QStringLiteral("VORN_NOTICE_TEXT"), text);
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("powershell.exe"),
                {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                 QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-Command"),
                 script});
    // A toast that cannot be shown must not keep the run from ending: the record holds the failure.
    if (shell.waitForStarted(5000) && !shell.waitForFinished(15000))
        shell.kill();
#else
    Q_UNUSED(text);
#endif
}
