// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/file_versions.h"
#include "engine/snapshot_search.h"
#include "plan/plan.h"
#include "widgets/styles.h"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class SnapshotTreeModel;

/// The window that gets files back from the snapshots of the plan's destination, beside the main window
/// and never in its way: the snapshots newest first, the chosen one's folders listed as they are opened,
/// a search of names across every snapshot, a file's versions, and "Restaurar" (to where it came from)
/// and "Restaurar en…" (into a chosen folder) on a worker thread behind the progress window. Nothing it
/// restores replaces what is there.
class RestoreWindow : public QWidget
{
    Q_OBJECT

public:
    /// The window over `parent` (the main window), for the destination and sources of `plan`, in
    /// `palette`'s colours; its snapshots read at once.
    RestoreWindow(const BackupPlan& plan, const Palette& palette, QWidget* parent);
    ~RestoreWindow() override;

    /// Reads the destination's snapshots again and shows the newest.
    void reload();

private:
    /// What "Restaurar" and "Restaurar en…" take: an entry of one snapshot.
    struct Chosen
    {
        std::string snapshot;
        std::filesystem::path inside;
        bool folder = false;
    };

    void build();
    void show_snapshot(QTreeWidgetItem* item);
    void tree_choice_changed();
    void search();
    void show_tree();
    void result_chosen();
    void version_chosen();
    void choose(std::optional<Chosen> chosen, bool show_versions);
    void show_versions(const std::filesystem::path& original);
    void restore_to_original();
    void restore_to_chosen_folder();
    void start_restore(const Chosen& chosen, const std::filesystem::path& folder,
                       const std::filesystem::path& name, std::size_t mirrored);
    std::optional<std::filesystem::path> original_of(const Chosen& chosen) const;
    QString moment_of(const std::string& snapshot) const;

    BackupPlan plan_;
    Palette palette_;
    std::vector<std::filesystem::path> sources_;
    SnapshotCatalogue catalogue_;
    QString catalogue_error_;
    std::vector<SearchHit> hits_;
    std::vector<FileVersion> versions_;
    std::optional<Chosen> chosen_;

    QLabel* caption_ = nullptr;
    QTreeWidget* snapshot_list_ = nullptr;
    QLineEdit* search_field_ = nullptr;
    QPushButton* search_button_ = nullptr;
    QPushButton* show_tree_button_ = nullptr;
    QStackedWidget* views_ = nullptr;
    QTreeView* tree_ = nullptr;
    SnapshotTreeModel* model_ = nullptr;
    QTreeWidget* results_ = nullptr;
    QTreeWidget* version_list_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* restore_button_ = nullptr;
    QPushButton* restore_to_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};
