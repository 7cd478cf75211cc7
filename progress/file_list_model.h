// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The rows of the progress window's file list, "Copiando: " and a file name each (also as the row's
/// tooltip), only ever appended.
/// The names are kept as their bytes in one buffer and turned into text only for the rows on screen, so
/// a run of 100,000 files costs a few megabytes. Appended rows reach the views in batches (publish), so
/// a view lays itself out once per batch and not once per file.
class FileListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit FileListModel(QObject* parent = nullptr);

    /// Appends a row for the file `name` (bytes as on disk); views see it at the next publish().
    void append(std::string_view name);
    /// Tells the views about every row appended since the last call; answers whether there were any.
    bool publish();
    /// Rows appended, published or not.
    qsizetype appended() const { return static_cast<qsizetype>(ends_.size()); }
    /// The words before each name, "Copiando: " unless told otherwise.
    void set_prefix(const QString& prefix) { prefix_ = prefix; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::string names_;
    std::vector<std::uint32_t> ends_;
    int published_ = 0;
    QString prefix_ = QStringLiteral("Copiando: ");
};
