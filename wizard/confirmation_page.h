// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/plan.h"
#include "widgets/styles.h"
#include "wizard/wizard_page.h"

#include <functional>

class QPlainTextEdit;
class QPushButton;

/// Page 4, the summary: the plan in words and the two buttons that commit it, whose actions the
/// application object gives them.
class ConfirmationPage : public WizardPage
{
    Q_OBJECT

public:
    /// The page with its summary and its three buttons; `current_plan` gives the plan to sum up.
    ConfirmationPage(const Palette& palette, std::function<BackupPlan()> current_plan, QWidget* parent);

    /// Writes the summary anew each time the page is shown.
    void refresh() override { update_summary(); }

    /// Writes the summary of the current plan into summary_text.
    void update_summary();

    QPlainTextEdit* summary_text = nullptr;
    QPushButton* conf_back_button = nullptr;
    /// "✅ Confirmar y Realizar Copia".
    QPushButton* confirm_button = nullptr;
    /// "💾 Confirmar y Cerrar".
    QPushButton* confirm_close_button = nullptr;

private:
    std::function<BackupPlan()> current_plan_;
};
