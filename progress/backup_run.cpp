#include "progress/backup_run.h"

#include "progress/progress_window.h"
#include "runs/plan_run.h"

#include <QWidget>

BackupRun::BackupRun(QWidget* root, ProgressWindow* window, BackupPlan plan)
    : QObject(root), window_(window),
      bridge_([this](const BackupEvent& event) { return !window_gone_ && window_->apply(event); }, this)
{
    setObjectName(QStringLiteral("backupRun"));
    // A widget announces its end before the pointers to it are cleared, so the run keeps its own word.
    connect(window, &QObject::destroyed, this, [this] {
        window_gone_ = true;
        delete_when_done();
    });
    worker_ = std::jthread([this, plan = std::move(plan)](std::stop_token stop) {
        run_plan(
            plan, RunTrigger::at_once,
            [this, &stop](const BackupEvent& event) { return bridge_.hand_over(event, stop); }, stop,
            QStringLiteral("La copia se detuvo antes de terminar: se cerró la ventana."));
        QMetaObject::invokeMethod(this, "worker_returned", Qt::QueuedConnection);
    });
}

BackupRun::~BackupRun()
{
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
