// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/step_indicator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

/// The indicator as a line of text without children: its circles say nothing that its name does not.
class IndicatorAccessible : public QAccessibleWidget
{
public:
    explicit IndicatorAccessible(QWidget* indicator) : QAccessibleWidget(indicator, QAccessible::StaticText)
    {}

    // The three overrides have to agree: a count of 0, no interface at an index, and -1 for a
    // lookup.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* indicator_accessible(const QString&, QObject* object)
{
    // Qt asks a factory about objects of other classes too; the null answer leaves those to the
    // other factories.
    auto* indicator = qobject_cast<StepIndicator*>(object);
    return indicator ? new IndicatorAccessible(indicator) : nullptr;
}

} // namespace

StepIndicator::StepIndicator(QWidget* parent) : QFrame(parent)
{
    // The static initialiser runs once per process, so a second indicator does not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(indicator_accessible);
        return true;
    }();
    (void)installed;
}

void StepIndicator::say_step(int step, const QStringList& names)
{
    // With no names every step is out of range, and the former name and description stay.
    if (step < 1 || step > names.size())
        return;
    // The step's name goes in last, so a "%1" inside it is not taken for a placeholder.
    setAccessibleName(QStringLiteral("Paso %1 de %2: %3").arg(step).arg(names.size()).arg(names[step - 1]));
    // The current step is in neither part: at step 2 of 4, mid(0, 1) gives the first name as done
    // and mid(2) the third and fourth as to come. Step 1 has no done part, the last step nothing
    // to come.
    QStringList parts;
    if (step > 1)
        parts << QStringLiteral("Hecho: %1.").arg(names.mid(0, step - 1).join(QStringLiteral(", ")));
    if (step < names.size())
        parts << QStringLiteral("Falta: %1.").arg(names.mid(step).join(QStringLiteral(", ")));
    setAccessibleDescription(parts.join(u' '));
}

StepCircle::StepCircle(const QColor& background, QWidget* parent) : QWidget(parent), background_(background)
{
    setFixedSize(30, 30);
    setFocusPolicy(Qt::NoFocus);
    // Qt no longer erases behind the widget, so paintEvent has to fill the whole rectangle itself.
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
    // Until the first draw() the disc colour is a default, invalid QColor, and only the background
    // shows.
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
    // Centred on y = 1, a pen 2 wide covers the full height from 0 to 2; the flat cap ends the
    // line exactly at 0 and 20.
    painter.setPen(QPen(line_, 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(0, 1), QPointF(20, 1));
}
