// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/native_copy.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The index of a snapshot: for each file copied, the source's state when it was copied and the state of
// its copy, so that the next run can tell an unchanged file and reuse the copy. Records are grouped per
// folder, with a sorted directory of the folders at the end: a reader holds one folder at a time, never
// the whole tree.

/// What the index keeps of one file.
struct FileRecord
{
    /// The source's state just before it was copied.
    native::FileState source;
    /// The copy's size and modification time once it was made.
    std::uint64_t copy_size = 0;
    std::int64_t copy_modified_ns = 0;
    /// The copy's identity and its change time once the run was done with it (after its own link to it),
    /// so that a copy replaced or altered since is told apart.
    std::uint64_t copy_device = 0;
    std::uint64_t copy_inode = 0;
    std::int64_t copy_changed_ns = 0;

    /// The record of a file whose source was as `source` and whose copy was left as `copy`.
    static FileRecord of(const native::FileState& source, const native::FileState& copy);
    /// The copy as the record tells it, with the source's permission bits.
    native::FileState copy() const;
};

/// The key of a folder in the index: the source's number, then the folder's path below the source with
/// "/" between the names (empty for the source itself).
std::string folder_key(std::uint32_t source, std::string_view relative);

/// Writes a snapshot's index as the run goes, one folder's records in memory at a time.
class IndexWriter
{
public:
    /// Starts the index that will stand as `name` in `folder` once finished; the folder stays open until
    /// then.
    bool open(const native::Folder& folder, const char* name);
    /// Adds a source and the folder that holds it in the snapshot; answers its number.
    std::uint32_t add_source(const std::filesystem::path& source, const std::filesystem::path& target_name);
    /// Starts the records of the folder `key`; each folder is started once at most.
    void begin_folder(std::string key);
    /// Adds a file of the folder started last.
    void add(std::string_view name, const FileRecord& record);
    /// Writes what is left and puts the index in place, whole and on the disk; false when it failed.
    bool finish();

private:
    bool flush_folder();
    bool put(const std::string& bytes);

    struct Folder
    {
        std::string key;
        std::uint64_t offset;
        std::uint64_t count;
        std::uint64_t bytes;
    };

    native::DurableFile file_;
    std::uint64_t written_ = 0;
    bool good_ = false;
    std::vector<std::pair<std::string, std::string>> sources_;
    std::vector<Folder> folders_;
    std::string pending_key_;
    std::vector<std::pair<std::string, FileRecord>> pending_;
};

/// The records of one folder, read from an index.
class FolderRecords
{
public:
    /// The record of the file `name`, if the folder had one.
    std::optional<FileRecord> find(std::string_view name) const;

    /// How many files the folder has records of.
    std::uint64_t size() const { return count_; }
    /// The names of all its files back to back, in the order of their records (sorted by name).
    std::string_view names() const;
    /// Where the name of the record `i` starts in names(), and how long it is.
    std::pair<std::uint64_t, std::uint64_t> name_span(std::uint64_t i) const;
    /// The record `i`, in the order of names().
    FileRecord record(std::uint64_t i) const;

private:
    friend class IndexReader;
    std::string bytes_;
    std::uint64_t count_ = 0;
};

/// Reads a snapshot's index: its sources and directory at once, a folder's records when asked.
class IndexReader
{
public:
    /// Opens the complete index `name` of `folder`, a regular file of the running user's and never a link;
    /// false when it is missing, unfinished, damaged or another's.
    bool open(const native::Folder& folder, const char* name);
    /// The number of `source` in the index and the folder that holds it in the snapshot, if it has one.
    std::optional<std::pair<std::uint32_t, std::filesystem::path>>
    source(const std::filesystem::path& source) const;
    /// Reads the records of the folder `key`; false when the index has none for it.
    bool load(std::string_view key, FolderRecords& records);

    /// Every source of the index, in its order: the source's path and the folder that holds it in the
    /// snapshot (empty for a root, which fills the snapshot folder itself).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> sources() const;
    /// How many folders have records, and the key of the folder `i` of them, in the keys' order.
    std::size_t folder_count() const { return folders_.size(); }
    const std::string& folder_key_at(std::size_t i) const { return folders_[i].key; }
    /// How many files the index has records of.
    std::uint64_t file_count() const;
    /// Reads the records of the folder `i`; false when they cannot be read whole.
    bool load_at(std::size_t i, FolderRecords& records);

private:
    struct Folder
    {
        std::string key;
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
        std::uint64_t bytes = 0;
    };

    native::ReadableFile file_;
    std::uint64_t size_ = 0;
    std::vector<std::pair<std::string, std::string>> sources_;
    std::vector<Folder> folders_;
};
