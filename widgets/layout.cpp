// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/layout.h"

#include <QBoxLayout>
#include <QWidget>

namespace {

// Builds rows and columns whose spacing comes entirely from holders around the widgets.
// make_column and make_row give layouts stripped of the style's default margins and spacing; pack
// wraps a widget in a holder with its own margins and adds that to the layout. set_packed_visible
// relies on this nesting, as it takes the widget's parent to be the holder.
QBoxLayout* bare_layout(QWidget* parent, QBoxLayout::Direction direction)
{
    auto* layout = new QBoxLayout(direction, parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

void pack(QBoxLayout* layout, QWidget* widget, QMargins margins, Place place, int stretch)
{
    const bool column =
        layout->direction() == QBoxLayout::TopToBottom || layout->direction() == QBoxLayout::BottomToTop;
    // The margins belong to a transparent holder, so the widget keeps its own size and look.
    auto* holder = new QWidget(layout->parentWidget());
    holder->setObjectName(widget->objectName().isEmpty() ? QString()
                                                         : widget->objectName() + QStringLiteral("_holder"));
    // The inner layout runs across the outer one, so its stretch of 1 hands the widget the full
    // cross size, within which the alignment then places it.
    auto* inner = bare_layout(holder, column ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    inner->setContentsMargins(margins);
    widget->setParent(holder);
    // Left empty for fill, which makes the layout stretch the widget over its whole cell.
    Qt::Alignment alignment;
    switch (place) {
    case Place::centre:
        alignment = column ? Qt::AlignHCenter : Qt::AlignVCenter;
        break;
    case Place::fill:
        break;
    case Place::start:
        alignment = column ? Qt::AlignLeft : Qt::AlignTop;
        break;
    case Place::end:
        alignment = column ? Qt::AlignRight : Qt::AlignBottom;
        break;
    }
    inner->addWidget(widget, 1, alignment);
    layout->addWidget(holder, stretch);
}

void set_packed_visible(QWidget* widget, bool visible)
{
    widget->setVisible(visible);
    // Only for widgets that went through pack: with another parent, that parent would be shown or
    // hidden, siblings included. Hiding the holder is what takes the margins out of the layout.
    widget->parentWidget()->setVisible(visible);
}

QBoxLayout* make_column(QWidget* parent)
{
    return bare_layout(parent, QBoxLayout::TopToBottom);
}

QBoxLayout* make_row(QWidget* parent)
{
    return bare_layout(parent, QBoxLayout::LeftToRight);
}
