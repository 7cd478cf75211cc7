// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/snapshot_tree_model.h"

#include "base/outcome_text.h"
#include "base/path_text.h"
#include "engine/snapshot_places.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

namespace fs = std::filesystem;

// Serves one snapshot's folders to a Qt view as a tree of nodes, reading a folder through the
// catalogue only when it is fetched. show_snapshot swaps the whole tree for a single unlisted
// root; the view then asks hasChildren and canFetchMore, and fetchMore adds the children that
// index, parent and data answer from. A valid index carries the address of its node, so nodes must
// stay where they are until the next reset. The invalid index stands for the root, which is never
// shown as a row.
SnapshotTreeModel::SnapshotTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

SnapshotTreeModel::~SnapshotTreeModel() = default;

void SnapshotTreeModel::show_snapshot(const SnapshotCatalogue* catalogue, const std::string& name)
{
    // The old nodes die when root_ is replaced, so this must happen inside the reset, which makes
    // views drop the indexes pointing at them.
    beginResetModel();
    catalogue_ = catalogue;
    snapshot_ = name;
    root_ = std::make_unique<Node>();
    // Without the folder type canFetchMore would refuse the root and nothing would ever be listed.
    root_->info.type = native::EntryType::folder;
    listed_ = 0;
    endResetModel();
}

SnapshotTreeModel::Node* SnapshotTreeModel::node_of(const QModelIndex& index) const
{
    // Null until the first show_snapshot, so callers check the result.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

fs::path SnapshotTreeModel::inside_of(const Node* node) const
{
    std::vector<const Node*> chain;
    // The walk stops before the root, which has no name, so the root yields an empty path. For c
    // in a/b the chain is c, b, a, and reading it backwards gives a/b/c.
    for (; node && node->parent; node = node->parent)
        chain.push_back(node);
    fs::path path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path /= native::name_path((*it)->name);
    return path;
}

fs::path SnapshotTreeModel::inside(const QModelIndex& index) const
{
    return index.isValid() ? inside_of(node_of(index)) : fs::path();
}

bool SnapshotTreeModel::is_folder(const QModelIndex& index) const
{
    // An invalid index asks about the root, so it gives true once a snapshot is shown.
    const Node* node = node_of(index);
    return node && node->info.type == native::EntryType::folder;
}

QModelIndex SnapshotTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* folder = node_of(parent);
    if (!folder || row < 0 || column < 0 || column >= column_count ||
        row >= static_cast<int>(folder->children.size()))
        return {};
    return createIndex(row, column, folder->children[static_cast<std::size_t>(row)].get());
}

QModelIndex SnapshotTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = node_of(child);
    // Top-level entries report an invalid parent, because the root has no index of its own.
    if (!child.isValid() || !node || !node->parent || node->parent == root_.get())
        return {};
    return createIndex(node->parent->row, 0, node->parent);
}

int SnapshotTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const Node* folder = node_of(parent);
    return folder ? static_cast<int>(folder->children.size()) : 0;
}

int SnapshotTreeModel::columnCount(const QModelIndex&) const
{
    return column_count;
}

bool SnapshotTreeModel::hasChildren(const QModelIndex& parent) const
{
    const Node* folder = node_of(parent);
    if (!folder || parent.column() > 0 || folder->info.type != native::EntryType::folder)
        return false;
    // A folder not listed yet may hold anything; the view offers to open it.
    return !folder->listed || !folder->children.empty();
}

bool SnapshotTreeModel::canFetchMore(const QModelIndex& parent) const
{
    const Node* folder = node_of(parent);
    // The column test accepts -1, the column of the invalid index, so that the root can be
    // fetched.
    return catalogue_ && folder && parent.column() <= 0 && folder->info.type == native::EntryType::folder &&
           !folder->listed;
}

void SnapshotTreeModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    Node* folder = node_of(parent);
    // Set before reading, so a folder that fails is not tried again until the next show_snapshot.
    folder->listed = true;
    ++listed_;
    const CataloguedSnapshot* snapshot = find_snapshot(*catalogue_, snapshot_);
    std::vector<SnapshotEntry> entries;
    const fs::path inside = inside_of(folder);
    const int error =
        snapshot ? list_snapshot_folder(*catalogue_, *snapshot, inside, entries) : native::replaced_error();
    // A failure does not end the fetch: whatever entries were gathered before it are still
    // inserted.
    if (error != 0) {
        emit listing_failed(failure_text(source_failure(
            FailedAction::read_folder,
            inside.empty() ? catalogue_->path() / snapshot_ : catalogue_->path() / snapshot_ / inside,
            error)));
    }
    if (entries.empty()) {
        // The view learns that the folder holds nothing after all.
        emit dataChanged(parent, parent);
        return;
    }
    // The last row is inclusive: three entries are rows 0 to 2. Rows start at 0 because a folder
    // is filled only once.
    beginInsertRows(parent, 0, static_cast<int>(entries.size()) - 1);
    folder->children.reserve(entries.size());
    for (SnapshotEntry& entry : entries) {
        auto child = std::make_unique<Node>();
        child->name = std::move(entry.name);
        child->info = entry.info;
        child->parent = folder;
        // The size before the push is the child's own row, and it stays right because rows are
        // never removed or reordered.
        child->row = static_cast<int>(folder->children.size());
        folder->children.push_back(std::move(child));
    }
    endInsertRows();
}

QVariant SnapshotTreeModel::data(const QModelIndex& index, int role) const
{
    // Here an invalid index gives nothing instead of the root.
    const Node* node = index.isValid() ? node_of(index) : nullptr;
    if (!node)
        return {};
    const bool folder = node->info.type == native::EntryType::folder;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case name_column:
            return display_name(node->name);
        case size_column:
            return folder ? QString() : file_size_text(node->info.size);
        case modified_column:
            return modified_text(node->info.modified_ns);
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == name_column) {
        if (node->info.type == native::EntryType::link)
            return QStringLiteral("Enlace: se restaura como enlace");
        return display_path(inside_of(node));
    }
    if (role == Qt::DecorationRole && index.column() == name_column) {
        const QStyle::StandardPixmap icon = folder ? QStyle::SP_DirIcon
                                            : node->info.type == native::EntryType::link
                                                ? QStyle::SP_FileLinkIcon
                                                : QStyle::SP_FileIcon;
        return QApplication::style()->standardIcon(icon);
    }
    if (role == Qt::TextAlignmentRole && index.column() == size_column)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SnapshotTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case name_column:
        return QStringLiteral("Nombre");
    case size_column:
        return QStringLiteral("Tamaño");
    case modified_column:
        return QStringLiteral("Modificado");
    default:
        return {};
    }
}
