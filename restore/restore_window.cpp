// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/restore_window.h"

#include "base/chosen_folder.h"
#include "base/outcome_text.h"
#include "base/path_text.h"
#include "engine/clock.h"
#include "engine/snapshot_places.h"
#include "progress/progress_window.h"
#include "restore/restore_run.h"
#include "restore/snapshot_tree_model.h"
#include "runs/run_record.h"
#include "runs/snapshot_files.h"
#include "widgets/dialogs.h"
#include "widgets/layout.h"
#include "widgets/window_geometry.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr int window_width = 900;
constexpr int window_height = 640;
// More hits than a person reads; a longer text finds fewer.
constexpr std::size_t most_hits = 500;
// The restored copies that a box names one by one; the rest are counted.
constexpr std::size_t named_copies = 10;

// The column the restore window's lists keep their snapshot's name in.
constexpr int name_role = Qt::UserRole;

// Builds a flat, read-only list in which one row at a time can be selected. Uniform row heights
// let Qt measure a single row instead of every one, which counts when a search fills the list with
// hundreds.
QTreeWidget* make_list(QWidget* parent, const char* name, const QString& accessible,
                       const QStringList& headers, const QColor& background)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setAccessibleName(accessible);
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFont(QFont(QStringLiteral("Arial"), 9));
    QPalette colours = list->palette();
    colours.setColor(QPalette::Base, background);
    list->setPalette(colours);
    return list;
}

QLabel* make_caption(QWidget* parent, const char* name, const QString& text)
{
    auto* label = make_label(parent, text, QStringLiteral("Subtitle.TLabel"));
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

// The accessible name is given apart from the text because the visible word alone may say too
// little: the button "Restaurar" is read out as "Restaurar a su sitio".
QPushButton* make_named_button(QWidget* parent, const char* name, const QString& text, const QString& style,
                               const QString& accessible)
{
    QPushButton* button = make_button(parent, text, style);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(accessible);
    return button;
}

} // namespace

// build has to run before reload: reload selects the first snapshot and relies on the widgets and
// connections made in build to show it. From then on each selection in the tree, the results or
// the versions ends in choose, which keeps the one item that the restore buttons act on.
RestoreWindow::RestoreWindow(const BackupPlan& plan, const Palette& palette, QWidget* parent)
    : QWidget(parent, Qt::Window), plan_(plan), palette_(palette)
{
    setObjectName(QStringLiteral("restore_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Restaurar archivos"));
    setAccessibleName(QStringLiteral("Restaurar archivos"));
    for (const QString& folder : plan_.folders_to_backup)
        sources_.push_back(native_path(folder));
    build();
    centre_on_screen(this, QSize(window_width, window_height));
    keep_frame_on_screen(this, QSize(window_width, window_height));
    // The size fits the screen; the user may make it larger or smaller from there.
    setMinimumSize(400, 300);
    // QWIDGETSIZE_MAX is Qt's value for no maximum, so this lifts whatever upper limit the sizing
    // above has set.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    reload();
}

// The model is a child of this window, so QObject's destructor deletes it only after the window's
// own members, the catalogue among them, are gone. Passing null here takes the catalogue away from
// the model while both still exist.
RestoreWindow::~RestoreWindow()
{
    // The views go after the catalogue, which the model must not read any more.
    model_->show_snapshot(nullptr, {});
}

