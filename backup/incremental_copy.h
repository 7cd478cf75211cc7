#pragma once

#include "backup/native_copy.h"
#include "backup/previous_snapshot.h"
#include "backup/snapshot_index.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

/// The copy of one run that takes each unchanged file from the previous complete snapshot (a clone or a
/// hard link of its copy) and copies the others in full, writing the new snapshot's index as it goes.
/// The run calls it in the order of its walk: a source, its folders entered and left, their files.
class IncrementalCopy
{
public:
    explicit IncrementalCopy(native::FileCopier& copier) : copier_(copier) {}
    IncrementalCopy(const IncrementalCopy&) = delete;
    IncrementalCopy& operator=(const IncrementalCopy&) = delete;
    /// A run that did not finish leaves no index, nor the folder of the indexes when it made it.
    ~IncrementalCopy();

    /// Finds each source's previous snapshot and starts the index of the new one at `snapshot`; adds the
    /// folder of the indexes to `excluded`, so that no walk copies it.
    void begin(const std::filesystem::path& destination, const std::filesystem::path& snapshot,
               const std::vector<std::filesystem::path>& sources,
               const std::vector<std::filesystem::path>& names, std::vector<native::FolderId>& excluded);
    /// The source `index` (in plan order) is walked next.
    void begin_source(std::size_t index);
    /// A folder of the source is entered (`name` empty for the source itself).
    void enter_folder(std::string_view name);
    /// The folder entered last is done.
    void leave_folder();
    /// Makes the file `name` of `from` in `to`: from the previous snapshot when unchanged, else in full.
    native::CopyResult copy(const native::Folder& from, const char* name, native::EntryKind kind,
                            const native::Folder& to, std::stop_token stop);
    /// The run finished: once its files are on the disk, the index is put in place, which makes the
    /// snapshot a base for the next run; indexes of snapshot folders deleted since are removed.
    void finish(const native::Folder& snapshot);

    /// How many files came as clones and as hard links.
    std::uint64_t cloned = 0;
    std::uint64_t linked = 0;

private:
    struct Level
    {
        native::Folder previous;
        FolderRecords records;
        bool has_records = false;
        std::size_t relative_size = 0;
    };

    void record(std::string_view name, const FileRecord& record);

    native::FileCopier& copier_;
    std::filesystem::path destination_;
    bool made_folder_ = false;
    std::vector<std::optional<PreviousSource>> previous_;
    std::vector<std::uint32_t> numbers_;
    std::optional<IndexWriter> index_;
    const PreviousSource* base_ = nullptr;
    std::uint32_t number_ = 0;
    std::vector<Level> levels_;
    std::string relative_;
};
