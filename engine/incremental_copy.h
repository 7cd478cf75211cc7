// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/native_copy.h"
#include "engine/previous_snapshot.h"
#include "engine/snapshot_index.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

/// What the previous snapshot holds of one folder: the folder, open, and the records of its files.
struct PreviousFolder
{
    std::shared_ptr<const native::Folder> folder;
    FolderRecords records;
};

/// How one file was made in the snapshot, and what the index is to keep of it.
struct FileCopy
{
    native::CopyResult result;
    /// Made from the previous snapshot's copy: as a clone, or as a hard link.
    bool cloned = false;
    bool linked = false;
    /// Unchanged, and copied in full: the snapshot's file system takes neither a hard link nor a clone.
    bool refused = false;
    /// The record of the file for the new index; none when the next run is to copy it in full.
    std::optional<FileRecord> record;
};

/// The copy of one run that takes each unchanged file from the previous complete snapshot (a clone or a
/// hard link of its copy) and copies the others in full, writing the new snapshot's index as it goes.
/// The walk calls it as it goes (a source, its folders entered and left); the files are copied by any
/// number of threads at once (copy), and their records come back in the walk's order (begin_records,
/// record).
class IncrementalCopy
{
public:
    IncrementalCopy() = default;
    IncrementalCopy(const IncrementalCopy&) = delete;
    IncrementalCopy& operator=(const IncrementalCopy&) = delete;
    /// A run that did not finish leaves no index, nor the folder of the indexes when it made it.
    ~IncrementalCopy();

    /// Finds each source's previous snapshot in `catalogue`, which stays for the run, and starts the index
    /// of the new snapshot `own_name`; adds the folder of the indexes to `excluded`, so that no walk copies
    /// it.
    void begin(const SnapshotCatalogue& catalogue, std::string_view own_name,
               const std::vector<std::filesystem::path>& sources,
               const std::vector<std::filesystem::path>& names, std::vector<native::FolderId>& excluded);
    /// The source `index` (in plan order) is walked next.
    void begin_source(std::size_t index);

    /// What the walk learns of a folder it enters: what the previous snapshot holds of it, if anything,
    /// and the folder's key in the index.
    struct EnteredFolder
    {
        std::shared_ptr<const PreviousFolder> previous;
        std::string key;
    };
    /// A folder of the source is entered by the walk (`name` empty for the source itself).
    EnteredFolder enter_folder(std::string_view name);
    /// The folder the walk entered last is done.
    void leave_folder();

    /// Makes the file `name` of `from` in `to`: from `previous` when unchanged there, else in full with
    /// `copier`. Threads may call it at once, each with a copier of its own.
    FileCopy copy(const PreviousFolder* previous, const native::Folder& from, const char* name,
                  native::EntryKind kind, const native::Folder& to, std::stop_token stop,
                  native::FileCopier& copier) const;

    /// In the walk's order: the records of the folder `key` follow.
    void begin_records(std::string key);
    /// In the walk's order: the file `name` of that folder was made as `copy` says.
    void record(std::string_view name, const FileCopy& copy);

    /// The run finished: once its files are on the disk, the index is put in place, which makes the
    /// snapshot a base for the next run; indexes of snapshot folders deleted since are removed.
    void finish(const native::Folder& snapshot);

    /// How many files came as clones and as hard links, and how many unchanged ones were copied in full
    /// since the snapshot's file system takes neither.
    std::uint64_t cloned = 0;
    std::uint64_t linked = 0;
    std::uint64_t refused = 0;

    /// Whether a copy came back from the destination with coarser times than its source's.
    bool dropped_nanoseconds() const { return dropped_nanoseconds_.load(std::memory_order_relaxed); }

private:
    // Whether the copies are looked at as the destination holds them: off a local disk, a copy's times
    // can come back coarser than they were given.
    bool records_from_destination() const;
    // The record of a file whose source was `source` when copied, from its copy `name` in `to` as the
    // destination reports it; none where the destination did not keep its size and time to its resolution.
    std::optional<FileRecord> record_as_destination_holds(const native::FileState& source,
                                                          const native::Folder& to, const char* name) const;
    // Whether the previous snapshot's copy, as it stands now, is the one recorded, at the destination's
    // resolution.
    bool copy_is_intact(const FileRecord& earlier, const native::FileState& copy) const;
    // What the copier is to find the previous snapshot's copy `name` of `previous` to be before it takes
    // it: as recorded; where the destination keeps neither times to the nanosecond nor identities (a share,
    // FAT), the copy as it stands once it passed copy_is_intact with the source's bits. False when it did
    // not.
    bool expected_copy(const native::Folder& previous, const char* name, const FileRecord& earlier,
                       const native::FileState& source, native::FileState& expected) const;

    struct Level
    {
        std::shared_ptr<const native::Folder> previous;
        std::size_t relative_size = 0;
    };

    const SnapshotCatalogue* catalogue_ = nullptr;
    native::DestinationTraits destination_;
    mutable std::atomic<bool> dropped_nanoseconds_{false};
    native::Folder index_folder_;
    bool made_folder_ = false;
    std::vector<std::optional<PreviousSource>> previous_;
    std::vector<std::uint32_t> numbers_;
    std::optional<IndexWriter> index_;
    // Whether the copies are recorded; read by the copying threads, set before any of them starts.
    bool indexing_ = false;
    const PreviousSource* base_ = nullptr;
    std::uint32_t number_ = 0;
    std::vector<Level> levels_;
    std::string relative_;
};
