#include "schedule/scheduled_run.h"

#include "app/diagnostics.h"
#include "backup/snapshot.h"
#include "settings/plan.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

std::filesystem::path to_path(const QString& text)
{
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString shown_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QDir::toNativeSeparators(QString::fromStdWString(path.native()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

struct Outcome
{
    bool finished = false;
    bool failed = false;
    bool interrupted = false;
    std::uint64_t count = 0;
    QString folder;
    QString error;
};

void copy_plan(const BackupPlan& plan, Outcome& outcome, std::stop_token stop)
{
    std::vector<std::filesystem::path> sources;
    for (const QString& folder : plan.folders_to_backup)
        sources.push_back(to_path(folder));
    run_backup(
        sources, to_path(plan.backup_destination),
        [&outcome](const BackupEvent& event) {
            if (event.kind == BackupEventKind::finished) {
                outcome.finished = true;
                outcome.count = event.count;
                outcome.folder = event.path ? shown_path(*event.path) : QString();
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
int wake_pipe[2] = {-1, -1};

void on_termination(int)
{
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &byte, 1);
}

/// Copies on a worker thread while this thread waits for its end or for a termination signal, which
/// asks the copy to stop (a signal handler may do no more than write to a pipe).
void copy_until_done_or_signalled(const BackupPlan& plan, Outcome& outcome)
{
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) {
        copy_plan(plan, outcome, {});
        return;
    }
    struct sigaction action = {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction previous[3];
    for (int i = 0; i < 3; ++i)
        ::sigaction(termination_signals[i], &action, &previous[i]);

    std::jthread worker([&plan, &outcome](std::stop_token stop) {
        copy_plan(plan, outcome, stop);
        const char byte = 'd';
        [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &byte, 1);
    });
    bool stopping = false;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(wake_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 'd')
            break;
        if (!stopping) {
            stopping = true;
            worker.request_stop();
        }
    }
    worker.join();
    outcome.interrupted = stopping;

    for (int i = 0; i < 3; ++i)
        ::sigaction(termination_signals[i], &previous[i], nullptr);
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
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
    copy_plan(plan, outcome, {});
#else
    copy_until_done_or_signalled(plan, outcome);
#endif
    if (outcome.finished) {
        print_diagnostic(QStringLiteral("Copia de seguridad completada: %1 archivos en %2")
                             .arg(outcome.count)
                             .arg(outcome.folder));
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
