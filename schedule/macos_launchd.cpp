// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/launch_agent.h"
#include "schedule/registration.h"
#include "schedule/registration_failure.h"
#include "schedule/tool_process.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

QString write_agent_file(const QString& file_path, const QByteArray& text)
{
    const QString shown = QDir::toNativeSeparators(file_path);
    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return QStringLiteral("%1: %2").arg(shown, file.errorString());
    if (!QFile::setPermissions(file_path,
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return QStringLiteral("%1: no se pudieron ajustar los permisos").arg(shown);
    return {};
}

// The path with what cannot be shown as a visible mark: control characters and lone surrogates.
QString shown_path(const QString& path)
{
    QString shown = path;
    for (qsizetype at; (at = first_character_xml_cannot_hold(shown)) >= 0;)
        shown[at] = QChar::ReplacementCharacter;
    return shown;
}

// Writes and loads one agent; answers what went wrong, or nothing.
QString install_agent(const QString& file_path, const QByteArray& text)
{
    if (const QString error = write_agent_file(file_path, text); !error.isEmpty())
        return error;
    // launchd keeps the old times of a loaded job until it is unloaded; not loaded yet is fine too, and
    // so is a launchctl that cannot unload at all: the load below says what matters.
    run_tool(QStringLiteral("launchctl"), {QStringLiteral("unload"), file_path});
    const ToolResult loaded = run_tool(QStringLiteral("launchctl"), {QStringLiteral("load"), file_path});
    if (loaded.failure.isEmpty() && loaded.exit_code == 0)
        return {};
    // An agent that is not loaded must not look registered to the next look at its file.
    QFile::remove(file_path);
    if (!loaded.failure.isEmpty())
        return loaded.failure;
    return tool_failure_text(QStringLiteral("launchctl load"), loaded);
}

} // namespace

Registration create_macos_launchd(const BackupPlan& plan, const QString& path)
{
    // A plan that cannot run by itself is not this registration's to report: the dispatch's text says so.
    const std::optional<RecurringTime> time = recurring_time(plan.schedule);
    if (!time)
        return scheduling_failed(not_recurring_reason(plan.schedule));
    // No reader, launchd's included, takes a file holding such a character: better none at all.
    if (const qsizetype at = first_character_xml_cannot_hold(path); at >= 0)
        return registration_failed(
            QStringLiteral("la ruta del programa tiene un carácter que un archivo XML no puede guardar "
                           "(U+%1 en la posición %2 de \"%3\")")
                .arg(QString::number(path[at].unicode(), 16).toUpper().rightJustified(4, u'0'))
                .arg(at + 1)
                .arg(shown_path(path)));
    if (const QString error = install_agent(launch_agent_path(), launch_agent_text(*time, path));
        !error.isEmpty())
        return registration_failed(error);
    if (const QString error = install_agent(catch_up_agent_path(), catch_up_agent_text(path));
        !error.isEmpty())
        return registration_failed(error);
    return {};
}