// Makes the widgets from top to bottom and connects them last. The handlers use widgets from all
// over the window, such as the version list and the restore buttons, so none of them may run
// before everything is in place.
void RestoreWindow::build()
{
    auto* window_column = make_column(this);
    auto* content = make_frame(this);
    content->setObjectName(QStringLiteral("restore_content"));
    window_column->addWidget(content);
    auto* column = make_column(content);
    column->setContentsMargins(15, 10, 15, 10);

    auto* title = make_label(content, QStringLiteral("Restaurar archivos"), QStringLiteral("Title.TLabel"));
    title->setObjectName(QStringLiteral("restore_title"));
    pack(column, title, QMargins(0, 0, 0, 5));
    caption_ = make_caption(content, "restore_caption", QString());
    pack(column, caption_, QMargins(0, 0, 0, 8), Place::fill);

    auto* search_row_frame = make_frame(content);
    search_row_frame->setObjectName(QStringLiteral("search_row"));
    auto* search_row = make_row(search_row_frame);
    search_field_ = new QLineEdit(search_row_frame);
    search_field_->setObjectName(QStringLiteral("search_field"));
    search_field_->setAccessibleName(QStringLiteral("Buscar por nombre en todas las copias"));
    search_field_->setPlaceholderText(QStringLiteral("Buscar por nombre en todas las copias"));
    search_field_->setFont(QFont(QStringLiteral("Arial"), 10));
    search_field_->setClearButtonEnabled(true);
    pack(search_row, search_field_, QMargins(0, 0, 8, 0), Place::fill, 1);
    search_button_ = make_named_button(search_row_frame, "search_button", QStringLiteral("Buscar"),
                                       QStringLiteral("Secondary.TButton"), QStringLiteral("Buscar"));
    pack(search_row, search_button_, QMargins(0, 0, 8, 0));
    show_tree_button_ =
        make_named_button(search_row_frame, "show_snapshot_button", QStringLiteral("Ver la copia elegida"),
                          QStringLiteral("Secondary.TButton"), QStringLiteral("Ver la copia elegida"));
    pack(search_row, show_tree_button_, QMargins());
    pack(column, search_row_frame, QMargins(0, 0, 0, 8), Place::fill);

    auto* sides = new QSplitter(Qt::Horizontal, content);
    sides->setObjectName(QStringLiteral("restore_splitter"));
    sides->setChildrenCollapsible(false);
    snapshot_list_ = make_list(
        sides, "snapshot_list", QStringLiteral("Copias de seguridad"),
        {QStringLiteral("Copia"), QStringLiteral("Estado"), QStringLiteral("Archivos")}, palette_.light_bg);
    // Only a starting value: reload replaces it with the width that the filled columns need.
    snapshot_list_->setMinimumWidth(180);
    sides->addWidget(snapshot_list_);

    auto* right = new QSplitter(Qt::Vertical, sides);
    right->setObjectName(QStringLiteral("restore_right_splitter"));
    right->setChildrenCollapsible(false);
    // The tree and the search results share this one place. show_tree and search decide which of
    // them is in front, and both stay filled while hidden.
    views_ = new QStackedWidget(right);
    views_->setObjectName(QStringLiteral("restore_views"));
    model_ = new SnapshotTreeModel(this);
    model_->setObjectName(QStringLiteral("snapshot_tree_model"));
    tree_ = new QTreeView(views_);
    tree_->setObjectName(QStringLiteral("snapshot_tree"));
    tree_->setAccessibleName(QStringLiteral("Carpetas y archivos de la copia elegida"));
    tree_->setModel(model_);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setFont(QFont(QStringLiteral("Arial"), 9));
    // The spare width goes to the name column. With the last section stretching as well, the
    // modified column would take a share of it.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(SnapshotTreeModel::name_column, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(SnapshotTreeModel::size_column, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(SnapshotTreeModel::modified_column, QHeaderView::ResizeToContents);
    QPalette tree_colours = tree_->palette();
    tree_colours.setColor(QPalette::Base, palette_.light_bg);
    tree_->setPalette(tree_colours);
    views_->addWidget(tree_);
    results_ = make_list(
        views_, "search_results", QStringLiteral("Resultados de la búsqueda"),
        {QStringLiteral("Nombre"), QStringLiteral("Carpeta de origen"), QStringLiteral("Copia más reciente")},
        palette_.light_bg);
    // Here the source folder is the column that stretches, since its paths vary most in length;
    // the other two take the width of their contents.
    results_->header()->setStretchLastSection(false);
    results_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    results_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    results_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    views_->addWidget(results_);
    right->addWidget(views_);

    auto* versions_panel = make_frame(right);
    versions_panel->setObjectName(QStringLiteral("versions_panel"));
    auto* versions_column = make_column(versions_panel);
    auto* versions_caption = new QLabel(QStringLiteral("Versiones del archivo elegido"), versions_panel);
    versions_caption->setObjectName(QStringLiteral("versions_caption"));
    versions_caption->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(palette_.text_color.name()));
    versions_caption->setFont(QFont(QStringLiteral("Arial"), 10, QFont::Bold));
    pack(versions_column, versions_caption, QMargins(0, 6, 0, 4), Place::start);
    version_list_ = make_list(versions_panel, "version_list", QStringLiteral("Versiones del archivo elegido"),
                              {QStringLiteral("Desde la copia"), QStringLiteral("Tamaño"),
                               QStringLiteral("Modificado"), QStringLiteral("En")},
                              palette_.light_bg);
    pack(versions_column, version_list_, QMargins(), Place::fill, 1);
    right->addWidget(versions_panel);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    sides->addWidget(right);
    sides->setStretchFactor(0, 1);
    sides->setStretchFactor(1, 2);
    pack(column, sides, QMargins(0, 0, 0, 8), Place::fill, 1);

    status_ = make_caption(content, "restore_status", QString());
    status_->setAccessibleName(QStringLiteral("Estado"));
    pack(column, status_, QMargins(0, 0, 0, 8), Place::fill);

    auto* buttons_frame = make_frame(content);
    buttons_frame->setObjectName(QStringLiteral("restore_buttons"));
    auto* buttons = make_row(buttons_frame);
    restore_button_ =
        make_named_button(buttons_frame, "restore_button", QStringLiteral("Restaurar"),
                          QStringLiteral("Accent.TButton"), QStringLiteral("Restaurar a su sitio"));
    restore_button_->setToolTip(
        QStringLiteral("Lo devuelve a la carpeta de donde vino, sin sobrescribir nada"));
    pack(buttons, restore_button_, QMargins(0, 0, 10, 0));
    restore_to_button_ =
        make_named_button(buttons_frame, "restore_to_button", QStringLiteral("Restaurar en…"),
                          QStringLiteral("Secondary.TButton"), QStringLiteral("Restaurar en otra carpeta"));
    pack(buttons, restore_to_button_, QMargins(0, 0, 10, 0));
    buttons->addStretch(1);
    close_button_ = make_named_button(buttons_frame, "close_restore_button", QStringLiteral("Cerrar"),
                                      QStringLiteral("Secondary.TButton"), QStringLiteral("Cerrar"));
    pack(buttons, close_button_, QMargins());
    pack(column, buttons_frame, QMargins(), Place::fill);
    // Nothing is chosen yet. From here on choose switches both buttons together with chosen_.
    restore_button_->setEnabled(false);
    restore_to_button_->setEnabled(false);

    // The item is null when the list loses its current row, as when it is cleared; show_snapshot
    // takes that as no snapshot.
    connect(snapshot_list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { show_snapshot(item); });
    // The selection model belongs to the model set above: another setModel would bring a new one
    // and leave this connection on the old. A change of snapshot therefore changes what model_
    // holds and never replaces it.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { tree_choice_changed(); });
    connect(model_, &SnapshotTreeModel::listing_failed, status_, &QLabel::setText);
    connect(search_field_, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(search_button_, &QPushButton::clicked, this, [this] { search(); });
    connect(show_tree_button_, &QPushButton::clicked, this, [this] { show_tree(); });
    connect(results_, &QTreeWidget::currentItemChanged, this, [this] { result_chosen(); });
    connect(version_list_, &QTreeWidget::currentItemChanged, this, [this] { version_chosen(); });
    connect(restore_button_, &QPushButton::clicked, this, [this] { restore_to_original(); });
    connect(restore_to_button_, &QPushButton::clicked, this, [this] { restore_to_chosen_folder(); });
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

// Reads the destination and fills the snapshot list from it. A read error does not end the work:
// it is kept as text for the status line, and whatever snapshots the catalogue does hold are still
// listed.
void RestoreWindow::reload()
{
    const fs::path destination = native_path(plan_.backup_destination);
    const QString shown = display_path(destination);
    caption_->setText(QStringLiteral("Copias de seguridad en %1").arg(shown));
    catalogue_error_.clear();
    const int error = read_snapshots(catalogue_, destination);
    if (error != 0)
        catalogue_error_ = failure_text(source_failure(FailedAction::read_folder, destination, error));
    const RunHistory history = read_record();
    snapshot_list_->clear();
    for (const CataloguedSnapshot& snapshot : catalogue_.snapshots()) {
        auto* item = new QTreeWidgetItem(snapshot_list_);
        item->setText(0, moment_of(snapshot.name));
        QString state = snapshot_state_text(snapshot.state);
        if (!snapshot.own)
            state += QStringLiteral(", de otro usuario");
        item->setText(1, state);
        item->setText(2, snapshot_files_text(catalogue_, snapshot, history));
        item->setToolTip(0, QString::fromStdString(snapshot.name));
        // The first column shows a moment, from which the snapshot's name cannot be got back, so
        // the name itself travels with the row for show_snapshot to read.
        item->setData(0, name_role, QString::fromStdString(snapshot.name));
    }
    for (int column = 0; column < 3; ++column)
        snapshot_list_->resizeColumnToContents(column);
    // Wide enough for all three columns plus a few pixels, but never more than 360, so that long
    // texts do not squeeze the tree: columns of 300 in all give 304, columns of 500 give 360.
    snapshot_list_->setMinimumWidth(std::min(snapshot_list_->header()->length() + 4, 360));
    // "No snapshots yet" is said only if the read went well; after an error an empty list proves
    // nothing, so the error is shown instead. With snapshots and no error the text is empty, which
    // clears the line.
    status_->setText(catalogue_error_.isEmpty() && catalogue_.snapshots().empty()
                         ? QStringLiteral("El destino no tiene ninguna copia todavía.")
                         : catalogue_error_);
    // Done after the status text is set, because showing a snapshot can put a listing failure of
    // its own there. Selecting a row reaches show_snapshot through the list's signal; with no rows
    // there is nothing to select, so it is called directly to empty the tree.
    if (snapshot_list_->topLevelItemCount() > 0)
        snapshot_list_->setCurrentItem(snapshot_list_->topLevelItem(0));
    else
        show_snapshot(nullptr);
}

// Falls back to the snapshot's plain name when the catalogue does not hold it or has no time for
// it, so a row is never left without a text for that reason.
QString RestoreWindow::moment_of(const std::string& snapshot) const
{
    const CataloguedSnapshot* held = find_snapshot(catalogue_, snapshot);
    if (!held || !held->time)
        return QString::fromStdString(snapshot);
    return snapshot_moment_text(*held->time, local_now());
}

// Also brings the tree to the front when search results were showing, and drops the choice
// together with its versions, since it was made before this snapshot was picked. Null empties the
// tree.
void RestoreWindow::show_snapshot(QTreeWidgetItem* item)
{
    const std::string name = item ? item->data(0, name_role).toString().toStdString() : std::string();
    model_->show_snapshot(item ? &catalogue_ : nullptr, name);
    show_tree();
    choose(std::nullopt, true);
}

// The button is enabled only while the results cover the tree; with the tree in front it would
// have nothing to do.
void RestoreWindow::show_tree()
{
    views_->setCurrentWidget(tree_);
    show_tree_button_->setEnabled(false);
}

// An invalid index means that the tree has no current row, so the restore buttons go off instead
// of keeping the previous item.
void RestoreWindow::tree_choice_changed()
{
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid()) {
        choose(std::nullopt, true);
        return;
    }
    choose(Chosen{model_->snapshot(), model_->inside(current), model_->is_folder(current)}, true);
}

