// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QBoxLayout;
class QFrame;
class QPushButton;
class QWidget;

/// A centred row for the navigation buttons, 20 px above and below.
QFrame* add_navigation(QWidget* page, const char* name);

/// A button at the end of a navigation row, 10 px either side.
QPushButton* add_navigation_button(QFrame* navigation, const QString& text, const QString& style,
                                   const char* name);

/// A centred group with `margin` above and below, opening with a caption; its column is group->layout().
QFrame* add_captioned_group(QWidget* page, const char* name, const QString& caption, int margin);

/// The top-to-bottom or left-to-right layout of a frame made by these helpers.
QBoxLayout* box_layout(QWidget* frame);

/// The warning box of both pages' choosers for an `answer` that names several folders alike.
void warn_ambiguous_folder(QWidget* parent, const QString& answer);
