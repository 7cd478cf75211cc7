#include "wizard/step_indicator.h"

#include <QPainter>

StepCircle::StepCircle(const QColor& background, QWidget* parent) : QWidget(parent), background_(background)
{
    setFixedSize(30, 30);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StepCircle::draw(const QColor& disc, const QString& text, const QColor& text_colour, const QFont& font)
{
    disc_ = disc;
    text_ = text;
    text_colour_ = text_colour;
    font_ = font;
    update();
}

void StepCircle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (!disc_.isValid())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(disc_, 1));
    painter.setBrush(disc_);
    painter.drawEllipse(QRectF(5, 5, 20, 20));
    painter.setPen(text_colour_);
    painter.setFont(font_);
    painter.drawText(QRectF(0, 0, 30, 30), Qt::AlignCenter, text_);
}

StepConnector::StepConnector(const QColor& background, const QColor& line, QWidget* parent)
    : QWidget(parent), background_(background), line_(line)
{
    setFixedSize(20, 2);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StepConnector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setPen(QPen(line_, 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(0, 1), QPointF(20, 1));
}
