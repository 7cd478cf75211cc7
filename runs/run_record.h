// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runs/file_lock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

/// How a run of the plan was started: the copy at once behind the progress window, the plan's own
/// scheduled start, or the catch-up start after a missed due time.
enum class RunTrigger
{
    at_once,
    scheduled,
    catch_up
};

/// How a run stands in the record.
enum class RunResult
{
    running,
    finished,
    failed,
    stopped,
    not_finished
};

/// What a run did on its destination beyond its own snapshot, and the room it needed there.
struct RunSpace
{
    /// How many older snapshots it removed, and the free space that gave back.
    quint64 removed = 0;
    quint64 freed = 0;
    /// What it was to write and the room it kept free beside that; 0 when the space was not looked at.
    quint64 written = 0;
    quint64 margin = 0;
    /// The destination's free space once it was over; -1 when not known.
    qint64 available = -1;
};

/// One run as the record tells it; its times are read back in UTC (toLocalTime() to show them).
struct RunEntry
{
    QString id;
    RunTrigger trigger = RunTrigger::at_once;
    QDateTime started;
    /// Invalid while the run is under way and for a run that never finished.
    QDateTime ended;
    /// The plan's due time that a scheduled or catch-up start served; invalid for a copy at once.
    QDateTime due;
    RunResult result = RunResult::running;
    quint64 count = 0;
    QString folder;
    QString text;
    RunSpace space;
    /// The earliest time of the record's lines written after this run's first line; invalid when none.
    /// A clock that was ahead at the run's start shows here once it is right again.
    QDateTime earliest_later_line;
};

/// What the record holds: the runs in the order they started, and the plan's last registration.
struct RunHistory
{
    QList<RunEntry> runs;
    QDateTime registered;
    QString registered_plan;
    /// Empty, or why the record could not be read ("No se pudo leer el registro de copias ...").
    QString error;
};

/// How far after the clock a time of the record may lie before the clock that wrote it was ahead.
inline constexpr qint64 clock_ahead_seconds = 5 * 60;

/// Whether `when`, a time the record holds, lies more than five minutes after `now`.
bool is_ahead_of(const QDateTime& when, const QDateTime& now);

/// Whether `run` is a run from the future: it started more than five minutes after `now`, or after a line
/// that the record wrote later. Such a run takes no due time and is not the last copy.
bool is_from_future(const RunEntry& run, const QDateTime& now);

/// The local time now, from the program's clock (local_now), as a QDateTime; in the hour that a change
/// of clocks repeats, the one the system clock is in.
QDateTime current_local_time();

/// The folder for the program's own state: $XDG_STATE_HOME/vornbackup (default
/// ~/.local/state/vornbackup) on Linux, ~/Library/Application Support/vornbackup on macOS,
/// %LOCALAPPDATA%\vornbackup on Windows.
QString state_folder();

/// The record of runs, "runs.log" in the state folder; the older half is "runs.log.1".
QString record_path();

/// The record's lock, held while a line is added and while a start decides whether it is due, so two
/// starts at once never both copy.
class RecordLock
{
public:
    /// Creates the state folder when missing and waits for the lock; says on standard error why it
    /// could not be taken.
    RecordLock();
    /// Whether the lock is held (false when the state folder cannot be made, or the lock's path holds
    /// something else than a regular file).
    bool locked() const { return lock_.locked(); }
    /// Why it is not held ("No se pudo bloquear el registro de copias ..."), or nothing.
    const QString& error() const { return error_; }

private:
    FileLock lock_;
    QString error_;
};

/// A run whose start is in the record: its id and its own lock, held until the run ends, so a reader
/// tells a run under way from one that was killed.
struct RunTicket
{
    QString id;
    RunTrigger trigger = RunTrigger::at_once;
    QDateTime started;
    QDateTime due;
    FileLock alive;
};

/// Writes the start line of a new run (the caller holds `lock`). Never throws: a record that cannot be
/// written is said on standard error and the run goes on.
RunTicket record_start(const RecordLock& lock, RunTrigger trigger, const QDateTime& due = {});

/// Writes the end line of the run of `ticket`, with what it did on its destination, and lets its lock go.
void record_end(RunTicket& ticket, RunResult result, quint64 count, const QString& folder,
                const QString& text, const RunSpace& space = {});

/// Writes a line saying that the run of `ticket` removed the older snapshot folder `folder`, for `reason`:
/// "regla" (the keep rule no longer keeps it) or "espacio" (the run needed its room).
void record_removal(const RunTicket& ticket, const QString& folder, const QString& reason);

/// Writes a line saying that the plan `plan_text` was registered with the system's scheduler now.
void record_registration(const QString& plan_text);

/// The runs and registration in the record's text (the older file first); a line cut short by a crash,
/// or any line that cannot be read, is passed over. A start without an end is running while its
/// lock is held, not finished otherwise.
RunHistory parse_record(const QByteArray& text);

/// The largest part of each of the record's two files that is read: its end, in whole lines. The
/// program's own files stay far below it.
inline constexpr qint64 max_record_file_size = 1024 * 1024;

/// Reads the record from the state folder without waiting on it: a file that cannot be read, or a path
/// that holds anything but a regular file, gives the history's error and only the other file's runs.
RunHistory read_record();

/// The record's word for a trigger and for a result, as its lines and --status show them.
QString trigger_word(RunTrigger trigger);
QString result_word(RunResult result);
