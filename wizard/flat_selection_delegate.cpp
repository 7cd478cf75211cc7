// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/flat_selection_delegate.h"

#include <QPainter>

FlatSelectionDelegate::FlatSelectionDelegate(const QColor& focus_colour, QObject* parent)
    : QStyledItemDelegate(parent), focus_colour_(focus_colour)
{}

void FlatSelectionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem row(option);
    const bool current = row.state & QStyle::State_HasFocus;
    row.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, row, index);
    if (!current)
        return;
    painter->save();
    painter->setPen(focus_colour_);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(row.rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

QSize FlatSelectionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The text is centred in the row, so the room is shared between its top and its bottom.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, extra_height);
}
