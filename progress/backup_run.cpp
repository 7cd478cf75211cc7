// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress/backup_run.h"

#include "progress/progress_window.h"
#include "runs/plan_run.h"

#include <QWidget>

BackupRun::BackupRun(QWidget* root, ProgressWindow* window, BackupPlan plan) : QObject(root)
{
    setObjectName(QStringLiteral("backupRun"));
    window->follow(queue_);
    // A widget announces its end before the pointers to it are cleared, so the run keeps its own word.
    connect(window, &QObject::destroyed, this, [this] {
        window_gone_ = true;
        // The closed queue stops the run at its next event; the stop reaches a large file between two
        // of its chunks.
        worker_.request_stop();
        delete_when_done();
    });
    worker_ = std::jthread([this, plan = std::move(plan)](std::stop_token stop) {
        run_plan(
            plan, RunTrigger::at_once, [this](const BackupEvent& event) { return queue_->publish(event); },
            stop, QStringLiteral("La copia se detuvo antes de terminar: se cerró la ventana."));
        QMetaObject::invokeMethod(this, "worker_returned", Qt::QueuedConnection);
    });
}

BackupRun::~BackupRun()
{
    // Nothing more is shown once the run is stopped.
    queue_->close();
    if (worker_.joinable()) {
        // The main window is going away with the run still under way: the copy stops where it is.
        worker_.request_stop();
        worker_.join();
    }
}

void BackupRun::worker_returned()
{
    returned_ = true;
    worker_.join();
    delete_when_done();
}

void BackupRun::delete_when_done()
{
    if (returned_ && window_gone_)
        deleteLater();
}
