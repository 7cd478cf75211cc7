// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/restore.h"
#include "progress/progress_queue.h"

#include <QObject>

#include <memory>
#include <thread>

class ProgressWindow;

/// One restore behind the progress window: the worker thread that restores and publishes its events into
/// the queue that `window` follows. It lives as a child of `owner` until both the worker has returned
/// and the window is gone, then deletes itself; the window gone stops the restore between two files, and
/// if `owner` goes first, it stops the worker and joins it.
class RestoreRun : public QObject
{
    Q_OBJECT

public:
    /// Starts restoring what `options` say, shown in `window`.
    RestoreRun(QObject* owner, ProgressWindow* window, RestoreOptions options);
    ~RestoreRun() override;

    /// How the restore went, once the window has shown its end; waits for the worker, which returns right
    /// after its last event.
    const RestoreOutcome& outcome();

private:
    Q_INVOKABLE void worker_returned();
    void delete_when_done();

    std::shared_ptr<ProgressQueue> queue_ = std::make_shared<ProgressQueue>();
    // Written by the worker before it returns, read here only once it has been joined.
    RestoreOutcome outcome_;
    bool window_gone_ = false;
    bool returned_ = false;
    // Last, so that it is joined before anything it uses goes away.
    std::jthread worker_;
};
