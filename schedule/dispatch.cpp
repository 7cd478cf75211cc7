// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/run_record.h"
#include "schedule/plan_status.h"
#include "schedule/registration.h"
#include "schedule/registration_failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

// Chooses the scheduler for the running system and registers the plan with it. system_name gives
// the names that register_plan compares with, so both must keep the same spelling. register_plan
// finds the program's own path, hands it with the plan to one platform function, and records the
// registration only when that one succeeds. Failures come back as a Registration with a Spanish
// message.
QString system_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

Registration scheduling_failed(const QString& reason)
{
    return {Registration::Outcome::failed, QStringLiteral("No se pudo programar la tarea: ") + reason};
}

Registration registration_failed(const QString& reason)
{
    return {Registration::Outcome::failed, QStringLiteral("No se pudo crear la tarea programada: ") + reason};
}

QString running_program_path()
{
    // Qt answers with forward slashes everywhere; on Windows this turns them into backslashes.
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

Registration register_plan(const BackupPlan& plan, const QString& os_name)
{
    const QString path = running_program_path();
    if (path.isEmpty())
        return scheduling_failed(QStringLiteral("no se encontró la ruta del programa en ejecución"));
    // The answer that stands when none of the names below matches, for example a kernel type given
    // by system_name.
    Registration registration{
        Registration::Outcome::no_scheduler,
        QStringLiteral("No se pudo programar la tarea: el programa no sabe programar tareas en %1")
            .arg(os_name)};
    if (os_name == QStringLiteral("Windows"))
        registration = create_windows_task(plan, path);
    else if (os_name == QStringLiteral("Darwin"))
        registration = create_macos_launchd(plan, path);
    else if (os_name == QStringLiteral("Linux"))
        registration = create_linux_cron(plan, path);
    // From now on the plan's due times count: a time before this one was never the plan's.
    if (registration.outcome == Registration::Outcome::registered)
        record_registration(schedule_text(plan));
    return registration;
}
