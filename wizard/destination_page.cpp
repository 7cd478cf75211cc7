// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/destination_page.h"

#include "base/chosen_folder.h"
#include "base/path_text.h"
#include "widgets/dialogs.h"
#include "widgets/focus_mark.h"
#include "widgets/layout.h"
#include "widgets/styles.h"
#include "wizard/page_parts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds the page from top to bottom, since each pack() adds to the end of the column: the
// caption, the row with the entry and its button, then the navigation. The widgets made here get a
// parent at once, which deletes them.
DestinationPage::DestinationPage(QWidget* parent)
    : WizardPage(QStringLiteral("destination_frame"),
                 QStringLiteral("Selecciona dónde guardar la copia de seguridad"), QStringLiteral("Destino"),
                 parent)
{
    auto* caption =
        make_label(this, QStringLiteral("La copia de seguridad se guardará en una carpeta con fecha y hora"),
                   QStringLiteral("Subtitle.TLabel"));
    caption->setObjectName(QStringLiteral("destination_caption"));
    pack(column(), caption, QMargins(0, 5, 0, 5));

    auto* path_row_frame = make_frame(this);
    path_row_frame->setObjectName(QStringLiteral("destination_row"));
    pack(column(), path_row_frame, QMargins(20, 15, 20, 15), Place::fill);
    auto* path_row = make_row(path_row_frame);
    auto* entry = new QLineEdit(path_row_frame);
    entry->setObjectName(QStringLiteral("destination_entry"));
    entry->setFont(QFont(QStringLiteral("Arial"), 10));
    // From here on the entry changes only through destination_var; the binding also makes it
    // read-only and fills in the current value.
    bind_entry(destination_var, entry);
    // Inside the entry's own frame, in the theme's highlight colour.
    add_focus_mark(entry, QPalette::Highlight, 1);
    entry->setAccessibleName(QStringLiteral("Carpeta de destino"));
    entry->setAccessibleDescription(
        QStringLiteral("Se elige con Examinar. Cada copia se guarda dentro, en una "
                       "carpeta con la fecha y la hora."));
    // The stretch of 1 gives the row's spare width to the entry, and the button beside it keeps
    // its own.
    pack(path_row, entry, QMargins(0, 0, 10, 0), Place::fill, 1);
    auto* browse =
        make_button(path_row_frame, QStringLiteral("&Examinar"), QStringLiteral("Secondary.TButton"));
    browse->setObjectName(QStringLiteral("browse_button"));
    browse->setAccessibleDescription(QStringLiteral("Abre el selector para elegir la carpeta de destino"));
    pack(path_row, browse, QMargins());

    QFrame* navigation = add_navigation(this, "destination_navigation");
    dest_back_button = add_navigation_button(navigation, QStringLiteral("\u2190 &Atrás"),
                                             QStringLiteral("Secondary.TButton"), "dest_back_button");
    dest_next_button = add_navigation_button(navigation, QStringLiteral("&Siguiente \u2192"),
                                             QStringLiteral("Accent.TButton"), "dest_next_button");
    // Takes up the height left over, so that the rows above stay together at the top instead of
    // spreading out.
    column()->addStretch(1);

    set_navigation(dest_back_button, dest_next_button);
    connect(browse, &QPushButton::clicked, this, [this] { select_destination_folder(); });
}

void DestinationPage::select_destination_folder()
{
    const QString answer =
        dialogs::choose_directory(window(), QStringLiteral("Seleccionar destino para la copia de seguridad"));
    // A cancelled chooser answers with empty text; returning here keeps the destination chosen
    // before.
    if (answer.isEmpty())
        return;
    // The answer is text as displayed, and several folders can be displayed alike. No value comes
    // back when it cannot be told which one was meant, and then the old destination stays too.
    const std::optional<QString> folder = chosen_folder(answer);
    if (!folder) {
        warn_ambiguous_folder(window(), answer);
        return;
    }
    set_destination(*folder);
}

bool DestinationPage::show_schedule_step()
{
    // Tests the stored folder and not destination_var, which holds only its displayable form.
    if (backup_destination.isEmpty()) {
        dialogs::show_warning(window(), QStringLiteral("Advertencia"),
                              QStringLiteral("Debes seleccionar un destino para la copia de seguridad."));
        return false;
    }
    return true;
}

void DestinationPage::set_destination(const QString& folder)
{
    // The folder itself is stored apart from its shown text, because the text may not lead back to
    // it. It is stored first, so that whatever reacts to destination_var changing already finds
    // the new folder. When two folders are shown alike, the variable does not change and emits
    // nothing, but the destination is still replaced.
    backup_destination = folder;
    destination_var.set(shown_text(folder));
}
