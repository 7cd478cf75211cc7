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
};

/// What the record holds: the runs in the order they started, and the plan's last registration.
struct RunHistory
{
    QList<RunEntry> runs;
    QDateTime registered;
    QString registered_plan;
};

/// The local time now, from the program's clock (local_now), as a QDateTime.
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
    /// Creates the state folder when missing and waits for the lock.
    RecordLock();
    /// Whether the lock is held (false when the state folder cannot be made).
    bool locked() const { return lock_.locked(); }

private:
    FileLock lock_;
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

/// Writes the end line of the run of `ticket` and lets its lock go.
void record_end(RunTicket& ticket, RunResult result, quint64 count, const QString& folder,
                const QString& text);

/// Writes a line saying that the plan `plan_text` was registered with the system's scheduler now.
void record_registration(const QString& plan_text);

/// The runs and registration in the record's text (the older file first); a line cut short by a crash,
/// or any line that cannot be read, is passed over. A start without an end is running while its
/// lock is held, not finished otherwise.
RunHistory parse_record(const QByteArray& text);

/// Reads the record from the state folder.
RunHistory read_record();

/// The record's word for a trigger and for a result, as its lines and --status show them.
QString trigger_word(RunTrigger trigger);
QString result_word(RunResult result);
