// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress/progress_window.h"

#include "base/path_text.h"
#include "progress/file_list_model.h"
#include "widgets/elided_label.h"
#include "widgets/layout.h"
#include "widgets/styles.h"
#include "widgets/window_geometry.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

constexpr int window_width = 500;
constexpr int window_height = 300;
constexpr int padding = 20;
// The window takes what the run has published and shows it at most this often, not once per file: each
// new text costs a repaint and each batch of rows a layout pass of the list over all its rows. The copy
// never waits for it; between two turns its events pile up in the queue.
constexpr int refresh_interval_ms = 40;
// The title, the bar, the status line, eight rows of files and "Cerrar" with their usual margins ask for
// more than the fixed 300 px: the space between them is halved (5 px around the title's foot, the status
// line, the list and the top of "Cerrar", 10 px around the bar), so the list shows eight rows while the
// copy runs and four once "Cerrar" stands below it.
constexpr int gap = 5;

int bar_units(std::uint64_t count)
{
    return static_cast<int>(std::min<std::uint64_t>(count, std::numeric_limits<int>::max()));
}

} // namespace

ProgressWindow::ProgressWindow(QWidget* root, const QColor& list_background)
    : ProgressWindow(root, list_background, ProgressTexts{})
{}

ProgressWindow::ProgressWindow(QWidget* root, const QColor& list_background, const ProgressTexts& texts)
    : QDialog(root), texts_(texts)
{
    setObjectName(QStringLiteral("progressWindow"));
    setWindowTitle(texts_.title);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(false);

    auto* window_column = make_column(this);
    content_ = make_frame(this);
    content_->setObjectName(QStringLiteral("progress_content"));
    window_column->addWidget(content_);
    column_ = make_column(content_);
    // The padding is kept above and below and around the file list, but not beside the title: at its
    // fixed size the title needs nearly all of the window's width, and would be cut at both ends.
    column_->setContentsMargins(0, padding, 0, padding);

    auto* title = make_label(content_, texts_.title, QStringLiteral("Title.TLabel"));
    title->setObjectName(QStringLiteral("progress_title"));
    title->setAlignment(Qt::AlignCenter);
    pack(column_, title, QMargins(0, 10, 0, gap));

    bar_ = new QProgressBar(content_);
    bar_->setObjectName(QStringLiteral("progress_bar"));
    bar_->setFixedWidth(400);
    bar_->setTextVisible(false);
    // An empty range is Qt's busy bar, which the style animates until the count is known.
    bar_->setRange(0, 0);
    bar_->setAccessibleName(QStringLiteral("Progreso de la copia"));
    bar_->setAccessibleDescription(QStringLiteral("Los archivos copiados de todos los que hay que copiar"));
    pack(column_, bar_, QMargins(0, 2 * gap, 0, 2 * gap));

    status_ = new ElidedLabel(content_);
    set_named_style(status_, QStringLiteral("Subtitle.TLabel"));
    status_->set_text(QStringLiteral("Preparando archivos..."));
    status_->setObjectName(QStringLiteral("status_label"));
    status_->setAlignment(Qt::AlignCenter);
    // A label of fixed size does not ask its window for a new layout each time its text changes.
    status_->setFixedSize(window_width - 2 * padding, status_->sizeHint().height());
    pack(column_, status_, QMargins(0, gap, 0, gap));

    auto* panel = make_frame(content_, QStringLiteral("Listbox.TFrame"));
    panel->setObjectName(QStringLiteral("file_list_panel"));
    auto* panel_row = make_row(panel);
    files_ = new FileListModel(this);
    files_->setObjectName(QStringLiteral("file_list_model"));
    files_->set_prefix(texts_.working);
    list_ = new QListView(panel);
    list_->setObjectName(QStringLiteral("file_list"));
    mark_focus_in_panel(list_);
    list_->setModel(files_);
    list_->setUniformItemSizes(true);
    list_->setFont(QFont(QStringLiteral("Arial"), 9));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Long names that differ only at their end, as a series of files often does, stay apart.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setAccessibleName(QStringLiteral("Archivos de la copia"));
    list_->setAccessibleDescription(QStringLiteral("Cada archivo que se copia, en el orden de las carpetas"));
    list_->verticalScrollBar()->setAccessibleName(QStringLiteral("Desplazar la lista de archivos"));
    list_->verticalScrollBar()->setObjectName(QStringLiteral("file_list_scrollbar"));
    QPalette list_palette = list_->palette();
    list_palette.setColor(QPalette::Base, list_background);
    list_->setPalette(list_palette);
    // The list gives up height first, so that "Cerrar" fits below it in the fixed window.
    list_->setMinimumHeight(0);
    list_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    pack(panel_row, list_, QMargins(5, 5, 0, 5), Place::fill, 1);
    pack(column_, panel, QMargins(padding, gap, padding, gap), Place::fill, 1);

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setObjectName(QStringLiteral("refresh_timer"));
    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(refresh_interval_ms);
    connect(refresh_timer_, &QTimer::timeout, this, &ProgressWindow::take_published);

    centre_on_screen(this, QSize(window_width, window_height));
}

ProgressWindow::~ProgressWindow()
{
    if (queue_)
        queue_->close();
}

