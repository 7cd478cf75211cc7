// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

class QBoxLayout;
class QWidget;

/// Where a widget stands across its row or column.
enum class Place
{
    centre,
    fill,
    start,
    end
};

/// Adds `widget` to `layout` with `margins` of free space outside it. In a column it stands centred,
/// fills the width, or keeps to the left (start) or right (end) edge; in a row the same holds
/// across the row's height. A non-zero `stretch` lets it take the spare space along the layout.
void pack(QBoxLayout* layout, QWidget* widget, QMargins margins, Place place = Place::centre,
          int stretch = 0);

/// Shows or hides a widget added with pack() together with the space around it.
void set_packed_visible(QWidget* widget, bool visible);

/// A box layout on `parent` with no margins and no spacing of its own: all space comes from pack().
QBoxLayout* make_column(QWidget* parent);
/// The same as make_column, laid out left to right.
QBoxLayout* make_row(QWidget* parent);
