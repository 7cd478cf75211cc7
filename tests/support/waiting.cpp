// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
