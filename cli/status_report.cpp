// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/status_report.h"

#include "base/diagnostics.h"
#include "base/outcome_text.h"
#include "base/path_text.h"
#include "engine/catalogue.h"
#include "plan/plan.h"
#include "plan/plan_summary.h"
#include "runs/plan_run.h"
#include "runs/run_record.h"
#include "schedule/due_time.h"
#include "schedule/plan_status.h"
#include "schedule/registration.h"

#include <QCoreApplication>
#include <QDir>

#include <optional>
#include <vector>

namespace {

// Enough for a glance at the recent past; the record itself holds a few hundred.
constexpr qsizetype shown_runs = 10;

// The destination goes in last because each arg call looks for markers in the text built so far: a
// path that itself contains "%1" is never searched again. An incomplete plan gets a line too, with
// "(sin destino)" in place of an empty path.
QString plan_text(const BackupPlan& plan)
{
    return QStringLiteral("Plan: %1; %2 carpeta(s) a %3")
        .arg(schedule_text(plan))
        .arg(plan.folders_to_backup.size())
        .arg(plan.backup_destination.isEmpty() ? QStringLiteral("(sin destino)")
                                               : QDir::toNativeSeparators(plan.backup_destination));
}

// A finished run shows its file count and folder, any other run its recorded text if it has one.
// The caller passes one `now` for the whole list, so every line is judged against the same clock
// reading.
QString run_line(const RunEntry& run, const QDateTime& now)
{
    QString line = QStringLiteral("  %1  %2  %3")
                       .arg(run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            trigger_word(run.trigger), result_word(run.result));
    if (run.result == RunResult::finished)
        line += QStringLiteral("  %1  %2").arg(files_text(run.count), run.folder);
    else if (!run.text.isEmpty())
        line += QStringLiteral("  ") + run.text;
    // A start later than `now` means the clock has been set back since, or was ahead then. The
    // line is kept and marked, so that the odd date is explained.
    if (is_from_future(run, now))
        line += QStringLiteral("  (reloj adelantado)");
    return line;
}

// The record's path is printed in both cases, so an empty list still tells which file was
// consulted.
void print_runs(const RunHistory& history, const QDateTime& now)
{
    if (history.runs.isEmpty()) {
        print_diagnostic(QStringLiteral("Sin copias registradas."));
    } else {
        print_diagnostic(QStringLiteral("Últimas copias:"));
        // Takes the tail of the list in its stored order: with 25 runs it goes from index 15 to
        // 24. With 4 runs the difference is -6, which qMax raises to 0; this relies on qsizetype
        // being signed.
        for (qsizetype i = qMax<qsizetype>(0, history.runs.size() - shown_runs); i < history.runs.size(); ++i)
            print_diagnostic(run_line(history.runs[i], now));
    }
    print_diagnostic(QStringLiteral("Registro: ") + QDir::toNativeSeparators(record_path()));
}

// The snapshot must have a time, since it is dereferenced unchecked; print_destination passes over
// those without one before it calls this.
QString snapshot_time_text(const CataloguedSnapshot& snapshot)
{
    const std::tm& when = *snapshot.time;
    // std::tm counts years from 1900 and months from 0, while QDate takes both as written: tm_year
    // 124 with tm_mon 0 gives January 2024.
    return QDateTime(QDate(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday),
                     QTime(when.tm_hour, when.tm_min, when.tm_sec))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

/// The user's snapshots in the destination, its free space, and what the plan keeps, one line each, read
/// through the destination's catalogue without waiting on its lock.
void print_destination(const BackupPlan& plan)
{
    print_diagnostic(QStringLiteral("Conservar copias: ") + keeping_label(plan.keep));
    if (plan.backup_destination.isEmpty())
        return;
    // Also before the first run has made the destination: it will be on the file system above it.
    const native::DestinationTraits destination =
        native::destination_traits(native_path(plan.backup_destination));
    // Told before the catalogue is opened, so it appears even when the destination cannot be
    // opened.
    if (const QString unkept = unkept_text(unkept_by(destination)); !unkept.isEmpty())
        print_diagnostic(unkept);
    SnapshotCatalogue catalogue;
    // With `false` the catalogue does not create a missing destination: asking for the status must
    // not make folders.
    if (const int error = catalogue.open(native_path(plan.backup_destination), false)) {
        print_diagnostic(QStringLiteral("Copias en el destino: no se pudo abrir el destino: ") +
                         QString::fromStdString(native::error_text(error)));
        return;
    }
    int error = 0;
    const DestinationLock lock = catalogue.try_lock(LockMode::shared, error);
    // Only a lock held by another stops the count. Any other failure to lock, as on a file system
    // without locks, still lets the snapshots be read.
    if (!lock.held() && native::is_busy(error)) {
        print_diagnostic(
            QStringLiteral("Copias en el destino: no se pueden contar ahora, se están eliminando "
                           "copias antiguas"));
    } else {
        // Reading is not passive: it also removes the user's own leftovers of removals cut short
        // and of starts that were killed.
        catalogue.read();
        // These point into the catalogue's own list, which read() clears, so the catalogue must
        // not be read again before the line below is built.
        std::vector<const CataloguedSnapshot*> complete;
        qsizetype unfinished = 0;
        for (const CataloguedSnapshot& snapshot : catalogue.snapshots()) {
            if (!snapshot.own || !snapshot.time)
                continue;
            // A snapshot whose state is unknown enters neither count, so the two numbers may add
            // up to less than the user's snapshots.
            if (snapshot.state == SnapshotState::complete)
                complete.push_back(&snapshot);
            else if (snapshot.state == SnapshotState::unfinished)
                ++unfinished;
        }
        QString line = QStringLiteral("Copias en el destino: %1").arg(complete.size());
        // read() sorts by name in descending order, and the stamp in the name sorts as time does,
        // so front is the newest and back the oldest. With a single snapshot both show the same
        // moment.
        if (!complete.empty())
            line += QStringLiteral(" (la más antigua del %1, la más reciente del %2)")
                        .arg(snapshot_time_text(*complete.back()), snapshot_time_text(*complete.front()));
        if (unfinished != 0)
            line += QStringLiteral("; sin terminar: %1").arg(unfinished);
        print_diagnostic(line);
    }
    native::SpaceInfo space;
    // Needs only the open folder, not the lock, so it is told even when the snapshots could not be
    // counted. A failed query leaves the line out without a word.
    if (native::folder_space(catalogue.folder(), space) == 0)
        print_diagnostic(QStringLiteral("Espacio libre en el destino: %1 de %2")
                             .arg(size_text(space.available), size_text(space.total)));
}

// How the plan's next run copies, and why: the number of files at once and what decides it.
QString threads_line(const BackupPlan& plan)
{
    const ThreadOverride forced = thread_override();
    const CopyThreads threads = copy_threads(backup_options(plan));
    QString line = QStringLiteral("Hilos de copia: %1").arg(threads.threads);
    // A usable override settles the number alone, so the reasons below do not apply and the line
    // ends here.
    if (forced.threads)
        return line + QStringLiteral(" (VORNBACKUP_THREADS)");
    line += threads.network ? QStringLiteral(" (un destino en red: 8 archivos a la vez)")
                            : QStringLiteral(" (los núcleos del procesador, 8 como mucho)");
    if (threads.large_files_one_at_a_time)
        line += QStringLiteral("; los archivos de más de 8 MiB, de uno en uno (un origen está en un disco "
                               "giratorio)");
    // Reached only when the variable gave no usable number: it is quoted back, so that a mistyped
    // value is not taken for one in force.
    if (forced.set)
        line += QStringLiteral("; VORNBACKUP_THREADS=\"%1\" no vale (de 1 a 8) y no se tiene en cuenta")
                    .arg(forced.text);
    return line;
}

// The same test as in the scheduled run, which refuses an incomplete plan. The two must change
// together, or the status would approve a plan that the run rejects.
bool is_complete(const BackupPlan& plan)
{
    return !plan.folders_to_backup.isEmpty() && !plan.backup_destination.isEmpty();
}

/// What stands in the way of the next copy, or of trusting the last one, from the saved plan's runs;
/// empty when the last run finished and nothing is overdue.
QString run_trouble(const BackupPlan& plan, const RunHistory& history, const QDateTime& now)
{
    // The checks go from what undermines the others to the mildest, and the first to hold is the
    // answer. An unreadable record comes first because the later ones all draw on its runs.
    if (!history.error.isEmpty())
        return history.error;
    if (const RunEntry* ahead = run_from_future(history, now))
        return clock_ahead_text(*ahead, now);
    const RunEntry* last = last_ended_run(history, now);
    if (!last)
        return QStringLiteral("Aún no se ha hecho ninguna copia.");
    if (const QString trouble = ended_run_trouble(*last, now); !trouble.isEmpty())
        return trouble;
    // Comes last, so an overdue plan whose last run also failed reports the failure.
    if (is_overdue(plan, history, now))
        return plan_status(plan, history, now).text;
    return {};
}

} // namespace

int print_status(int& argc, char** argv)
{
    // The program's own path finds its line in the scheduler's entries.
    QCoreApplication application(argc, argv);
    const DecodedPlan decoded = read_plan_file(config_path());
    const RunHistory history = read_record();
    const QDateTime now = current_local_time();
    // No error and no setting taken from the file means nothing was saved, which is told apart
    // from a file that failed to load. Either way the recorded runs are still shown and the answer
    // is 1.
    if (decoded.error.isEmpty() && decoded.taken.count() == 0) {
        print_diagnostic(QStringLiteral("No hay ningún plan guardado."));
        print_runs(history, now);
        return 1;
    }
    if (!decoded.error.isEmpty()) {
        print_diagnostic(QStringLiteral("Error al cargar configuración: ") + decoded.error);
        print_runs(history, now);
        return 1;
    }

    const BackupPlan& plan = decoded.plan;
    const bool recurring = is_recurring(plan);
    // Stays empty for a plan that does not recur, so neither registration reason below can apply
    // to it and `registered` is false.
    std::optional<RegistrationCheck> check;
    if (recurring)
        check = check_registration(plan);
    const bool registered = check && check->state == RegistrationCheck::State::registered;
    // Holds the first trouble found, and being empty is what makes the exit status 0. The runs are
    // judged only once the plan is complete and its registration, if it needs one, is confirmed.
    QString reason;
    if (!is_complete(plan))
        reason = QStringLiteral("Configuración incompleta para realizar la copia de seguridad.");
    else if (check && check->state == RegistrationCheck::State::not_registered)
        reason =
            QStringLiteral("El plan no está programado en el sistema: ábrelo en el asistente y confírmalo.");
    else if (check && check->state == RegistrationCheck::State::unknown)
        reason =
            QStringLiteral("No se pudo saber si el plan está programado en el sistema: ") + check->reason;
    else
        reason = run_trouble(plan, history, now);

    // Goes out before every other line, so that a caller who reads only the first line gets the
    // cause of a 1.
    if (!reason.isEmpty())
        print_diagnostic(reason);
    print_diagnostic(plan_text(plan));
    if (is_complete(plan))
        print_diagnostic(threads_line(plan));
    if (registered && history.registered.isValid())
        print_diagnostic(QStringLiteral("Programado con el sistema: ") +
                         history.registered.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // A plan the system does not run has no next copy to tell of.
    if (!recurring || registered) {
        const PlanStatus status = plan_status(plan, history, now);
        if (!status.text.isEmpty())
            print_diagnostic(QStringLiteral("Estado: ") + status.text);
    }
    // `registered` implies a recurring plan, so there is a schedule to work the next time out
    // from.
    if (registered && is_complete(plan))
        print_diagnostic(QStringLiteral("Próxima copia: ") + moment_text(next_due_time(plan, now), now));
    print_destination(plan);
    print_runs(history, now);
    // Only `reason` counts here: a destination that cannot be opened or is busy is printed above
    // but does not change the exit status.
    return reason.isEmpty() ? 0 : 1;
}
