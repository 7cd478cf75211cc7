// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/signal_watch.h"

#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

#ifdef _WIN32

void run_until_done_or_signalled(const std::function<void(std::stop_token)>& work)
{
    work(std::stop_token());
}

#else

namespace {

// The watching thread sleeps in a read of a pipe: the worker writes `done` into it as it returns, the first
// termination signal `stop` (a handler may only write, never ask a stop itself).
constexpr char done = 'd';
constexpr char stop = 's';

std::atomic<int> wake_up{-1};
std::atomic<bool> stop_written{false};

void on_termination(int)
{
    const int saved = errno;
    const int pipe_end = wake_up.load();
    if (pipe_end >= 0 && !stop_written.exchange(true)) {
        [[maybe_unused]] const ssize_t written = ::write(pipe_end, &stop, 1);
    }
    errno = saved;
}

} // namespace

void run_until_done_or_signalled(const std::function<void(std::stop_token)>& work)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        // Nothing to sleep on: the work goes on here, and a signal ends the program as it would anyway.
        work(std::stop_token());
        return;
    }
    for (const int end : ends)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    // Neither side may ever wait on the other: a byte that does not fit tells nothing new.
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    stop_written = false;
    wake_up = ends[1];

    struct sigaction action = {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    const int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction previous[3];
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(termination_signals[i], &action, &previous[i]);
        sigaddset(&blocked, termination_signals[i]);
    }
    // The worker and the threads it starts keep the signals blocked, so that this thread takes them.
    sigset_t own_mask;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &own_mask);
    std::jthread worker([&work, end = ends[1]](std::stop_token token) {
        work(token);
        [[maybe_unused]] const ssize_t written = ::write(end, &done, 1);
    });
    ::pthread_sigmask(SIG_SETMASK, &own_mask, nullptr);

    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(ends[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // A pipe that cannot be read any more leaves only the worker's end to wait for, in the join.
        if (got <= 0 || byte == done)
            break;
        worker.request_stop();
    }
    worker.join();

    for (int i = 0; i < 3; ++i)
        ::sigaction(termination_signals[i], &previous[i], nullptr);
    wake_up = -1;
    ::close(ends[0]);
    ::close(ends[1]);
}

#endif
