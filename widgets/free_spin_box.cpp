// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/free_spin_box.h"

#include "base/whole_number.h"
#include "widgets/focus_mark.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

// Lets any text stand in a spin box and applies the range only when stepping. Typing and setText
// both go through the line edit, whose textChanged signal is passed on as the box's own. validate
// accepts everything, so Qt has nothing to correct, and stepBy brings the value back into range.
FreeSpinBox::FreeSpinBox(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum)
{
    setAlignment(Qt::AlignCenter);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, &FreeSpinBox::textChanged);
    // Inside the box's own frame, in the theme's highlight colour.
    add_focus_mark(this, QPalette::Highlight, 1);
}

QString FreeSpinBox::text() const
{
    return lineEdit()->text();
}

void FreeSpinBox::setText(const QString& text)
{
    lineEdit()->setText(text);
}

// Text that does not parse becomes the minimum, whichever way the step goes. Otherwise the sum is
// clamped: in a range of 1 to 99, a typed 500 stepped down by one is 499 and so becomes 99.
void FreeSpinBox::stepBy(int steps)
{
    const auto current = parse_whole_number(text());
    if (!current) {
        setText(QString::number(minimum_));
        return;
    }
    const qint64 next = std::clamp<qint64>(*current + steps, minimum_, maximum_);
    setText(QString::number(next));
}

QValidator::State FreeSpinBox::validate(QString&, int&) const
{
    return QValidator::Acceptable;
}

// Both arrows stay enabled even at the ends of the range, since the text may be no number at all
// and stepBy does the limiting.
QAbstractSpinBox::StepEnabled FreeSpinBox::stepEnabled() const
{
    return StepUpEnabled | StepDownEnabled;
}

QSize FreeSpinBox::sizeHint() const
{
    // Three characters wide, as much as the widest value needs, plus the frame and the arrows.
    ensurePolished();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QFontMetrics metrics(font());
    const QSize content(metrics.horizontalAdvance(QStringLiteral("000")) + 4,
                        lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

QSize FreeSpinBox::minimumSizeHint() const
{
    return sizeHint();
}
