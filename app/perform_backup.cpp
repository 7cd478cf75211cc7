// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "base/outcome_text.h"
#include "plan/plan.h"
#include "progress/backup_run.h"
#include "progress/progress_window.h"
#include "runs/run_record.h"
#include "widgets/dialogs.h"
#include "wizard/plan_status_line.h"

#include <QPointer>
#include <QWidget>

namespace {

// What the run that finished into `folder` did on its destination, as the record of runs has it: the run
// itself wrote it there just before its end.
RunSpace space_of_run_into(const QString& folder)
{
    const RunHistory history = read_record();
    for (qsizetype i = history.runs.size() - 1; i >= 0; --i)
        if (history.runs[i].result == RunResult::finished && history.runs[i].folder == folder)
            return history.runs[i].space;
    return {};
}

} // namespace

void VornBackup::perform_backup(const BackupPlan& plan)
{
    if (plan.folders_to_backup.isEmpty() || plan.backup_destination.isEmpty()) {
        dialogs::show_error(root, QStringLiteral("Error"),
                            QStringLiteral("Configuración incompleta para realizar la copia de seguridad."));
        return;
    }

    auto* window = new ProgressWindow(root, palette.light_bg);
    QWidget* const main_window = root;
    const QPointer<ProgressWindow> progress(window);
    PlanStatusLine* const line = status_line;
    const auto close_progress = [main_window, progress, line](qulonglong copied, const QString& folder,
                                                              qulonglong changing, const QString& unkept) {
        delete progress.data();
        // The new snapshot can be restored from at once.
        if (line)
            line->refresh();
        QString message = QStringLiteral("Copia de seguridad completada.\n\nTotal de archivos copiados: %1\n"
                                         "Ubicación: %2")
                              .arg(QString::number(copied), folder);
        if (changing != 0)
            message += QStringLiteral("\n") + kept_changing_text(changing);
        if (const RunSpace space = space_of_run_into(folder); space.removed != 0) {
            QString removed = removed_copies_text(space.removed, space.freed);
            removed[0] = removed[0].toUpper();
            message += QStringLiteral("\n") + removed + u'.';
        }
        if (!unkept.isEmpty())
            message += QStringLiteral("\n") + unkept;
        dialogs::show_info(main_window, QStringLiteral("Éxito"), message);
    };
    const auto close_error = [main_window, progress](const QString& text) {
        delete progress.data();
        dialogs::show_error(main_window, QStringLiteral("Error"),
                            QStringLiteral("No se pudo completar la copia de seguridad: ") + text);
    };
    // Queued, and received by the main window: the progress window is deleted from outside its own code.
    QObject::connect(window, &ProgressWindow::close_after_success, root, close_progress,
                     Qt::QueuedConnection);
    QObject::connect(window, &ProgressWindow::close_after_failure, root, close_error, Qt::QueuedConnection);
    window->show();

    new BackupRun(root, window, plan);
}
