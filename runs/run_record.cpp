// SPDX-License-Identifier: GPL-3.0-or-later
#include "runs/run_record.h"

#include "base/diagnostics.h"
#include "engine/clock.h"
#include "runs/state_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <utility>

#ifdef _WIN32
#include <QSaveFile>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Each file holds a few hundred runs (a run takes two lines, about 400 bytes); the older file is kept
// beside it, so the record never holds more than twice this.
constexpr qint64 rotate_at = 128 * 1024;

// The second field of a line. These words are the format on disk: parse_record() compares them as
// they stand, so a changed word makes it pass over lines already written. Removal lines are not
// read back as runs, but their times still count.
const QString start_kind = QStringLiteral("inicio");
const QString end_kind = QStringLiteral("fin");
const QString registration_kind = QStringLiteral("registro");
const QString removal_kind = QStringLiteral("eliminada");

// Local time with its offset, as in 2024-03-10T08:00:00+01:00. Without the conversion to a fixed
// offset, Qt writes a local time with no offset at all, and parse_time() would refuse it. An
// invalid time gives an empty text.
QString time_text(const QDateTime& when)
{
    if (!when.isValid())
        return {};
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

/// Days from 1970-01-01 to the civil date y-m-d (the proleptic Gregorian calendar).
qint64 days_from_civil(qint64 y, unsigned m, unsigned d)
{
    // January and February count as the end of the year before, which puts the leap day last and
    // keeps the month lengths regular.
    y -= m <= 2;
    // Rounds down for negative years too, where plain division would round towards zero and leave
    // yoe negative.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: April is month 1 here and gives (153 + 2) / 5 = 31, the length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

/// Reads the record's own form, YYYY-MM-DDTHH:MM:SS then Z or +HH:MM; a start with nothing due reads
/// every line of the record, so this stays clear of the general date parser.
QDateTime parse_time(QStringView text)
{
    // Reads exactly `digits` digits from `at`; a text that ends too soon or another character
    // gives false, with `out` half read.
    const auto number = [&text](qsizetype at, qsizetype digits, int& out) {
        out = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            if (i >= text.size() || !text[i].isDigit())
                return false;
            out = out * 10 + text[i].digitValue();
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    // The order matters: the length comes first because the separators are indexed directly, and
    // each number() comes before the range check on its value, which would otherwise read an unset
    // variable. A leap second, 60, is let through and counts as the first second of the next
    // minute.
    if (text.size() < 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':' || !number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) ||
        !number(11, 2, hour) || !number(14, 2, minute) || !number(17, 2, second) || month < 1 || month > 12 ||
        day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return {};
    qint64 offset = 0;
    if (text.size() == 20 && text[19] == u'Z') {
        offset = 0;
    } else {
        int offset_hours, offset_minutes;
        if (text.size() != 25 || (text[19] != u'+' && text[19] != u'-') || text[22] != u':' ||
            !number(20, 2, offset_hours) || !number(23, 2, offset_minutes))
            return {};
        // The offset is what local time runs ahead of UTC, so it is subtracted below:
        // 08:00:00+01:00 gives 3600 and becomes 07:00:00 UTC.
        offset = (offset_hours * 3600 + offset_minutes * 60) * (text[19] == u'-' ? -1 : 1);
    }
    const qint64 seconds = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 +
                           minute * 60 + second - offset;
    // In UTC: each conversion to local time asks the system for its zone again, which a record of
    // a few hundred runs would pay a thousand times over.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

/// A value that holds no tab or line break, so a line stays one line of fields.
QString escaped(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        // The backslash must be escaped as well, or a folder such as C:\temp would come back with
        // a tab in place of \t.
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Undoes escaped() from left to right, taking each backslash together with the character after it,
// so \\t gives a backslash and a t, not a tab. A lone backslash at the end is kept, and an unknown
// pair gives its second character.
QString unescaped(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        out += next == u't' ? QChar(u'\t') : next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

// Writers and readers must build the same path from an id: record_start() locks it, parse_record()
// probes it, and record_end() or read_record() removes it.
QString run_lock_path(const QString& id)
{
    return state_folder() + QStringLiteral("/run-") + id + QStringLiteral(".lock");
}

// The value is kept raw and line_bytes() escapes it. The key is written as it is, so it must hold
// no tab, line break or equals sign.
struct Field
{
    QString key;
    QString value;
};

// Builds time, kind and key=value pairs parted by tabs, then a line break. That final break marks
// the line as whole: parse_record() drops whatever follows the last one.
QByteArray line_bytes(const QDateTime& when, const QString& kind, const QList<Field>& fields)
{
    QString line = time_text(when) + u'\t' + kind;
    for (const Field& field : fields)
        line += u'\t' + field.key + u'=' + escaped(field.value);
    return line.toUtf8() + '\n';
}

/// Adds one line to the record with a single write on a file opened for appending, then flushes it
/// to the disk; the caller holds the record's lock, so a rotation never loses another writer's line.
void append_line(const QByteArray& line)
{
    const QString path = record_path();
    const QFileInfo current(path);
    // Rotation comes before the write, so the new line opens the fresh file: at 131000 bytes, a
    // line of 400 would pass the 131072 allowed. The older file is removed first because
    // QFile::rename() does not replace an existing one.
    if (current.isFile() && current.size() + line.size() > rotate_at) {
        const QString older = path + QStringLiteral(".1");
        QFile::remove(older);
        QFile::rename(path, older);
    }
#ifdef _WIN32
    QFile file(path);
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        print_error(QStringLiteral("No se pudo escribir el registro de copias %1: no es un archivo normal")
                        .arg(QDir::toNativeSeparators(path)));
        return;
    }
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered) || file.write(line) != line.size())
        print_error(QStringLiteral("No se pudo escribir el registro de copias %1: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
#else
    QString reason;
    // Opened for reading too, since the last byte is looked at before the write.
    const int fd = open_state_file(path, O_RDWR | O_CREAT | O_APPEND, reason);
    // Stays -1 when the file could not be opened, so the check at the end reports the reason that
    // open_state_file() gave.
    ssize_t written = -1;
    QByteArray bytes = line;
    if (fd >= 0) {
        // A line that a crash cut short gets its line break first, so it never swallows this one.
        struct stat file = {};
        char last = '\n';
        if (::fstat(fd, &file) == 0 && file.st_size > 0 && ::pread(fd, &last, 1, file.st_size - 1) == 1 &&
            last != '\n')
            bytes.prepend('\n');
        do
            written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        while (written < 0 && errno == EINTR);
        // A line that did not reach the disk is treated as not written, so a failed flush ends in
        // the same message as a failed write.
        if (written == bytes.size() && ::fdatasync(fd) != 0)
            written = -1;
        if (written != bytes.size())
            reason = QString::fromLocal8Bit(std::strerror(errno));
        // A failure to close is told only when all went well until then; otherwise it would cover
        // the first reason.
        if (::close(fd) != 0 && written == bytes.size()) {
            written = -1;
            reason = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    if (written != bytes.size())
        print_error(QStringLiteral("No se pudo escribir el registro de copias %1: %2").arg(path, reason));
#endif
}

// Goes through trigger_word(), so each word stands in one place. An unknown word still returns a
// trigger, so the caller must look at `ok`.
RunTrigger parse_trigger(const QString& word, bool* ok)
{
    *ok = true;
    for (const RunTrigger trigger : {RunTrigger::at_once, RunTrigger::scheduled, RunTrigger::catch_up})
        if (trigger_word(trigger) == word)
            return trigger;
    *ok = false;
    return RunTrigger::at_once;
}

// Takes only the three results a run can end with. The words for running and not finished are
// refused, because those states are worked out from a missing end line and the run's lock.
RunResult parse_result(const QString& word, bool* ok)
{
    *ok = true;
    for (const RunResult result : {RunResult::finished, RunResult::failed, RunResult::stopped})
        if (result_word(result) == word)
            return result;
    *ok = false;
    return RunResult::not_finished;
}

} // namespace

QDateTime current_local_time()
{
    const std::tm now = local_now();
    const QDateTime fields(QDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday),
                           QTime(now.tm_hour, now.tm_min, now.tm_sec));
    // The fields alone cannot tell the two passes of the hour that a change of clocks repeats; the
    // system's summer-time flag can, where it matches the fields.
    if (now.tm_isdst >= 0) {
        // mktime() rewrites its argument, hence the copy. With the flag, 02:30 in a repeated hour
        // gives one of two instants an hour apart. The result counts only when it turns back into
        // the same date and time; otherwise the plain fields stand.
        std::tm copy = now;
        const std::time_t instant = std::mktime(&copy);
        const QDateTime exact = QDateTime::fromSecsSinceEpoch(instant);
        if (instant != std::time_t(-1) && exact.date() == fields.date() && exact.time() == fields.time())
            return exact;
    }
    return fields;
}

// Exactly 300 seconds ahead is still accepted and 301 is not. An invalid time is never ahead.
bool is_ahead_of(const QDateTime& when, const QDateTime& now)
{
    return when.isValid() && now.secsTo(when) > clock_ahead_seconds;
}

bool is_from_future(const RunEntry& run, const QDateTime& now)
{
    // The second test still works once `now` has caught up: a run started at 12:00 with a later
    // line from 11:00 is from the future even when it is read at 13:00.
    return is_ahead_of(run.started, now) ||
           (run.earliest_later_line.isValid() && is_ahead_of(run.started, run.earliest_later_line));
}

// Only names the folder; RecordLock is what creates it. The environment is read at each call, so
// changing it while a run is under way would part the run from its record and its lock file.
QString state_folder()
{
#if defined(Q_OS_WIN)
    QString base = QString::fromLocal8Bit(qgetenv("LOCALAPPDATA"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return base + QStringLiteral("/vornbackup");
#elif defined(Q_OS_MACOS)
    return QDir::homePath() + QStringLiteral("/Library/Application Support/vornbackup");
#else
    // Only an absolute path counts, as the base directory rules say.
    const QString base = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        return base + QStringLiteral("/vornbackup");
    return QDir::homePath() + QStringLiteral("/.local/state/vornbackup");
#endif
}

QString record_path()
{
    return state_folder() + QStringLiteral("/runs.log");
}

// Waits as long as another holder has the lock. It belongs to the open file and not to the
// process, so code that already holds a RecordLock must not make a second one: it would wait for
// itself. On failure the object still exists, and callers must ask locked() before they write.
RecordLock::RecordLock()
{
    const QString folder = state_folder();
    if (!QDir().mkpath(folder)) {
        error_ = QStringLiteral("No se pudo crear la carpeta del registro de copias: ") +
                 QDir::toNativeSeparators(folder);
        print_error(error_);
        return;
    }
    const QString path = folder + QStringLiteral("/lock");
    // A file of its own and not runs.log, because rotation renames runs.log and a lock on it would
    // go along to the older file.
    lock_ = FileLock(path, true);
    if (!lock_.locked()) {
        error_ = QStringLiteral("No se pudo bloquear el registro de copias %1: %2")
                     .arg(QDir::toNativeSeparators(path), lock_.error());
        print_error(error_);
    }
}

RunTicket record_start(const RecordLock& lock, RunTrigger trigger, const QDateTime& due)
{
    RunTicket ticket;
    ticket.trigger = trigger;
    ticket.started = current_local_time();
    ticket.due = due;
    // Parts two runs that start within the same millisecond in one process; the time and the
    // process id part the rest. An id looks like 1700000000000-4321-1.
    static std::atomic<int> runs_in_this_process = 0;
    ticket.id = QStringLiteral("%1-%2-%3")
                    .arg(QDateTime::currentMSecsSinceEpoch())
                    .arg(QCoreApplication::applicationPid())
                    .arg(++runs_in_this_process);
    // Without the record's lock the run goes on with a full id and start time but no start line
    // and no lock of its own.
    if (!lock.locked())
        return ticket;
    // The run's own lock comes first: a reader that sees the start line finds it held.
    ticket.alive = FileLock(run_lock_path(ticket.id), false);
    QList<Field> fields = {{QStringLiteral("id"), ticket.id},
                           {QStringLiteral("modo"), trigger_word(trigger)}};
    // A missing field reads back as an invalid time, which is how a run without a due time is
    // told.
    if (due.isValid())
        fields.append({QStringLiteral("previsto"), time_text(due)});
    append_line(line_bytes(ticket.started, start_kind, fields));
    return ticket;
}

void record_end(RunTicket& ticket, RunResult result, quint64 count, const QString& folder,
                const QString& text, const RunSpace& space)
{
    {
        // The inner block frees the record's lock before the run's own lock file is dealt with.
        const RecordLock lock;
        if (lock.locked()) {
            // The end line repeats the mode, start and due time, so it tells the whole run alone
            // when the start line was never written or has been rotated out.
            QList<Field> fields = {{QStringLiteral("id"), ticket.id},
                                   {QStringLiteral("modo"), trigger_word(ticket.trigger)},
                                   {QStringLiteral("inicio"), time_text(ticket.started)}};
            if (ticket.due.isValid())
                fields.append({QStringLiteral("previsto"), time_text(ticket.due)});
            fields.append({{QStringLiteral("resultado"), result_word(result)},
                           {QStringLiteral("archivos"), QString::number(count)},
                           {QStringLiteral("carpeta"), folder},
                           {QStringLiteral("texto"), text}});
            // Only a run that looked at the space says so: older lines and readers stay as they were.
            if (space.removed != 0)
                fields.append({{QStringLiteral("eliminadas"), QString::number(space.removed)},
                               {QStringLiteral("liberado"), QString::number(space.freed)}});
            if (space.written != 0 || space.margin != 0)
                fields.append({{QStringLiteral("escrito"), QString::number(space.written)},
                               {QStringLiteral("reserva"), QString::number(space.margin)}});
            // 0 is a real value, a full disk, so only a negative one leaves the field out; the
            // reader turns a missing field back into -1.
            if (space.available >= 0)
                fields.append({QStringLiteral("libre"), QString::number(space.available)});
            append_line(line_bytes(current_local_time(), end_kind, fields));
        }
    }
    // Comes after the end line. In the other order, a reader could find a start with no end and no
    // lock held, and take a finished run for a killed one. A ticket that never got its lock has
    // nothing to clear.
    if (ticket.alive.locked()) {
        QFile::remove(run_lock_path(ticket.id));
        ticket.alive.release();
    }
}

// Takes the record's lock itself, so the caller must not be holding it. The line has no mode,
// which keeps parse_record() from reading it as a run.
void record_removal(const RunTicket& ticket, const QString& folder, const QString& reason)
{
    const RecordLock lock;
    if (lock.locked())
        append_line(line_bytes(current_local_time(), removal_kind,
                               {{QStringLiteral("id"), ticket.id},
                                {QStringLiteral("carpeta"), folder},
                                {QStringLiteral("motivo"), reason}}));
}

// Each registration adds a line and the last one in the record counts. Takes the record's lock
// itself, like record_removal().
void record_registration(const QString& plan_text)
{
    const RecordLock lock;
    if (lock.locked())
        append_line(
            line_bytes(current_local_time(), registration_kind, {{QStringLiteral("plan"), plan_text}}));
}

// Works in three passes: the lines in order build the runs, a walk from the end finds the earliest
// time after each line, and the runs left without an end are checked against their lock files. The
// last pass looks at the disk, so the same text can give another answer later.
RunHistory parse_record(const QByteArray& text)
{
    RunHistory history;
    // From a run's id to its position in history.runs; a position stays right when the list grows
    // and moves its entries.
    QHash<QString, qsizetype> index;
    QList<QByteArray> lines = text.split('\n');
    // The piece after the last line break is empty, or a line a crash cut short.
    lines.removeLast();
    // Each readable line's time, in the record's order, and the line that each run first appeared on.
    QList<qint64> line_times;
    // Runs parallel to history.runs, so each append to one needs an append to the other.
    QList<qsizetype> first_line;
    for (const QByteArray& bytes : std::as_const(lines)) {
        const QStringList parts = QString::fromUtf8(bytes).split(u'\t');
        if (parts.size() < 2)
            continue;
        const QDateTime when = parse_time(parts[0]);
        if (!when.isValid())
            continue;
        // Taken before the kind is looked at, so registrations, removals and unknown lines with a
        // readable time also help to show a clock that was ahead.
        line_times.append(when.toSecsSinceEpoch());
        QHash<QString, QString> fields;
        for (qsizetype i = 2; i < parts.size(); ++i) {
            const qsizetype equals = parts[i].indexOf(u'=');
            // Splits at the first equals sign, so a folder name may hold more of them. A part
            // without a key is ignored.
            if (equals > 0)
                fields.insert(parts[i].left(equals), unescaped(QStringView(parts[i]).mid(equals + 1)));
        }
        const QString& kind = parts[1];
        if (kind == registration_kind) {
            history.registered = when;
            history.registered_plan = fields.value(QStringLiteral("plan"));
            continue;
        }
        bool ok = false;
        const RunTrigger trigger = parse_trigger(fields.value(QStringLiteral("modo")), &ok);
        const QString id = fields.value(QStringLiteral("id"));
        // A run needs a known mode and an id; other kinds of line stop here.
        if (!ok || id.isEmpty() || (kind != start_kind && kind != end_kind))
            continue;
        RunEntry entry;
        entry.id = id;
        entry.trigger = trigger;
        entry.due = parse_time(fields.value(QStringLiteral("previsto")));
        if (kind == start_kind) {
            entry.started = when;
        } else {
            entry.result = parse_result(fields.value(QStringLiteral("resultado")), &ok);
            entry.started = parse_time(fields.value(QStringLiteral("inicio")));
            // An end line with an unknown result or an unreadable start is passed over whole, and
            // its run stays as the start line left it.
            if (!ok || !entry.started.isValid())
                continue;
            entry.ended = when;
            entry.count = fields.value(QStringLiteral("archivos")).toULongLong();
            entry.folder = fields.value(QStringLiteral("carpeta"));
            entry.text = fields.value(QStringLiteral("texto"));
            entry.space.removed = fields.value(QStringLiteral("eliminadas")).toULongLong();
            entry.space.freed = fields.value(QStringLiteral("liberado")).toULongLong();
            entry.space.written = fields.value(QStringLiteral("escrito")).toULongLong();
            entry.space.margin = fields.value(QStringLiteral("reserva")).toULongLong();
            // Tells a missing or unreadable number, which also converts to 0, from a destination
            // with no space left.
            bool known = false;
            const qint64 available = fields.value(QStringLiteral("libre")).toLongLong(&known);
            entry.space.available = known && available >= 0 ? available : -1;
        }
        const auto known = index.constFind(id);
        // The first line with an id sets the run's place in the list. That may be an end line,
        // when the start is gone.
        if (known == index.constEnd()) {
            index.insert(id, history.runs.size());
            history.runs.append(entry);
            first_line.append(line_times.size() - 1);
        } else if (kind == end_kind) {
            // The end line replaces the whole entry, but first_line still points at the start. A
            // second start with a known id changes nothing.
            history.runs[*known] = entry;
        }
    }
    // From the last line back, the earliest time written after each line.
    QList<qint64> earliest_after(line_times.size(), std::numeric_limits<qint64>::max());
    // Times 100, 90, 120 give 90 for the first line, 120 for the second and the maximum, meaning
    // none, for the last. With fewer than two lines the loop does not run.
    for (qsizetype i = line_times.size() - 2; i >= 0; --i)
        earliest_after[i] = std::min(earliest_after[i + 1], line_times[i + 1]);
    for (qsizetype i = 0; i < history.runs.size(); ++i)
        if (const qint64 earliest = earliest_after[first_line[i]];
            earliest != std::numeric_limits<qint64>::max())
            history.runs[i].earliest_later_line = QDateTime::fromSecsSinceEpoch(earliest, Qt::UTC);
    // Entries built from an end line already have a result, so only a start without an end is
    // probed. A missing lock file counts as not held.
    for (RunEntry& entry : history.runs)
        if (entry.result == RunResult::running && !is_file_locked(run_lock_path(entry.id)))
            entry.result = RunResult::not_finished;
    return history;
}

RunHistory read_record()
{
    QByteArray text;
    QString error;
    // The older file comes first, which keeps the runs in order and lets an end line in the newer
    // file find its start in the older one.
    for (const QString& path : {record_path() + QStringLiteral(".1"), record_path()}) {
        QByteArray part;
        // The first reason is kept when both files fail, and one failure does not stop the other
        // file from being read.
        if (const QString reason = read_state_file(path, max_record_file_size, part);
            !reason.isEmpty() && error.isEmpty())
            error = QStringLiteral("No se pudo leer el registro de copias %1: %2")
                        .arg(QDir::toNativeSeparators(path), reason);
        // After the cut below, a text without a single line break becomes empty, as lastIndexOf()
        // gives -1 and the new length is 0.
        text += part;
        // A torn last line of the older file must not swallow the first line of the newer one.
        text.truncate(text.lastIndexOf('\n') + 1);
    }
    // Must come before the lock files are removed, since parsing is what decides which runs are
    // over.
    RunHistory history = parse_record(text);
    history.error = error;
    // A killed run leaves its lock file behind; nobody holds it any more, so it can go.
    for (const RunEntry& entry : std::as_const(history.runs))
        if (entry.result == RunResult::not_finished)
            QFile::remove(run_lock_path(entry.id));
    return history;
}

// These words are stored in the record and parse_trigger() matches against them, so changing one
// makes the lines that carry it unreadable. The empty text is for a value outside the enum, and
// parse_record() would pass over a line written with it.
QString trigger_word(RunTrigger trigger)
{
    switch (trigger) {
    case RunTrigger::at_once:
        return QStringLiteral("al-momento");
    case RunTrigger::scheduled:
        return QStringLiteral("programada");
    case RunTrigger::catch_up:
        return QStringLiteral("recuperada");
    }
    return {};
}

// The words for finished, failed and stopped are read back by parse_result(), so they are bound to
// the record's existing lines; the other two are not accepted from an end line.
QString result_word(RunResult result)
{
    switch (result) {
    case RunResult::running:
        return QStringLiteral("en-curso");
    case RunResult::finished:
        return QStringLiteral("completada");
    case RunResult::failed:
        return QStringLiteral("fallida");
    case RunResult::stopped:
        return QStringLiteral("detenida");
    case RunResult::not_finished:
        return QStringLiteral("sin-terminar");
    }
    return {};
}
