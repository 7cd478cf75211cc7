// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>

class QProcess;

// What a test waits for is an event: a line from a child, the end of a child, the events already posted.
// Each wait has a generous deadline and says whether the event came.

/// The next line that `child` writes on its standard output, without its line end; empty when none came
/// within `timeout_ms` or the child ended first.
QByteArray read_line(QProcess& child, int timeout_ms = 60000);

/// Reads `child`'s standard output up to the line `line`; false when the child ended, or `timeout_ms`
/// passed, first.
bool wait_for_line(QProcess& child, const QByteArray& line, int timeout_ms = 60000);

/// Looks at `condition` every millisecond until it holds, for what cannot tell this process when it
/// comes (another process's state, a window on a display); false when `timeout_ms` passed first.
bool poll_until(const std::function<bool()>& condition, int timeout_ms = 60000);

/// Waits until the program `pid` has taken the termination signal `signal` and asked its work to stop
/// (Linux): the program takes the termination signals on its main thread, which sleeps in a read of a
/// pipe that the signal's handler writes to and wakes for nothing else but the work's end; once the signal
/// is no longer pending, that thread sleeps in a read again only after it asked the stop. False when a
/// minute passed first.
bool wait_until_signal_taken(qint64 pid, int signal);

/// Where each thread of the process `pid` is (Linux), for a test that waited for its end in vain: one line
/// per thread with its name, its state (sleeping, or in a disk wait), the kernel function it sleeps in and
/// its system call (a number, "running" or "-1" between two calls).
QByteArray where_threads_are(qint64 pid);

/// Asks `process` to end (SIGTERM), and kills it when it has not ended five seconds later.
void stop_process(QProcess& process);

/// Delivers every event posted so far, deferred deletions included, so that a test can check what
/// something that it did has not brought about.
void deliver_posted_events();
