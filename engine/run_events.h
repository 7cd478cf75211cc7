// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/failure.h"
#include "engine/snapshot.h"

#include <optional>
#include <stop_token>

/// The events of one run on their way to its receiver, and how the run stands: under way, stopped (asked
/// to, or nobody listens any more), failed (its first failure kept) or finished. Used on the run's own
/// thread; the threads that copy watch halt_token().
class RunEvents
{
public:
    RunEvents(const BackupSink& sink, std::stop_token stop);
    RunEvents(const RunEvents&) = delete;
    RunEvents& operator=(const RunEvents&) = delete;

    /// Sends the event unless the run ended; false once it has.
    bool send(const BackupEvent& event);
    /// Sends the finished event, after which the run has ended; false when it was not sent.
    bool finish(const BackupEvent& finished);
    /// The run fails with `failure`, unless it failed or finished before; nothing is sent after it but
    /// the failed event, at the end (send_failed).
    void fail(Failure failure);
    /// A copy gave up at the halt: the run was stopped.
    void copy_stopped();
    /// Whether the run was asked to stop (by its token, or by a receiver that is gone).
    bool stop_requested();
    /// Whether the run is over: stopped, failed or finished.
    bool ended() const { return finished_ || stopped_ || failure_.has_value(); }

    /// Sends the failed event of a run that failed and was not stopped, once; a receiver that throws is
    /// not heard.
    void send_failed();

    /// The run's failure: the first one, if any.
    const std::optional<Failure>& failure() const { return failure_; }
    /// Whether the run was stopped.
    bool stopped() const { return stopped_; }
    /// Whether the finished event went out.
    bool finished() const { return finished_; }
    /// The stop asked of the run from outside.
    const std::stop_token& stop_token() const { return stop_; }
    /// Asked on a stop, on a failure and when the receiver is gone, so that copies under way end within
    /// a chunk.
    std::stop_token halt_token() const { return halt_.get_token(); }

private:
    struct Halt
    {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };

    void halt() { halt_.request_stop(); }

    const BackupSink& sink_;
    std::stop_token stop_;
    std::stop_source halt_;
    std::stop_callback<Halt> halt_on_stop_;
    bool stopped_ = false;
    bool finished_ = false;
    bool failed_sent_ = false;
    std::optional<Failure> failure_;
};
