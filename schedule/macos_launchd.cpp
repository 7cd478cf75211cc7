#include "app/dialogs.h"
#include "app/vorn_backup.h"
#include "schedule/failure.h"
#include "schedule/launch_agent.h"
#include "schedule/tool_process.h"
#include "settings/schedule_kind.h"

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

} // namespace

void VornBackup::create_macos_launchd(const QString& path)
{
    // A plan value that is not a number is not this registration's to report: the dispatch shows it.
    const bool weekly = schedule_var.get() == schedule_kind::weekly;
    const QByteArray text =
        launch_agent_text(recurring_time(weekly, hour_var.get(), minute_var.get(), weekday_var.get()), path);
    try {
        const QString file_path = launch_agent_path();
        write_agent_file(file_path, text);
        // launchd keeps the old times of a loaded job until it is unloaded; not loaded yet is fine too.
        try {
            run_tool(QStringLiteral("launchctl"), {QStringLiteral("unload"), file_path});
        } catch (const std::exception&) {
        }
        const ToolResult loaded = run_tool(QStringLiteral("launchctl"), {QStringLiteral("load"), file_path});
        if (loaded.exit_code != 0)
            fail(tool_failure_text(QStringLiteral("launchctl load"), loaded));
    } catch (const std::exception& failure) {
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("No se pudo crear la tarea programada: ") + failure_text(failure));
    }
}
