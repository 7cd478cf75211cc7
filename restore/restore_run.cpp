// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/restore_run.h"

#include "progress/progress_window.h"

// Runs one restore on its own thread and keeps the object until two things have happened, in
// either order: the worker's return, posted as a queued call, and the window's destruction. Each
// sets its flag and calls delete_when_done, which acts on the second. The window follows the queue
// before the thread starts, so the wake for the run's end is already set.
RestoreRun::RestoreRun(QObject* owner, ProgressWindow* window, RestoreOptions options) : QObject(owner)
{
    setObjectName(QStringLiteral("restoreRun"));
    window->follow(queue_);
    connect(window, &QObject::destroyed, this, [this] {
        window_gone_ = true;
        // The closed queue stops the restore at its next event; the stop reaches a large file between two
        // of its chunks.
        worker_.request_stop();
        delete_when_done();
    });
    worker_ = std::jthread([this, options = std::move(options)](std::stop_token stop) {
        outcome_ = run_restore(
            options, [this](const BackupEvent& event) { return queue_->publish(event); }, stop);
        QMetaObject::invokeMethod(this, "worker_returned", Qt::QueuedConnection);
    });
}

RestoreRun::~RestoreRun()
{
    queue_->close();
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

const RestoreOutcome& RestoreRun::outcome()
{
    // After worker_returned or an earlier call has joined the thread, this only reads the result.
    if (worker_.joinable())
        worker_.join();
    return outcome_;
}

void RestoreRun::worker_returned()
{
    returned_ = true;
    if (worker_.joinable())
        worker_.join();
    delete_when_done();
}

void RestoreRun::delete_when_done()
{
    if (returned_ && window_gone_)
        deleteLater();
}
