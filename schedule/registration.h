// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/plan.h"

#include <QString>

/// How a registration of a plan with the system's scheduler ended. A failure's message is whole (its
/// fixed prefix included), for an error box in the wizard or a line on a command line.
struct Registration
{
    enum class Outcome
    {
        /// The scheduler runs the plan from now on.
        registered,
        /// The system has no scheduler that the program knows; nothing was done, as the message says.
        no_scheduler,
        /// It did not work: "No se pudo programar la tarea: ..." or "No se pudo crear la tarea
        /// programada: ...".
        failed,
        /// The system refused it for lack of rights: the message asks for an administrator.
        needs_rights
    };

    Outcome outcome = Outcome::registered;
    QString message;
};

/// The name of the running operating system: "Windows", "Darwin", "Linux" or another.
QString system_name();

/// The running program's path as the registrations write it (native separators); empty when unknown.
QString running_program_path();

/// Registers the recurring `plan` with the scheduler of `os_name`, to start the running program with
/// --run-scheduled, and records the registration in the record of runs when it worked. Headless: it
/// needs the application object (Qt Core) and nothing more.
Registration register_plan(const BackupPlan& plan, const QString& os_name = system_name());

/// Whether the scheduler of `os_name` holds the recurring `plan` as register_plan leaves it for the
/// running program.
struct RegistrationCheck
{
    enum class State
    {
        /// Linux: the table holds the plan's line; macOS: the agent file holds the plan's agent; Windows:
        /// the task exists.
        registered,
        /// Nothing of the plan's is there (also where the system has no scheduler the program knows,
        /// or its tool is missing).
        not_registered,
        /// The scheduler could not be asked; `reason` says why.
        unknown
    };

    State state = State::not_registered;
    QString reason;
};

/// Asks the scheduler of `os_name` whether it holds `plan` (crontab -l, the agent file, schtasks /query).
RegistrationCheck check_registration(const BackupPlan& plan, const QString& os_name = system_name());

// Each registration below starts `path` --run-scheduled from the plan's scheduler entry.

/// The Task Scheduler tasks "VornBackupTask", that starts `path` --run-scheduled, and
/// "VornBackupCatchUp", that starts it with --if-missed every hour.
Registration create_windows_task(const BackupPlan& plan, const QString& path);

/// The launchd agents com.vornbackup.task, that starts `path` --run-scheduled, and
/// com.vornbackup.catchup, that starts it with --if-missed at load and every hour.
Registration create_macos_launchd(const BackupPlan& plan, const QString& path);

/// The program's two lines in the user's cron table, the plan's and the hourly catch-up, replacing its
/// earlier ones; every other line of the table stays as it was.
Registration create_linux_cron(const BackupPlan& plan, const QString& path);