// Looks for the text in the whole catalogue, not just in the snapshot selected on the left. Text
// that is empty once trimmed is no search and leads back to the tree.
void RestoreWindow::search()
{
    const QString text = search_field_->text().trimmed();
    if (text.isEmpty()) {
        show_tree();
        return;
    }
    // The search runs on the GUI thread and the window stands still until it returns. Qt stacks
    // override cursors, so this call needs its matching restore below.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The view handed to the search points into this array, which therefore has to be a variable
    // that outlives the call.
    const QByteArray bytes = text.toUtf8();
    SearchResult result =
        search_snapshots(catalogue_, std::string_view(bytes.constData(), bytes.size()), most_hits);
    QApplication::restoreOverrideCursor();
    // Row i of results_ stands for hits_[i]: result_chosen finds a hit by its row number alone.
    // Both must be filled in the same order, and the list must not be sorted by itself.
    hits_ = std::move(result.hits);
    results_->clear();
    const QIcon folder_icon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon file_icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const SearchHit& hit : hits_) {
        auto* item = new QTreeWidgetItem(results_);
        item->setText(0, display_name(native::name_bytes(hit.original.filename())));
        item->setIcon(0, hit.folder ? folder_icon : file_icon);
        item->setText(1, display_path(hit.original.parent_path()));
        item->setText(2, moment_of(hit.snapshot));
        item->setToolTip(0, display_path(hit.original));
    }
    views_->setCurrentWidget(results_);
    show_tree_button_->setEnabled(true);
    // No row of the new results is selected yet, so an earlier choice must not stay behind for the
    // restore buttons to act on.
    choose(std::nullopt, true);
    QString said;
    // The order of the tests matters: a search cut off at the limit holds 500 hits and says "Más
    // de 500 resultados", not "500 resultados", which would pass for the full number.
    if (hits_.empty())
        said = QStringLiteral("Ninguna copia tiene nombres con \"%1\".").arg(text);
    else if (result.more)
        said = QStringLiteral("Más de %1 resultados: escribe más letras para ver menos.").arg(most_hits);
    else
        said = hits_.size() == 1 ? QStringLiteral("1 resultado.")
                                 : QStringLiteral("%1 resultados.").arg(hits_.size());
    // Added to whichever sentence came out, so that even "no hits" is not taken to speak for
    // snapshots that were not searched.
    if (result.unsearched != 0)
        said += QStringLiteral(" Sin buscar: %1 copias sin índice propio (sin terminar o de otro usuario).")
                    .arg(result.unsearched);
    status_->setText(said);
}

