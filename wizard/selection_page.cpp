// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/selection_page.h"

#include "base/chosen_folder.h"
#include "base/path_text.h"
#include "widgets/dialogs.h"
#include "widgets/layout.h"
#include "widgets/styles.h"
#include "wizard/flat_selection_delegate.h"
#include "wizard/page_parts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace {

/// A scroll bar beside `view` that moves with the view's own, and the view with it.
QScrollBar* link_scroll_bar(QAbstractItemView* view, QWidget* parent)
{
    auto* bar = new QScrollBar(Qt::Vertical, parent);
    QScrollBar* inner = view->verticalScrollBar();
    // Hiding the inner bar doesn't stop it: it still holds the view's range and position, which is
    // what the outer bar copies.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, &QScrollBar::setRange);
    // The two bars drive each other without looping, because a Qt scroll bar emits valueChanged
    // only when its value really changes: the echo arrives with the value already set and ends
    // there.
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // The connections only report later changes, so the range that the view has now is copied once
    // by hand.
    bar->setRange(inner->minimum(), inner->maximum());
    return bar;
}

} // namespace

SelectionPage::SelectionPage(const Palette& palette, QWidget* parent)
    : WizardPage(QStringLiteral("selection_frame"), QStringLiteral("Selecciona las carpetas a respaldar"),
                 QStringLiteral("Carpetas"), parent)
{
    auto* panel = make_frame(this, QStringLiteral("Listbox.TFrame"));
    panel->setObjectName(QStringLiteral("folder_panel"));
    // The stretch of 1 gives the panel the page's spare height, so the list grows with the window
    // while the button row keeps its size.
    pack(column(), panel, QMargins(10, 10, 10, 10), Place::fill, 1);
    auto* panel_row = make_row(panel);

    folder_listbox = new QListWidget(panel);
    folder_listbox->setObjectName(QStringLiteral("folder_listbox"));
    mark_focus_in_panel(folder_listbox);
    folder_listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    folder_listbox->setFont(QFont(QStringLiteral("Arial"), 10));
    folder_listbox->setFrameShape(QFrame::NoFrame);
    // Tab reaches the list, so a keyboard alone can select rows to remove.
    folder_listbox->setFocusPolicy(Qt::StrongFocus);
    // A long path is shown whole: the list scrolls sideways rather than cutting it, and each row's
    // tooltip holds its path.
    folder_listbox->setTextElideMode(Qt::ElideNone);
    folder_listbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette colours = folder_listbox->palette();
    colours.setColor(QPalette::Base, palette.light_bg);
    colours.setColor(QPalette::Highlight, palette.accent_color);
    colours.setColor(QPalette::HighlightedText, palette.text_color);
    // `colours` is a copy of the list's palette, so the three changes have no effect until it is
    // set back here.
    folder_listbox->setPalette(colours);
    // A view doesn't take ownership of its delegate; making the list its parent is what gets it
    // deleted.
    folder_listbox->setItemDelegate(new FlatSelectionDelegate(palette.secondary_color, folder_listbox));
    folder_listbox->setAccessibleName(QStringLiteral("Carpetas a respaldar"));
    folder_listbox->setAccessibleDescription(QStringLiteral(
        "Las carpetas que se copiarán, en orden. Selecciona las que quieras quitar de la lista."));
    // An estimate of one row: the font's height, 2 px more, and the extra height the delegate
    // adds. The list then never shrinks below eight such rows, so a change to the delegate's
    // height carries over by itself.
    const int row_height =
        QFontMetrics(folder_listbox->font()).height() + 2 + FlatSelectionDelegate::extra_height;
    folder_listbox->setMinimumHeight(8 * row_height);
    pack(panel_row, folder_listbox, QMargins(5, 5, 5, 5), Place::fill, 1);
    QScrollBar* scroll_bar = link_scroll_bar(folder_listbox, panel);
    scroll_bar->setObjectName(QStringLiteral("folder_scrollbar"));
    scroll_bar->setAccessibleName(QStringLiteral("Desplazar la lista de carpetas"));
    pack(panel_row, scroll_bar, QMargins(0, 5, 0, 5), Place::fill);

    auto* buttons = make_frame(this);
    buttons->setObjectName(QStringLiteral("selection_buttons"));
    pack(column(), buttons, QMargins(0, 10, 0, 10), Place::fill);
    auto* row = make_row(buttons);
    auto* add_button =
        make_button(buttons, QStringLiteral("+ &Agregar Carpeta"), QStringLiteral("Secondary.TButton"));
    add_button->setObjectName(QStringLiteral("add_folder_button"));
    add_button->setAccessibleDescription(
        QStringLiteral("Abre el selector para añadir una carpeta a la lista"));
    pack(row, add_button, QMargins(5, 0, 5, 0));
    auto* remove_button =
        make_button(buttons, QStringLiteral("- &Eliminar Seleccionada"), QStringLiteral("Secondary.TButton"));
    remove_button->setObjectName(QStringLiteral("remove_folder_button"));
    remove_button->setAccessibleDescription(QStringLiteral("Quita de la lista las carpetas seleccionadas"));
    pack(row, remove_button, QMargins(5, 0, 5, 0));
    // The stretch sits between the two list buttons and the forward one, pushing the latter to the
    // right end of the row.
    row->addStretch(1);
    ready_button =
        make_button(buttons, QStringLiteral("&Continuar \u2192"), QStringLiteral("Accent.TButton"));
    ready_button->setObjectName(QStringLiteral("ready_button"));
    pack(row, ready_button, QMargins(5, 0, 5, 0));

    // The null says that this page has no back button.
    set_navigation(nullptr, ready_button);
    connect(add_button, &QPushButton::clicked, this, [this] { add_folder(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_folder(); });
}

// Turns the dialog's answer into one definite folder before touching the list. Each early return
// leaves both folders_to_backup and the rows shown as they were.
void SelectionPage::add_folder()
{
    const QString answer =
        dialogs::choose_directory(window(), QStringLiteral("Seleccionar carpeta para backup"));
    if (answer.isEmpty())
        return;
    // No value means that the answer couldn't be settled as a single folder; the user is told so
    // and nothing is added.
    const std::optional<QString> folder = chosen_folder(answer);
    if (!folder) {
        warn_ambiguous_folder(window(), answer);
        return;
    }
    // Compares the folder as chosen_folder gave it, not the raw answer, so different answers that
    // lead to the same text count as one. A repeat is dropped without a message.
    if (folders_to_backup.contains(*folder))
        return;
    folders_to_backup.append(*folder);
    update_folder_listbox();
}

// Relies on row n of the list showing entry n of folders_to_backup. update_folder_listbox keeps
// that true by rebuilding in order, so sorting or filtering the rows alone would make this remove
// the wrong folders.
void SelectionPage::remove_folder()
{
    // The numbers are copied out first because selectedRows promises no order, and they need
    // sorting before use.
    QList<int> rows;
    for (const QModelIndex& index : folder_listbox->selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty())
        return;
    // From the highest row down, so the rows still to remove keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // With A, B, C, D and rows 1 and 3 selected, D goes first and then B, leaving A and C.
    // Starting with row 1 would leave three entries, and index 3 would be past the end.
    for (int row : rows)
        folders_to_backup.removeAt(row);
    update_folder_listbox();
}

// Rebuilds the rows from folders_to_backup, which is the real list; the widget is only its
// display. Code that changes the folders must call this afterwards.
void SelectionPage::update_folder_listbox()
{
    folder_listbox->clear();
    for (const QString& folder : folders_to_backup) {
        // Giving the list to the item's constructor already appends the row and hands over
        // ownership, so there is no addItem, and clear() deletes the items on the next rebuild.
        auto* row = new QListWidgetItem(shown_text(folder), folder_listbox);
        row->setToolTip(shown_text(folder));
    }
    folder_listbox->clearSelection();
}

// Answers whether the user may go on, which takes at least one folder. It doesn't change the page
// itself: it warns and answers false, or just answers true.
bool SelectionPage::select_destination()
{
    if (folders_to_backup.isEmpty()) {
        dialogs::show_warning(window(), QStringLiteral("Advertencia"),
                              QStringLiteral("Debes seleccionar al menos una carpeta para hacer backup."));
        return false;
    }
    return true;
}
