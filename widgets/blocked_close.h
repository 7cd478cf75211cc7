// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

/// A close request from the window manager for `window` (its title bar's close button) ends the program
/// even while a modal window, such as the progress window of a copy, holds the main window: Qt itself
/// drops such a request. Every event loop ends, as on a termination signal, and main() then deletes the
/// window, which stops a copy under way. On X11 and Windows; elsewhere the request is dropped as before.
void end_on_close_while_blocked(QWidget* window);
