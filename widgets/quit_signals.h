// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

/// On a termination request (SIGTERM, SIGINT, SIGHUP: a logout, a kill, Ctrl+C in a terminal) every
/// event loop ends, an open dialog's included, so the program ends normally with status 0.
void close_on_termination_signals(QWidget* window);
