// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/plan.h"
#include "progress/progress_queue.h"

#include <QObject>

#include <memory>
#include <thread>

class ProgressWindow;
class QWidget;

/// One copy at once: the worker thread that runs the snapshot copy and publishes its events into the
/// queue that `window` follows. It lives beside the window as a child of the main window until both the
/// worker has returned and the window is gone, then deletes itself; the window gone stops the worker, and
/// if the main window goes first, it stops the worker and joins it.
class BackupRun : public QObject
{
    Q_OBJECT

public:
    /// Starts copying `plan`'s folders into a new snapshot folder under its destination, shown in
    /// `window`; the run is recorded as a copy at once.
    BackupRun(QWidget* root, ProgressWindow* window, BackupPlan plan);
    ~BackupRun() override;

private:
    Q_INVOKABLE void worker_returned();
    void delete_when_done();

    std::shared_ptr<ProgressQueue> queue_ = std::make_shared<ProgressQueue>();
    bool window_gone_ = false;
    bool returned_ = false;
    // Last, so that it is joined before anything it uses goes away.
    std::jthread worker_;
};