void RestoreWindow::result_chosen()
{
    // Without a current item the index is -1, which the range test below turns into no choice.
    const int row = results_->indexOfTopLevelItem(results_->currentItem());
    if (row < 0 || row >= static_cast<int>(hits_.size())) {
        choose(std::nullopt, true);
        return;
    }
    const SearchHit& hit = hits_[static_cast<std::size_t>(row)];
    choose(Chosen{hit.snapshot, hit.inside, hit.folder}, true);
}

void RestoreWindow::version_chosen()
{
    const int row = version_list_->indexOfTopLevelItem(version_list_->currentItem());
    // Unlike in result_chosen, no row means leaving the choice alone. choose sets chosen_ and then
    // clears this list, which can bring control back here with no current item; dropping the
    // choice at that point would undo the one just made.
    if (row < 0 || row >= static_cast<int>(versions_.size()))
        return;
    const FileVersion& version = versions_[static_cast<std::size_t>(row)];
    // The version is restored from the snapshot named in its row, at the path it has there. The
    // false at the end keeps choose from rebuilding the version list, which would clear the very
    // rows the user is picking from.
    choose(Chosen{version.first, version.inside, false}, false);
}

// Sets the item to restore and switches both buttons with it. With `show_versions_of_it` the
// version list is rebuilt too; it stays empty for no choice, for a folder and for a file whose
// original path is not known.
void RestoreWindow::choose(std::optional<Chosen> chosen, bool show_versions_of_it)
{
    chosen_ = std::move(chosen);
    restore_button_->setEnabled(chosen_.has_value());
    restore_to_button_->setEnabled(chosen_.has_value());
    if (!show_versions_of_it)
        return;
    version_list_->clear();
    versions_.clear();
    if (!chosen_ || chosen_->folder)
        return;
    if (const std::optional<fs::path> original = original_of(*chosen_))
        show_versions(*original);
}

