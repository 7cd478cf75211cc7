// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

class QWidget;

/// The program's message boxes and directory chooser. In the program they are the platform's own modal
/// dialogs; tests switch to recording mode, where boxes are only recorded and the chooser takes queued
/// answers, so a test can press a button and then look at what was shown.
namespace dialogs {

enum class BoxKind
{
    info,
    warning,
    error
};

struct ShownBox
{
    BoxKind kind;
    QString title;
    QString message;
};

/// An information box; returns once it is dismissed.
void show_info(QWidget* parent, const QString& title, const QString& message);
/// A warning box; returns once it is dismissed.
void show_warning(QWidget* parent, const QString& title, const QString& message);
/// An error box; returns once it is dismissed.
void show_error(QWidget* parent, const QString& title, const QString& message);
/// The platform's folder chooser; the chosen folder's path, or empty text when cancelled.
QString choose_directory(QWidget* parent, const QString& title);

/// Recording mode on (tests): no dialog is opened; the record and the queue start empty.
void start_recording();
/// Queues the chooser's next answer in recording mode; empty text stands for cancel.
void queue_directory(const QString& path);
/// Every box shown since recording started, oldest first.
const QList<ShownBox>& shown_boxes();
/// The titles passed to the chooser since recording started, oldest first.
const QStringList& chooser_titles();

} // namespace dialogs
