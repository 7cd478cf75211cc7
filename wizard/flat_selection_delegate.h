#pragma once

#include <QColor>
#include <QStyledItemDelegate>

/// Draws a list's selected rows in the flat highlight colour of its palette, and the current row of a
/// list with the focus with a thin frame of `focus_colour`, in place of the style's shaded focus panel,
/// which would tint the selection.
class FlatSelectionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    FlatSelectionDelegate(const QColor& focus_colour, QObject* parent = nullptr);

    /// Draws one row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QColor focus_colour_;
};
