#include "cli/status_report.h"

#include "base/diagnostics.h"
#include "plan/plan.h"
#include "runs/run_record.h"
#include "schedule/due_time.h"
#include "schedule/plan_status.h"

#include <QDir>

namespace {

// Enough for a glance at the recent past; the record itself holds a few hundred.
constexpr qsizetype shown_runs = 10;

QString plan_text(const BackupPlan& plan)
{
    return QStringLiteral("Plan: %1; %2 carpeta(s) a %3")
        .arg(schedule_text(plan))
        .arg(plan.folders_to_backup.size())
        .arg(plan.backup_destination.isEmpty() ? QStringLiteral("(sin destino)")
                                               : QDir::toNativeSeparators(plan.backup_destination));
}

QString run_line(const RunEntry& run)
{
    QString line = QStringLiteral("  %1  %2  %3")
                       .arg(run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            trigger_word(run.trigger), result_word(run.result));
    if (run.result == RunResult::finished)
        line += QStringLiteral("  %1  %2").arg(files_text(run.count), run.folder);
    else if (!run.text.isEmpty())
        line += QStringLiteral("  ") + run.text;
    return line;
}

} // namespace

int print_status()
{
    const DecodedPlan decoded = read_plan_file(config_path());
    if (!decoded.error.isEmpty())
        print_error(QStringLiteral("Error al cargar configuración: ") + decoded.error);
    const BackupPlan& plan = decoded.plan;
    const RunHistory history = read_record();
    const QDateTime now = current_local_time();
    const PlanStatus status = plan_status(plan, history, now);

    print_diagnostic(plan_text(plan));
    if (history.registered.isValid())
        print_diagnostic(QStringLiteral("Programado con el sistema: ") +
                         history.registered.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    if (!status.text.isEmpty())
        print_diagnostic(QStringLiteral("Estado: ") + status.text);
    const QDateTime next = next_due_time(plan, now);
    if (next.isValid())
        print_diagnostic(QStringLiteral("Próxima copia: ") + moment_text(next, now));
    if (history.runs.isEmpty()) {
        print_diagnostic(QStringLiteral("Sin copias registradas."));
    } else {
        print_diagnostic(QStringLiteral("Últimas copias:"));
        for (qsizetype i = qMax<qsizetype>(0, history.runs.size() - shown_runs); i < history.runs.size(); ++i)
            print_diagnostic(run_line(history.runs[i]));
    }
    print_diagnostic(QStringLiteral("Registro: ") + QDir::toNativeSeparators(record_path()));

    const RunEntry* last = nullptr;
    for (qsizetype i = history.runs.size() - 1; i >= 0 && !last; --i)
        if (history.runs[i].result != RunResult::running)
            last = &history.runs[i];
    const bool good = last && last->result == RunResult::finished && !is_overdue(plan, history, now);
    return good ? 0 : 1;
}
