// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/vorn_backup.h"

#include <QPointer>
#include <QWidget>

#include <memory>

/// The program's main window as a start without arguments opens it: the application object on a window
/// whose end ends the event loop, and which a termination signal or the window manager's close ends even
/// while a modal window, such as a copy's progress window, holds it. Needs the QApplication.
class ProgramWindow
{
public:
    /// Builds the window and the application object on it, not shown yet.
    ProgramWindow();
    /// Deletes the window if it is still there (a copy under way stops with it), then the application
    /// object.
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    /// The main window, or none once it is gone ("💾 Confirmar y Cerrar" destroys it).
    QWidget* root() const { return root_.data(); }
    VornBackup& app() const { return *app_; }

    /// Shows the main window.
    void show();
    /// Runs the event loop until the window is gone or a termination request ends it, then deletes the
    /// window; answers the loop's exit status.
    int exec();

private:
    QPointer<QWidget> root_;
    std::unique_ptr<VornBackup> app_;
};
