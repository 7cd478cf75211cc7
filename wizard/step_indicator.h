#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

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
