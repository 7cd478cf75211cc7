// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

/// The geometry "WxH+X+Y" that centres a window of the fixed size `window` on a screen of size `screen`:
/// X is half the screen's width rounded down less half the window's width, and Y likewise.
QString centred_geometry(QSize screen, QSize window);

/// Where a window of the fixed size `window` goes on a screen of geometry `screen` whose free area (the
/// screen less its panels) is `available`: centred on the screen, by centred_geometry, where that lies
/// inside the free area; otherwise as large as fits, up to `window`, centred in the free area.
QRect placed_geometry(const QRect& screen, const QRect& available, QSize window);

/// Gives `window` the fixed size `size` and places it centred on its screen, by centred_geometry; on a
/// screen too small for it, smaller and inside the free area, by placed_geometry.
class QWidget;
void centre_on_screen(QWidget* window, QSize size);

/// Once the window manager has framed `window` (placed by centre_on_screen with `size`), places it again
/// with its frame counted when the frame would stand outside the screen's free area: a title bar added
/// above a window that fills a small screen would push its bottom off it.
void keep_frame_on_screen(QWidget* window, QSize size);
