// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/native_copy.h"

#include <QAbstractItemModel>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

/// The folders and files of one snapshot as a tree whose folders are listed only when a view opens them,
/// never all at once: names as the program shows them (bytes that are not UTF-8 as U+FFFD), their exact
/// bytes kept for the restore; size and modification time beside each. Links are shown as the links they
/// are, never followed.
class SnapshotTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        name_column,
        size_column,
        modified_column,
        column_count
    };

    explicit SnapshotTreeModel(QObject* parent = nullptr);
    ~SnapshotTreeModel() override;

    /// Shows the snapshot `name` of `catalogue`, which must stay until the next call; nothing is listed yet.
    void show_snapshot(const SnapshotCatalogue* catalogue, const std::string& name);
    /// The snapshot shown, or empty text.
    const std::string& snapshot() const { return snapshot_; }
    /// The path inside the snapshot folder of the entry at `index`.
    std::filesystem::path inside(const QModelIndex& index) const;
    /// Whether the entry at `index` is a folder of its own (not a link).
    bool is_folder(const QModelIndex& index) const;
    /// How many folders have been listed since the snapshot was shown.
    int listed_folders() const { return listed_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    /// A folder could not be listed: `text` says which and why.
    void listing_failed(const QString& text);

private:
    struct Node
    {
        std::string name;
        native::EntryInfo info;
        Node* parent = nullptr;
        int row = 0;
        bool listed = false;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node* node_of(const QModelIndex& index) const;
    std::filesystem::path inside_of(const Node* node) const;

    const SnapshotCatalogue* catalogue_ = nullptr;
    std::string snapshot_;
    std::unique_ptr<Node> root_;
    int listed_ = 0;
};
