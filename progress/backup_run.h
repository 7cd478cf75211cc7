#pragma once

#include "plan/plan.h"
#include "progress/event_bridge.h"

#include <QObject>

#include <thread>

class ProgressWindow;
class QWidget;

/// One copy at once: the worker thread that runs the snapshot copy and hands its events to `window`.
/// It lives beside the window as a child of the main window until both the worker has returned and the
/// window is gone, then deletes itself; if the main window goes first, it stops the worker and joins it.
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

    ProgressWindow* window_;
    EventBridge bridge_;
    bool window_gone_ = false;
    bool returned_ = false;
    // Last, so that it is joined before anything it uses goes away.
    std::jthread worker_;
};
