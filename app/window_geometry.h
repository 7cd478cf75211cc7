#pragma once

#include <QSize>
#include <QString>

/// The geometry "WxH+X+Y" that centres a window of the fixed size `window` on a screen of size `screen`:
/// X is half the screen's width rounded down less half the window's width, and Y likewise.
QString centred_geometry(QSize screen, QSize window);

/// Gives `window` the fixed size `size` and places it centred on its screen, by centred_geometry.
class QWidget;
void centre_on_screen(QWidget* window, QSize size);
