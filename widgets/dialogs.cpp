// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QQueue>
#include <QStringList>

namespace dialogs {
namespace {

// Routes message boxes and the folder chooser either to Qt's modal dialogs or to one shared
// Recorder. The three show functions meet in show_box, which, like choose_directory, looks at the
// recording flag on each call. start_recording has to come before queue_directory, because it
// replaces the whole record, queued answers included.
struct Recorder
{
    bool recording = false;
    QQueue<QString> answers;
    QList<ShownBox> boxes;
    QStringList titles;
};

Recorder& recorder()
{
    static Recorder instance;
    return instance;
}

void show_box(QWidget* parent, BoxKind kind, const QString& title, const QString& message)
{
    Recorder& r = recorder();
    if (r.recording) {
        // Returns at once, as if the box had been dismissed, so no event loop runs and the parent
        // goes unused.
        r.boxes.append({kind, title, message});
        return;
    }
    switch (kind) {
    case BoxKind::info:
        QMessageBox::information(parent, title, message);
        break;
    case BoxKind::warning:
        QMessageBox::warning(parent, title, message);
        break;
    case BoxKind::error:
        QMessageBox::critical(parent, title, message);
        break;
    }
}

} // namespace

void show_info(QWidget* parent, const QString& title, const QString& message)
{
    show_box(parent, BoxKind::info, title, message);
}

void show_warning(QWidget* parent, const QString& title, const QString& message)
{
    show_box(parent, BoxKind::warning, title, message);
}

void show_error(QWidget* parent, const QString& title, const QString& message)
{
    show_box(parent, BoxKind::error, title, message);
}

QString choose_directory(QWidget* parent, const QString& title)
{
    Recorder& r = recorder();
    if (r.recording) {
        r.titles.append(title);
        // The title is recorded even when no answer is queued; an empty queue then counts as a
        // cancel.
        return r.answers.isEmpty() ? QString() : r.answers.dequeue();
    }
    return QFileDialog::getExistingDirectory(parent, title);
}

void start_recording()
{
    recorder() = Recorder{true, {}, {}, {}};
}

void queue_directory(const QString& path)
{
    recorder().answers.enqueue(path);
}

// Refers to the live list, not a snapshot: later boxes appear in it and start_recording empties
// it.
const QList<ShownBox>& shown_boxes()
{
    return recorder().boxes;
}

const QStringList& chooser_titles()
{
    return recorder().titles;
}

} // namespace dialogs
