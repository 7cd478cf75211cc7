// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

/// Draws a list's selected rows in the flat highlight colour of its palette, and the current row of a
/// list with the focus with a thin frame of `focus_colour`, in place of the style's shaded focus panel,
/// which would tint the selection. Each row is a little taller than its text, so that the frame stands
/// clear of it: an underscore or a descender is never drawn over.
class FlatSelectionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FlatSelectionDelegate(const QColor& focus_colour, QObject* parent = nullptr);

    /// Draws one row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    /// The row's size: the style's, with room above and below for the frame and a pixel between it and
    /// the text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The height each row adds to the style's, for the frame and its gap at the top and at the bottom.
    static constexpr int extra_height = 4;

private:
    QColor focus_colour_;
};
