// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/wizard_page.h"

#include "widgets/layout.h"
#include "widgets/styles.h"

#include <QBoxLayout>

WizardPage::WizardPage(const QString& name, const QString& title, QWidget* parent)
    : QFrame(parent), title_(title)
{
    set_named_style(this, QStringLiteral("TFrame"));
    setObjectName(name);
    make_column(this);
}

void WizardPage::set_navigation(QPushButton* back, QPushButton* next)
{
    back_ = back;
    next_ = next;
}

QBoxLayout* WizardPage::column() const
{
    return static_cast<QBoxLayout*>(layout());
}
