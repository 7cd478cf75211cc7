// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui_application.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// One Qt message kept for later. Qt guarantees the context's pointers just for the duration of the
// handler call, so the texts behind them are copied here; a null pointer becomes a null
// QByteArray, which or_null() turns back into a null pointer.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

// Guards `held`, since Qt may call the handler from another thread while the application starts.
std::mutex held_mutex;
QList<HeldMessage> held;

QString no_display_text()
{
    QString reason = QStringLiteral("Qt no pudo abrir la pantalla");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        reason = QStringLiteral("no hay ninguna pantalla (ni DISPLAY ni WAYLAND_DISPLAY están definidas)");
    } else {
        // Names the settings that were in force, so with QT_QPA_PLATFORM=xcb and DISPLAY=:5 the
        // brackets hold "QT_QPA_PLATFORM=xcb, DISPLAY=:5". Unset or empty ones are left out.
        QStringList settings;
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            if (!qEnvironmentVariableIsEmpty(name))
                settings << QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name);
        reason = QStringLiteral("no se pudo abrir la pantalla (%1)").arg(settings.join(QStringLiteral(", ")));
    }
#endif
    return QStringLiteral("No se puede abrir el asistente: ") + reason +
           QStringLiteral("; sin ventanas sirven --run-scheduled y --status.");
}

// Qt ends a start without a display with a fatal message and abort(); its warnings before that are
// English lines about plugins. Both are held here while the application is made.
void hold_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        const QByteArray line = no_display_text().toUtf8() + '\n';
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
        // std::_Exit flushes no stream, so both are flushed by hand before it.
        std::fflush(stdout);
        std::fflush(stderr);
        // The half-made application must not be torn down.
        std::_Exit(1);
    }
    const std::lock_guard lock(held_mutex);
    held.append({type, context.file, context.line, context.function, context.category, text});
}

const char* or_null(const QByteArray& bytes)
{
    return bytes.isNull() ? nullptr : bytes.constData();
}

} // namespace

std::unique_ptr<QApplication> make_gui_application(int& argc, char** argv)
{
    // The holding handler is in place just while the constructor runs; the handler that was there
    // before is put back first, and the held messages then go to it.
    const QtMessageHandler previous = qInstallMessageHandler(hold_message);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    QList<HeldMessage> messages;
    {
        const std::lock_guard lock(held_mutex);
        // Taken out under the lock but replayed after it is released, so the usual handler runs
        // without holding the mutex.
        messages.swap(held);
    }
    for (const HeldMessage& message : std::as_const(messages)) {
        // The context points into `message`, which outlives the call, as the loop runs over the
        // local list.
        const QMessageLogContext context(or_null(message.file), message.line, or_null(message.function),
                                         or_null(message.category));
        qt_message_output(message.type, context, message.text);
    }
    return application;
}