// Versions are looked up by the file's original path and not by its path inside one snapshot, so
// the same list comes up whether the file was chosen in the tree or among the results.
void RestoreWindow::show_versions(const fs::path& original)
{
    versions_ = file_versions(catalogue_, original, sources_);
    // While the rows are added the list sends no signals, so version_chosen cannot swap the user's
    // choice for a version nobody picked. The block ends with the function, and clicks work again.
    const QSignalBlocker quiet(version_list_);
    for (const FileVersion& version : versions_) {
        auto* item = new QTreeWidgetItem(version_list_);
        QString first = moment_of(version.first);
        const CataloguedSnapshot* held = find_snapshot(catalogue_, version.first);
        if (held && held->state == SnapshotState::unfinished)
            first += QStringLiteral(" (sin terminar)");
        item->setText(0, first);
        item->setToolTip(0, QString::fromStdString(version.first));
        item->setText(1, file_size_text(version.size));
        item->setText(2, modified_text(version.modified_ns));
        item->setText(3, version.snapshots == 1 ? QStringLiteral("1 copia")
                                                : QStringLiteral("%1 copias").arg(version.snapshots));
    }
    for (int column = 0; column < 4; ++column)
        version_list_->resizeColumnToContents(column);
}

// Gives nothing when the snapshot is not in the catalogue or when no original path comes out for
// the item. choose then leaves the versions empty, and restore_to_original points the user to the
// other button.
std::optional<fs::path> RestoreWindow::original_of(const Chosen& chosen) const
{
    const CataloguedSnapshot* snapshot = find_snapshot(catalogue_, chosen.snapshot);
    if (!snapshot)
        return std::nullopt;
    return original_path(snapshot_sources(catalogue_, *snapshot, sources_), chosen.inside);
}

