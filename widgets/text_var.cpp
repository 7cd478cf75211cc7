// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/text_var.h"

#include "widgets/free_spin_box.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>

TextVar::TextVar(const QString& value, QObject* parent) : QObject(parent), value_(value) {}

void TextVar::set(const QString& value)
{
    if (value == value_)
        return;
    value_ = value;
    emit changed(value_);
}

namespace {

/// Tab stops at one button of the group, the chosen one (the first while none is), as in every toolkit's
/// radio groups; the arrow keys move between them. Otherwise Tab would land on a button that is not the
/// chosen one, and Space there would change the choice without a sign.
void keep_tab_on_chosen(const QList<QPair<QRadioButton*, QString>>& buttons)
{
    QRadioButton* stop = buttons.first().first;
    for (const auto& entry : buttons)
        if (entry.first->isChecked())
            stop = entry.first;
    for (const auto& entry : buttons)
        entry.first->setFocusPolicy(entry.first == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

} // namespace

void bind_radio_buttons(TextVar& var, const QList<QPair<QRadioButton*, QString>>& buttons)
{
    if (buttons.isEmpty())
        return;
    auto* group = new QButtonGroup(buttons.first().first->parentWidget());
    auto select = [group, buttons](const QString& value) {
        QRadioButton* match = nullptr;
        for (const auto& [button, button_value] : buttons)
            if (button_value == value)
                match = button;
        if (match) {
            match->setChecked(true);
            return;
        }
        // An exclusive group never lets its last checked button go; a value no button has shows none.
        group->setExclusive(false);
        for (const auto& entry : buttons)
            entry.first->setChecked(false);
        group->setExclusive(true);
        keep_tab_on_chosen(buttons);
    };
    for (const auto& entry : buttons) {
        const QString value = entry.second;
        group->addButton(entry.first);
        QObject::connect(entry.first, &QRadioButton::toggled, &var, [&var, value, buttons](bool checked) {
            keep_tab_on_chosen(buttons);
            if (checked)
                var.set(value);
        });
    }
    QObject::connect(&var, &TextVar::changed, group, select);
    select(var.get());
}

void bind_spin_box(TextVar& var, FreeSpinBox* box)
{
    box->setText(var.get());
    QObject::connect(box, &FreeSpinBox::textChanged, &var, [&var](const QString& text) { var.set(text); });
    QObject::connect(&var, &TextVar::changed, box, [box](const QString& value) {
        if (box->text() != value)
            box->setText(value);
    });
}

void bind_entry(TextVar& var, QLineEdit* entry)
{
    entry->setReadOnly(true);
    entry->setText(var.get());
    QObject::connect(&var, &TextVar::changed, entry, &QLineEdit::setText);
}
