// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

#include <memory>

/// Makes the wizard's QApplication. Where Qt can open no display (none is set, or the one set does not
/// answer), prints one Spanish line on standard error and ends the process with status 1, in place of
/// Qt's English lines and abort. Qt's other messages while it starts reach the usual handler after.
std::unique_ptr<QApplication> make_gui_application(int& argc, char** argv);