void RestoreWindow::restore_to_original()
{
    if (!chosen_)
        return;
    const std::optional<fs::path> original = original_of(*chosen_);
    if (!original) {
        dialogs::show_error(this, QStringLiteral("Error"),
                            QStringLiteral("No se sabe de qué carpeta vino \"%1\": usa «Restaurar en…».")
                                .arg(display_path(chosen_->inside)));
        return;
    }
    // Counts the parts of the path inside the snapshot; one less is the number of folders above
    // the item. For docs/2024/a.txt the depth is 3 and 2 is passed on. The path needs at least one
    // part, as the subtraction is unsigned.
    const auto depth =
        static_cast<std::size_t>(std::distance(chosen_->inside.begin(), chosen_->inside.end()));
    start_restore(*chosen_, original->parent_path(), original->filename(), depth - 1);
}

void RestoreWindow::restore_to_chosen_folder()
{
    if (!chosen_)
        return;
    const QString answer = dialogs::choose_directory(this, QStringLiteral("Restaurar en…"));
    // An empty answer means that no folder was picked, so nothing is started and nothing is said.
    if (answer.isEmpty())
        return;
    const std::optional<QString> folder = chosen_folder(answer);
    if (!folder) {
        dialogs::show_warning(
            this, QStringLiteral("Advertencia"),
            QStringLiteral("Hay varias carpetas que se muestran como \"%1\" y no se puede saber "
                           "cuál has elegido. Cambia el nombre de una de ellas y vuelve a "
                           "elegirla.")
                .arg(answer));
        return;
    }
    // Only the item's own name goes along, and 0 for the folders above it, which have no
    // counterpart in the chosen folder: docs/2024/a.txt is asked for as a.txt directly in there.
    start_restore(*chosen_, native_path(*folder), chosen_->inside.filename(), 0);
}