void ProgressWindow::follow(std::shared_ptr<ProgressQueue> queue)
{
    queue_ = std::move(queue);
    // Posted from the copy thread, which holds the queue's lock: the window cannot be deleted meanwhile,
    // and once it is, the queue is closed and the call never made again. By name, like the run's own
    // posted call: the call is then built inside Qt, next to the lock of Qt's that hands it over, which
    // ThreadSanitizer cannot see.
    queue_->on_end([this] { QMetaObject::invokeMethod(this, "take_published", Qt::QueuedConnection); });
    refresh_timer_->start();
}

void ProgressWindow::take_published()
{
    if (closed_ || ended_)
        return;
    queue_->take(batch_);
    show_batch(batch_);
    if (ended_)
        return;
    QElapsedTimer took;
    took.start();
    refresh();
    // Laying out the list costs more with every row; keep it to a small share of the GUI thread's time.
    // Showing the entries costs the same however they are batched, so only the layout sets the pace:
    // turns stay short, and so does what waits in the queue between two of them.
    const qint64 share_ms = took.nsecsElapsed() * 20 / 1000000;
    refresh_timer_->start(static_cast<int>(std::clamp<qint64>(share_ms, refresh_interval_ms, 1000)));
}

void ProgressWindow::show_batch(const ProgressBatch& batch)
{
    const std::string_view names = batch.names();
    std::size_t name_at = 0;
    std::string_view newest;
    bool copying = false;
    // The bar is drawn once for the whole batch, not at every step it takes through it.
    bar_->setUpdatesEnabled(false);
    for (const ProgressBatch::Entry& entry : batch.entries()) {
        switch (entry.kind) {
        case BackupEventKind::counted:
            show_counted(entry.count);
            break;
        case BackupEventKind::copying:
            newest = names.substr(name_at, entry.name_size);
            name_at += entry.name_size;
            copying = true;
            files_->append(newest);
            if (entry.count != 0)
                show_copied(entry.count);
            break;
        case BackupEventKind::copied:
            show_copied(entry.count);
            break;
        case BackupEventKind::finished:
        case BackupEventKind::failed:
            break;
        }
    }
    bar_->setUpdatesEnabled(true);
    if (copying) {
        copying_.assign(newest);
        copying_shown_ = false;
    }
    if (batch.entries().empty())
        return;
    // The end is always the last event of a run.
    const ProgressBatch::Entry& last = batch.entries().back();
    if (last.kind == BackupEventKind::finished) {
        success_ = true;
        copied_ = last.count;
        changing_ = batch.changing();
        unkept_ = batch.unkept();
        outcome_ = batch.outcome();
        show_end(texts_.done, {});
    } else if (last.kind == BackupEventKind::failed) {
        outcome_ = batch.outcome();
        show_end(QStringLiteral("Error: "), outcome_);
    }
}

void ProgressWindow::show_counted(std::uint64_t total)
{
    // Qt draws a range of 0 to 0 as the busy bar; no files to copy is an empty bar that stands still.
    bar_->setRange(0, std::max(bar_units(total), 1));
    bar_->setValue(0);
}

void ProgressWindow::show_copied(std::uint64_t copied)
{
    // Files that appeared after the count can take the number past the maximum: the bar then stays full.
    bar_->setValue(std::min(bar_units(copied), bar_->maximum()));
}

void ProgressWindow::show_end(const QString& status, const QString& text)
{
    ended_ = true;
    refresh_timer_->stop();
    refresh();
    status_->set_text(status, text);
    if (bar_->maximum() == 0)
        bar_->setRange(0, 1);
    bar_->setValue(0);
    add_close_button();
    emit ended();
}

void ProgressWindow::add_close_button()
{
    auto* button = make_button(content_, QStringLiteral("Cerrar"), QStringLiteral("Accent.TButton"));
    button->setObjectName(QStringLiteral("close_button"));
    button->setAccessibleDescription(success_ ? QStringLiteral("Cierra la ventana y muestra el resultado")
                                              : QStringLiteral("Cierra la ventana y muestra el error"));
    close_button_ = button;
    pack(column_, button, QMargins(0, gap, 0, 10));
    connect(button, &QPushButton::clicked, this, [this] {
        if (success_)
            emit close_after_success(copied_, outcome_, changing_, unkept_);
        else
            emit close_after_failure(outcome_);
    });
    // Shown and laid out now, not at the next turn of the event loop, so it is in the window at once.
    button->parentWidget()->show();
    column_->activate();
    // The one thing left to do: Return presses it wherever the focus is, and the focus goes to it.
    button->setDefault(true);
    button->setFocus(Qt::OtherFocusReason);
    // The list has just lost height: its last row stays in view.
    list_->scrollToBottom();
}

void ProgressWindow::refresh()
{
    if (!copying_shown_) {
        status_->set_text(texts_.working, display_name(copying_));
        copying_shown_ = true;
    }
    if (files_->publish())
        list_->scrollToBottom();
}

void ProgressWindow::closeEvent(QCloseEvent* event)
{
    closed_ = true;
    refresh_timer_->stop();
    // What the window has not shown yet is withdrawn, and the run's next event stops it.
    if (queue_)
        queue_->close();
    event->accept();
}

void ProgressWindow::reject()
{
    // While the copy runs only "Cerrar" or the window manager close the window; once it stands, Escape
    // is "Cerrar".
    if (close_button_)
        close_button_->click();
}
