// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run_events.h"

#include <utility>

// Passes events to the sink until the run stops, fails or finishes, after which send returns
// false. A stop or failure also trips halt_, and an outside stop reaches it through the callback
// at once, without waiting for a poll. send_failed calls the sink directly, since send refuses
// once failure_ is set.
RunEvents::RunEvents(const BackupSink& sink, std::stop_token stop)
    : sink_(sink), stop_(std::move(stop)), halt_on_stop_(stop_, Halt{&halt_})
{}

bool RunEvents::send(const BackupEvent& event)
{
    if (finished_ || failure_ || stop_requested())
        return false;
    if (sink_ && !sink_(event)) {
        stopped_ = true;
        halt();
    }
    return !stopped_;
}

bool RunEvents::finish(const BackupEvent& finished)
{
    if (!send(finished))
        return false;
    finished_ = true;
    return true;
}

void RunEvents::fail(Failure failure)
{
    if (!failure_ && !finished_)
        failure_ = std::move(failure);
    halt();
}

void RunEvents::copy_stopped()
{
    stopped_ = true;
    halt();
}

bool RunEvents::stop_requested()
{
    if (!stopped_ && stop_.stop_requested()) {
        stopped_ = true;
        halt();
    }
    return stopped_;
}

void RunEvents::send_failed()
{
    // A stop outranks a failure: with both set, no failed event goes out.
    if (!failure_ || stopped_ || finished_ || failed_sent_)
        return;
    failed_sent_ = true;
    try {
        BackupEvent failed{};
        failed.kind = BackupEventKind::failed;
        failed.failure = &*failure_;
        if (sink_)
            sink_(failed);
    } catch (...) {
        // The receiver itself failed: there is nobody left to tell.
    }
}
