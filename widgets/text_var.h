// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QLineEdit;
class QRadioButton;
class FreeSpinBox;

/// A text value of the plan that widgets show and edit; setting it moves the bound widgets.
class TextVar : public QObject
{
    Q_OBJECT

public:
    explicit TextVar(const QString& value = {}, QObject* parent = nullptr);

    const QString& get() const { return value_; }
    /// Stores `value` and emits changed when it differs from the current one.
    void set(const QString& value);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

/// Choosing one of the buttons sets its value; setting the variable checks the matching button, or none.
/// Tab reaches the group at its chosen button only.
void bind_radio_buttons(TextVar& var, const QList<QPair<QRadioButton*, QString>>& buttons);

/// The spin box's text follows the variable and every edit of it is stored as typed.
void bind_spin_box(TextVar& var, FreeSpinBox* box);

/// A read-only entry that shows the variable.
void bind_entry(TextVar& var, QLineEdit* entry);
