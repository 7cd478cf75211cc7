// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

// Paints a text in two parts and shortens only the second when the line is too narrow. set_text
// stores both parts and gives the whole to QLabel, while paintEvent draws the result of shown_text
// instead. As that result depends on the width, the tooltip is worked out again after each resize.
ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // A file name is never markup.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::set_text(const QString& kept, const QString& rest)
{
    kept_ = kept;
    rest_ = rest;
    setText(kept + rest);
    update_tooltip();
}

QString ElidedLabel::shown_text() const
{
    const QString whole = kept_ + rest_;
    const QFontMetrics metrics(font());
    const int width = contentsRect().width();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    // With a width of 200 and a first part of 70, 130 is left; at a width of 50 the room is 0, not
    // -20.
    const int room = std::max(0, width - metrics.horizontalAdvance(kept_));
    return kept_ + metrics.elidedText(rest_, Qt::ElideMiddle, room);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown_text(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    update_tooltip();
}

void ElidedLabel::update_tooltip()
{
    const QString whole = kept_ + rest_;
    setToolTip(shown_text() == whole ? QString() : whole);
}
