// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QString>

#include <chrono>
#include <thread>

#include <sys/syscall.h>

// Bounded waits on child processes and conditions, and a look at threads through /proc.
// wait_for_line() repeats read_line() with the time that is left, and wait_until_signal_taken()
// hands its checks to poll_until(). The remaining functions stop a child in steps and run the
// events that are queued in this process.
QByteArray read_line(QProcess& child, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!child.canReadLine()) {
        if (deadline.hasExpired())
            return {};
        // A child may end just after writing its last line, so its end counts as failure only when
        // no full line is buffered.
        if (!child.waitForReadyRead(int(deadline.remainingTime())) && child.state() == QProcess::NotRunning &&
            !child.canReadLine())
            return {};
    }
    QByteArray line = child.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    return line;
}

bool wait_for_line(QProcess& child, const QByteArray& line, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        const QByteArray read = read_line(child, int(deadline.remainingTime()));
        if (read.trimmed() == line)
            return true;
        // An empty result can also be a blank line, so the search ends early only when the child
        // is gone and no line is left.
        if (read.isEmpty() && !child.canReadLine() && child.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

bool poll_until(const std::function<bool()>& condition, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

namespace {

// A file of /proc, without its last line end; "?" when it cannot be read (the process is gone).
QByteArray proc_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// The number of the system call a thread sleeps in, "running", or "-1" between two calls: the first
// field of its "syscall" file under `task` ("/proc/PID/task/TID/").
QByteArray system_call(const QString& task)
{
    return proc_file(task + QStringLiteral("syscall")).split(' ').first();
}

} // namespace

bool wait_until_signal_taken(qint64 pid, int signal)
{
    const QString task = QStringLiteral("/proc/%1/task/%1/").arg(pid);
    // The masks start at bit 0 for signal 1: signal 10 is 1 << 9, or 0x200.
    const long long bit = 1LL << (signal - 1);
    const auto taken = [&] {
        int fields = 0;
        for (const QByteArray& line : proc_file(task + QStringLiteral("status")).split('\n')) {
            // SigPnd holds what is pending for the thread, ShdPnd what is pending for the whole
            // process.
            if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
                continue;
            if (line.mid(7).trimmed().toLongLong(nullptr, 16) & bit)
                return false;
            ++fields;
        }
        // Both masks must have been seen. For a process that is gone the text is "?", no line
        // matches, and the signal does not count as taken.
        return fields == 2;
    };
    const auto sleeps_in_read = [&] { return system_call(task) == QByteArray::number(SYS_read); };
    // The signal is checked first, then the sleep, so a read that was already waiting before the
    // signal was taken is not enough.
    return poll_until([&] { return taken() && sleeps_in_read(); });
}

QByteArray where_threads_are(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QByteArray where;
    // A thread may end between this listing and the reads below; its fields then show "?".
    for (const QString& id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks + u'/' + id + u'/';
        QByteArray state = "?";
        for (const QByteArray& line : proc_file(task + QStringLiteral("status")).split('\n'))
            if (line.startsWith("State:"))
                state = line.mid(6).trimmed();
        where += proc_file(task + QStringLiteral("comm")) + " (" + id.toLatin1() + "): " + state + ", in " +
                 proc_file(task + QStringLiteral("wchan")) + ", system call " + system_call(task) + '\n';
    }
    return where.isEmpty() ? QByteArray("no such process\n") : where;
}

void stop_process(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

void deliver_posted_events()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // Outside every event loop, deferred deletions wait for a call that asks for them by their type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
