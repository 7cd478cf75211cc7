// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "widgets/styles.h"
#include "wizard/wizard_page.h"

#include <QStringList>

class QListWidget;
class QPushButton;

/// Page 1, the source folders: the ordered list of folders to copy, built with the folder chooser.
class SelectionPage : public WizardPage
{
    Q_OBJECT

public:
    /// The page with its folder list and its three buttons, in `palette`'s colours.
    SelectionPage(const Palette& palette, QWidget* parent);

    /// "Continuar →": there is a folder, else a warning.
    bool can_move_on() override { return select_destination(); }

    /// "+ Agregar Carpeta": appends the chosen folder unless it is already listed.
    void add_folder();
    /// "- Eliminar Seleccionada": removes the selected rows' folders.
    void remove_folder();
    /// Shows folders_to_backup in the list again, nothing selected.
    void update_folder_listbox();
    /// Page 1's forward check: true when there is a folder, else a warning.
    bool select_destination();

    QStringList folders_to_backup;
    QListWidget* folder_listbox = nullptr;
    QPushButton* ready_button = nullptr;
};
