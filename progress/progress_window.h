// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "progress/progress_queue.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

class ElidedLabel;
class FileListModel;
class QBoxLayout;
class QFrame;
class QListView;
class QProgressBar;
class QPushButton;
class QTimer;

/// The words of the progress window for the work it shows: a copy at once unless told otherwise.
struct ProgressTexts
{
    /// The window's title and the title above the bar.
    QString title = QStringLiteral("Realizando copia de seguridad");
    /// The words before the name of the file under way, in the status line and in each row of the list.
    QString working = QStringLiteral("Copiando: ");
    /// The status line once the work has finished.
    QString done = QStringLiteral("¡Copia de seguridad completada!");
};

/// The modal window in front of a copy at once: a title, the progress bar, a status line and the list of
/// files being copied; a "Cerrar" button appears when the run ends. It shows the events a run publishes
/// into its queue, taken on the window's own timer, and closes the queue when it is closed or deleted,
/// which stops the run. Made afresh for each run.
class ProgressWindow : public QDialog
{
    Q_OBJECT

public:
    /// Builds the window over the main window `root`, the file list on `list_background`.
    ProgressWindow(QWidget* root, const QColor& list_background);
    /// The same window for other work, in its own words.
    ProgressWindow(QWidget* root, const QColor& list_background, const ProgressTexts& texts);
    ~ProgressWindow() override;

    /// Shows the events published into `queue` from now on, every one in order; called once, before the
    /// run starts.
    void follow(std::shared_ptr<ProgressQueue> queue);

signals:
    /// The run has ended and "Cerrar" is in place.
    void ended();
    /// "Cerrar" pressed after a run that copied `copied` files into the snapshot `folder`, `changing` of
    /// them kept as last copied because they kept changing, `unkept` what the snapshot keeps less of than
    /// its sources hold (empty: nothing).
    void close_after_success(qulonglong copied, const QString& folder, qulonglong changing,
                             const QString& unkept);
    /// "Cerrar" pressed after a run that failed with `text`.
    void close_after_failure(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    /// Escape does not close the window while the copy runs: only the window manager does; once the copy
    /// has ended, Escape is "Cerrar".
    void reject() override;

private:
    Q_INVOKABLE void take_published();
    void show_batch(const ProgressBatch& batch);
    void show_counted(std::uint64_t total);
    void show_copied(std::uint64_t copied);
    void show_end(const QString& status, const QString& text);
    void add_close_button();
    void refresh();

    QFrame* content_ = nullptr;
    QBoxLayout* column_ = nullptr;
    QProgressBar* bar_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QPushButton* close_button_ = nullptr;
    FileListModel* files_ = nullptr;
    QListView* list_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    std::shared_ptr<ProgressQueue> queue_;
    ProgressBatch batch_;
    std::string copying_;
    bool copying_shown_ = true;
    bool closed_ = false;
    bool ended_ = false;
    bool success_ = false;
    qulonglong copied_ = 0;
    qulonglong changing_ = 0;
    QString unkept_;
    QString outcome_;
    ProgressTexts texts_;
};
