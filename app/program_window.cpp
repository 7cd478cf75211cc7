// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_window.h"

#include "widgets/blocked_close.h"
#include "widgets/quit_signals.h"

#include <QApplication>

ProgramWindow::ProgramWindow() : root_(new QWidget)
{
    root_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(root_, &QObject::destroyed, qApp, &QCoreApplication::quit);
    app_ = std::make_unique<VornBackup>(root_.data());
    close_on_termination_signals(root_);
    end_on_close_while_blocked(root_);
}

ProgramWindow::~ProgramWindow()
{
    delete root_.data();
    app_.reset();
}

void ProgramWindow::show()
{
    root_->show();
}

int ProgramWindow::exec()
{
    const int status = QApplication::exec();
    // A close can leave the window's deletion pending when the loop ends; a copy under way stops with it.
    delete root_.data();
    return status;
}
