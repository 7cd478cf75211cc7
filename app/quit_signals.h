#pragma once

class QWidget;

/// On a termination request (SIGTERM, SIGINT, SIGHUP: a logout, a kill, Ctrl+C in a terminal) the
/// main window is closed as if its close button had been pressed, so the program ends normally.
void close_on_termination_signals(QWidget* window);
