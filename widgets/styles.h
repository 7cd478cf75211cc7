// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

/// The colours that the style sheet is made from.
struct Palette
{
    QColor bg_color;
    QColor accent_color;
    QColor secondary_color;
    QColor light_bg;
    QColor text_color;
};

/// The program's style sheet: the named styles, each colour taken from `palette` or from the two
/// hover colours.
QString style_sheet(const Palette& palette);

/// Gives `widget` one of the named styles, such as "Accent.TButton" or "Listbox.TFrame".
void set_named_style(QWidget* widget, const QString& style);
/// The named style a widget was given, or empty text.
QString named_style(const QWidget* widget);

/// Gives `widget`, a list or text area that fills a light panel, the panel's background, the accent for
/// its selection, and a frame in the panel's colour that turns dark while it has the focus.
void mark_focus_in_panel(QWidget* widget);

/// A frame with a named style ("TFrame" unless told otherwise).
QFrame* make_frame(QWidget* parent, const QString& style = QStringLiteral("TFrame"));
/// A label with a named style.
QLabel* make_label(QWidget* parent, const QString& text, const QString& style);
/// A push button with a named style, which Return presses when it has the focus, and which shows the focus
/// with a ring in its text colour.
QPushButton* make_button(QWidget* parent, const QString& text, const QString& style);
/// A radio button in the theme's own colours, readable on the dark frames, which shows the focus with a ring
/// in the theme's highlight colour.
QRadioButton* make_radio_button(QWidget* parent, const QString& text);
/// The same radio button, with a long text that wraps onto more lines to fit the width it is given.
QRadioButton* make_wrapped_radio_button(QWidget* parent, const QString& text);
