#include "app/vorn_backup.h"
#include "plan/schedule_kind.h"
#include "schedule/failure.h"
#include "schedule/launch_agent.h"
#include "schedule/tool_process.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

void write_agent_file(const QString& file_path, const QByteArray& text)
{
    const QString shown = QDir::toNativeSeparators(file_path);
    QSaveFile file(file_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        fail(QStringLiteral("%1: %2").arg(shown, file.errorString()));
    if (!QFile::setPermissions(file_path,
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        fail(QStringLiteral("%1: no se pudieron ajustar los permisos").arg(shown));
}

// The path with what cannot be shown as a visible mark: control characters and lone surrogates.
QString shown_path(const QString& path)
{
    QString shown = path;
    for (qsizetype at; (at = first_character_xml_cannot_hold(shown)) >= 0;)
        shown[at] = QChar::ReplacementCharacter;
    return shown;
}

void install_agent(const QString& file_path, const QByteArray& text)
{
    write_agent_file(file_path, text);
    // launchd keeps the old times of a loaded job until it is unloaded; not loaded yet is fine too.
    try {
        run_tool(QStringLiteral("launchctl"), {QStringLiteral("unload"), file_path});
    } catch (const std::exception&) {
    }
    const ToolResult loaded = run_tool(QStringLiteral("launchctl"), {QStringLiteral("load"), file_path});
    if (loaded.exit_code != 0)
        fail(tool_failure_text(QStringLiteral("launchctl load"), loaded));
}

} // namespace

bool VornBackup::create_macos_launchd(const QString& path)
{
    // A plan value that is not a number is not this registration's to report: the dispatch shows it.
    const bool weekly = schedule_var.get() == schedule_kind::weekly;
    const QByteArray text =
        launch_agent_text(recurring_time(weekly, hour_var.get(), minute_var.get(), weekday_var.get()), path);
    try {
        // No reader, launchd's included, takes a file holding such a character: better none at all.
        if (const qsizetype at = first_character_xml_cannot_hold(path); at >= 0)
            fail(QStringLiteral("la ruta del programa tiene un carácter que un archivo XML no puede guardar "
                                "(U+%1 en la posición %2 de \"%3\")")
                     .arg(QString::number(path[at].unicode(), 16).toUpper().rightJustified(4, u'0'))
                     .arg(at + 1)
                     .arg(shown_path(path)));
        install_agent(launch_agent_path(), text);
        install_agent(catch_up_agent_path(), catch_up_agent_text(path));
        return true;
    } catch (const std::exception& failure) {
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("No se pudo crear la tarea programada: ") + failure_text(failure));
        return false;
    }
}
