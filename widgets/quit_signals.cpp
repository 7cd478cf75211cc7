// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#ifndef _WIN32
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[0], &byte, 1);
}

} // namespace

void close_on_termination_signals(QWidget* window)
{
    if (signal_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signal_pipe[1], &byte, 1);
        // Closing the window here would delete it under the nested event loop of an open message box
        // or chooser, whose dialog is one of its children. Ending every event loop instead lets each
        // dialog return first; main() then deletes the window, which stops a copy under way.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
}
#else
void close_on_termination_signals(QWidget*) {}
#endif
