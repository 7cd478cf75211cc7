// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress/file_list_model.h"

#include "base/path_text.h"

#include <limits>

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

void FileListModel::append(std::string_view name)
{
    // A row count the views cannot address, or names past 4 GiB in all, are not kept: nobody scrolls there.
    if (ends_.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max())
        return;
    names_.append(name);
    ends_.push_back(static_cast<std::uint32_t>(names_.size()));
}

bool FileListModel::publish()
{
    const int total = static_cast<int>(ends_.size());
    if (total == published_)
        return false;
    beginInsertRows({}, published_, total - 1);
    published_ = total;
    endInsertRows();
    return true;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : published_;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    // The tooltip is the whole row, which the list cuts in the middle where it is too narrow.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || index.parent().isValid() || index.row() < 0 ||
        index.row() >= published_)
        return {};
    const std::size_t row = static_cast<std::size_t>(index.row());
    const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
    return prefix_ + display_name(std::string_view(names_).substr(begin, ends_[row] - begin));
}
