/*
 * Copies the saved plan's folders unattended and turns what happened into printed lines and an
 * exit status. The backup's events fill one Outcome, which run_scheduled reads once the copy is
 * over. On Windows the copy runs on the calling thread; elsewhere a worker copies while the
 * calling thread polls for termination signals and passes them on as a stop request. Both threads
 * write to that Outcome, so its results are read only after the worker is joined.
 */
#include "schedule/scheduled_run.h"

#include "app/diagnostics.h"
#include "backup/outcome_text.h"
#include "backup/path_text.h"
#include "backup/snapshot.h"
#include "settings/plan.h"

#include <QString>

#include <cstdint>
#include <stop_token>

#ifndef _WIN32
#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#endif

namespace {

// With all flags false, the copy returned without reporting an end. `interrupted` belongs to the
// watching thread; the copying thread writes the other fields.
struct Outcome
{
    bool finished = false;
    bool failed = false;
    bool interrupted = false;
    std::uint64_t count = 0;
    std::uint64_t changing = 0;
    QString folder;
    QString error;
};

void copy_plan(const BackupPlan& plan, Outcome& outcome, std::stop_token stop)
{
    BackupOptions options;
    for (const QString& folder : plan.folders_to_backup)
        options.sources.push_back(native_path(folder));
    options.destination = native_path(plan.backup_destination);
    run_backup(
        options,
        [&outcome](const BackupEvent& event) {
            // Only the two closing events matter here; progress of other kinds is ignored.
            if (event.kind == BackupEventKind::finished) {
                outcome.finished = true;
                outcome.count = event.count;
                outcome.changing = event.changing;
                outcome.folder = event.path ? display_path(*event.path) : QString();
            } else if (event.kind == BackupEventKind::failed) {
                outcome.failed = true;
                outcome.error =
                    QString::fromUtf8(event.text.data(), static_cast<qsizetype>(event.text.size()));
            }
            return true;
        },
        stop);
}

#ifndef _WIN32
// The type a signal handler may write to; the handler does nothing else, and the loop does the
// real work.
volatile std::sig_atomic_t termination_requested = 0;

void on_termination(int)
{
    termination_requested = 1;
}

/// Copies on a worker thread while this thread watches for a termination signal, which asks the copy to
/// stop. Only this thread takes the signals; its sleep is cut short by one.
void copy_until_done_or_signalled(const BackupPlan& plan, Outcome& outcome)
{
    termination_requested = 0;
    struct sigaction action = {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    const int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction previous[3];
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(termination_signals[i], &action, &previous[i]);
        sigaddset(&blocked, termination_signals[i]);
    }

    // A new thread inherits its creator's mask, so the signals are blocked before the worker
    // starts and restored here afterwards. Otherwise one could land on the worker and leave this
    // thread asleep.
    sigset_t own_mask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &own_mask);
    // Declared before the worker, which refers to it, so that it outlives the thread.
    std::atomic<bool> done = false;
    std::jthread worker([&plan, &outcome, &done](std::stop_token stop) {
        copy_plan(plan, outcome, stop);
        done = true;
    });
    ::pthread_sigmask(SIG_SETMASK, &own_mask, nullptr);

    while (!done) {
        // Asks once, then keeps waiting until the copy has wound down by itself.
        if (termination_requested && !outcome.interrupted) {
            outcome.interrupted = true;
            worker.request_stop();
        }
        // 20 milliseconds: the longest wait after the copy ends, or after a signal that arrives
        // just before the sleep.
        const timespec pause = {0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    // Joined before the old handlers return, so a second signal during the wind-down does not end
    // the process midway.
    worker.join();

    for (int i = 0; i < 3; ++i)
        ::sigaction(termination_signals[i], &previous[i], nullptr);
}
#endif

} // namespace

int run_scheduled()
{
    const DecodedPlan decoded = read_plan_file(config_path());
    if (!decoded.error.isEmpty())
        print_error(QStringLiteral("Error al cargar configuración: ") + decoded.error);
    const BackupPlan& plan = decoded.plan;
    if (plan.folders_to_backup.isEmpty() || plan.backup_destination.isEmpty()) {
        print_error(QStringLiteral("Error: Configuración incompleta para realizar la copia de seguridad."));
        return 1;
    }

    Outcome outcome;
#ifdef _WIN32
    // An empty token never asks for a stop.
    copy_plan(plan, outcome, {});
#else
    copy_until_done_or_signalled(plan, outcome);
#endif
    // Tested before the interruption: a signal that comes too late to stop the copy still answers
    // 0.
    if (outcome.finished) {
        print_diagnostic(QStringLiteral("Copia de seguridad completada: %1 archivos en %2")
                             .arg(outcome.count)
                             .arg(outcome.folder));
        if (outcome.changing != 0)
            print_diagnostic(kept_changing_text(outcome.changing));
        return 0;
    }
    if (outcome.failed) {
        print_error(QStringLiteral("Error: ") + outcome.error);
        return 1;
    }
    if (outcome.interrupted) {
        print_error(
            QStringLiteral("Error: La copia de seguridad se interrumpió por una señal de terminación."));
        return 1;
    }
    print_error(QStringLiteral("Error: La copia de seguridad terminó sin resultado."));
    return 1;
}
