// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

/// The row of circles and connectors that shows the wizard's steps. To a screen reader it is one line of
/// text that says the step ("Paso 2 de 4: Destino"), its description which steps are done and which are
/// still to come; the circles themselves are only its drawing.
class StepIndicator : public QFrame
{
    Q_OBJECT

public:
    explicit StepIndicator(QWidget* parent = nullptr);

    /// Says that `step` (from 1) of the steps called `names` is the current one.
    void say_step(int step, const QStringList& names);
};

/// One circle of the step indicator: a 30 x 30 surface with a filled disc and a centred text.
class StepCircle : public QWidget
{
    Q_OBJECT

public:
    StepCircle(const QColor& background, QWidget* parent = nullptr);

    /// Erases the circle and draws it again with this disc colour, text, text colour and font.
    void draw(const QColor& disc, const QString& text, const QColor& text_colour, const QFont& font);

    QColor disc_colour() const { return disc_; }
    QString text() const { return text_; }
    QFont text_font() const { return font_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QColor disc_;
    QColor text_colour_;
    QString text_;
    QFont font_;
};

/// A 20 x 2 connector between two circles, a line that never changes colour.
class StepConnector : public QWidget
{
    Q_OBJECT

public:
    StepConnector(const QColor& background, const QColor& line, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    QColor line_;
};
