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

QByteArray read_line(QProcess& child, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!child.canReadLine()) {
        if (deadline.hasExpired())
            return {};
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
        if (read.isEmpty() && !child.canReadLine() && child.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

bool poll_until(const std::function<bool()>& condition, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool wait_until_signal_taken(qint64 pid, int signal)
{
    const QString task = QStringLiteral("/proc/%1/task/%1/").arg(pid);
    const long long bit = 1LL << (signal - 1);
    const auto taken = [&] {
        QFile status(task + QStringLiteral("status"));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        int fields = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("SigPnd:") && !line.startsWith("ShdPnd:"))
                continue;
            if (line.mid(7).trimmed().toLongLong(nullptr, 16) & bit)
                return false;
            ++fields;
        }
        return fields == 2;
    };
    // The system call a sleeping thread is in comes first in its "syscall" file ("running" otherwise).
    const auto sleeps_in_read = [&] {
        QFile call(task + QStringLiteral("syscall"));
        return call.open(QIODevice::ReadOnly) &&
               call.readAll().split(' ').first().trimmed() == QByteArray::number(SYS_read);
    };
    return poll_until([&] { return taken() && sleeps_in_read(); });
}

QByteArray where_threads_are(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
    };
    QByteArray where;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = tasks + u'/' + task + u'/';
        QByteArray state = "?";
        for (const QByteArray& line : read(folder + QStringLiteral("status")).split('\n'))
            if (line.startsWith("State:"))
                state = line.mid(6).trimmed();
        where += read(folder + QStringLiteral("comm")) + " (" + task.toLatin1() + "): " + state + ", in " +
                 read(folder + QStringLiteral("wchan")) + ", system call " +
                 read(folder + QStringLiteral("syscall")).split(' ').first() + '\n';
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