// Both restore buttons end here: the item is to arrive in `folder` under `name`. It checks the
// snapshot, starts the run and returns; the outcome comes later through the two connections below.
void RestoreWindow::start_restore(const Chosen& chosen, const fs::path& folder, const fs::path& name,
                                  std::size_t mirrored)
{
    const CataloguedSnapshot* snapshot = find_snapshot(catalogue_, chosen.snapshot);
    if (!snapshot)
        return;
    native::FolderInfo info;
    int error = 0;
    // For another user's snapshot, its top folder (the empty path) is opened first as a trial. If
    // that fails, the user gets one clear message before any progress window appears or a thread
    // starts.
    if (!snapshot->own && !open_inside(catalogue_, *snapshot, {}, info, error)) {
        dialogs::show_error(this, QStringLiteral("Error"),
                            unreadable_snapshot_text(QString::fromStdString(snapshot->name)));
        return;
    }
    RestoreOptions options;
    options.destination = catalogue_.path();
    options.snapshot = chosen.snapshot;
    options.items = {RestoreItem{chosen.inside, folder, name, mirrored}};

    auto* window = new ProgressWindow(this, palette_.light_bg,
                                      ProgressTexts{QStringLiteral("Restaurando archivos"),
                                                    QStringLiteral("Restaurando: "),
                                                    QStringLiteral("¡Restauración completada!")});
    // Both pointers turn null when their object goes away. The slots below run from the event
    // loop, by which time the window or the run may already have been deleted; deleting a null
    // pointer does nothing.
    const QPointer<ProgressWindow> progress(window);
    const QString folder_text = display_path(folder);
    // The worker starts inside this constructor, before the signals are connected. None can be
    // missed: they are sent from a press of "Cerrar" on this thread, which has not returned to its
    // event loop yet.
    const QPointer<RestoreRun> run(new RestoreRun(this, window, std::move(options)));
    // Queued: the progress window is deleted from outside its own code.
    connect(
        window, &ProgressWindow::close_after_success, this,
        [this, progress, run, folder_text] {
            // A copy, taken before the window is deleted: once the window is gone and the worker
            // has returned, the run deletes itself, and a reference into it would be left
            // dangling.
            const RestoreOutcome outcome = run ? run->outcome() : RestoreOutcome{};
            delete progress.data();
            QStringList lines{restore_done_text(outcome, folder_text) + u'.'};
            lines += restore_detail_lines(outcome);
            // At most ten paths are listed and the last line counts the rest from the total: with
            // 12 renamed copies it says "… y 2 más".
            for (std::size_t i = 0; i < outcome.renamed_paths.size() && i < named_copies; ++i)
                lines << QStringLiteral("  ") + display_path(outcome.renamed_paths[i]);
            if (outcome.renamed > named_copies)
                lines << QStringLiteral("  … y %1 más").arg(outcome.renamed - named_copies);
            // The status line keeps just the summary; the box shows the details as well.
            status_->setText(lines.first());
            dialogs::show_info(this, QStringLiteral("Éxito"), lines.join(u'\n'));
        },
        Qt::QueuedConnection);
    connect(
        window, &ProgressWindow::close_after_failure, this,
        [this, progress](const QString& text) {
            delete progress.data();
            status_->setText(QStringLiteral("No se pudo restaurar: ") + text);
            dialogs::show_error(this, QStringLiteral("Error"),
                                QStringLiteral("No se pudo restaurar: ") + text);
        },
        Qt::QueuedConnection);
    // The window is application-modal, so the restore buttons cannot be pressed again while it
    // stands, and show returns at once. If it is closed other than by "Cerrar", neither slot runs
    // and the status line stays as it was.
    window->show();
}
