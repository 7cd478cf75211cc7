// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPalette>

class QWidget;

/// How wide a focus mark is: the 2 px that a control's outline must at least change by.
constexpr int focus_mark_width = 2;

/// Draws a ring `inset` pixels inside the edge of `widget` (inside a frame of its own that wide), in the
/// colour `role` of its palette, on top of the widget's own painting whenever it has the keyboard focus.
/// The ring is focus_mark_width pixels wide plus the inset, so that it covers as much as a mark of
/// focus_mark_width pixels around the whole control would.
void add_focus_mark(QWidget* widget, QPalette::ColorRole role, int inset = 0);
