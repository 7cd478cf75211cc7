// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QProcess>

#include <chrono>
#include <thread>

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
