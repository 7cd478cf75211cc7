// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QString>

/// A one-line label whose text, where the line is too narrow for it, is cut in the middle of its second
/// part, keeping the first part whole: "Copiando: " and the end of a long file name stay in view. Its
/// text() is the whole text, which screen readers read and which is its tooltip while it is cut.
class ElidedLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString shown_text READ shown_text)

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    /// Shows `kept` followed by `rest`, the middle of `rest` left out where both do not fit.
    void set_text(const QString& kept, const QString& rest = {});
    /// What the line shows at its present width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_tooltip();

    QString kept_;
    QString rest_;
};
