// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runs/run_record.h"

#include <QDateTime>
#include <QString>

struct BackupPlan;

/// How the saved plan is doing, in one short line for the main window.
struct PlanStatus
{
    /// Empty when there is nothing to say (no recurring plan, or one never registered nor run).
    QString text;
    /// Whether something is wrong: the last run failed, stopped or never finished, or the plan is overdue.
    bool trouble = false;
    /// Whether the last run that ended finished, and no due time has gone by without a run since.
    bool healthy = false;
};

/// `at` as the user reads it from `now`: "hoy a las 03:00", "ayer a las 03:00", "mañana a las
/// 03:00" or "el 18/12 a las 03:00" (with the year when it is another one).
QString moment_text(const QDateTime& at, const QDateTime& now);

/// When the plan runs, in words: "diaria a las 03:00", "semanal, los viernes a las 03:00" or "una sola
/// vez".
QString schedule_text(const BackupPlan& plan);

/// A count of files with a dot between thousands: "1 archivo", "20.000 archivos".
QString files_text(quint64 count);

/// Whether the plan's last due time went by, more than the catch-up needs, without a run started since.
bool is_overdue(const BackupPlan& plan, const RunHistory& history, const QDateTime& now);

/// The latest run of `history` that ended (finished, failed, stopped or never finished), runs from the
/// future left out; none when there is no such run.
const RunEntry* last_ended_run(const RunHistory& history, const QDateTime& now);

/// The newest run of the record when it is a run from the future, the clock having been ahead at that
/// copy; none otherwise (a later run puts it behind).
const RunEntry* run_from_future(const RunHistory& history, const QDateTime& now);

/// What to say of such a run: "La última copia se hizo con el reloj adelantado (fechada el 01/01/2099 a
/// las 03:00)".
QString clock_ahead_text(const RunEntry& run, const QDateTime& now);

/// What went wrong with a run that ended without finishing: "La última copia falló: ...", "... se
/// detuvo sin terminar (...)" or "... no terminó (...)"; empty for a finished run.
QString ended_run_trouble(const RunEntry& run, const QDateTime& now);

/// The plan's status line from the record, at `now`.
PlanStatus plan_status(const BackupPlan& plan, const RunHistory& history, const QDateTime& now);
