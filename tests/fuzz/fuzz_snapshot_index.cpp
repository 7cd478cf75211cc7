// SPDX-License-Identifier: GPL-3.0-or-later
// A snapshot's index read from any bytes never reads out of bounds: a damaged one opens as missing or
// answers records that lie inside it. An index written from any records reads back the same records.
#include "engine/snapshot_index.h"
#include "tests/fuzz/fuzz_check.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder of this process's own for the files it writes, open as the indexes' folder is, removed at its
// end.
struct WorkFolder
{
    WorkFolder() : path(fs::temp_directory_path() / ("fuzz_snapshot_index_" + std::to_string(getpid())))
    {
        fs::create_directories(path);
        int error = 0;
        folder = native::open_destination(path, error);
    }
    ~WorkFolder()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
    fs::path path;
    native::Folder folder;
};

const WorkFolder& work_folder()
{
    static const WorkFolder folder;
    return folder;
}

// Reads the index as it stands: a few folder keys and names that the seeds hold.
void read_damaged(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(work_folder().path / "dañado", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    IndexReader reader;
    if (!reader.open(work_folder().folder, "dañado"))
        return;
    reader.source("/origen");
    for (const char* relative : {"", "sub", "sub/más"}) {
        FolderRecords records;
        if (reader.load(folder_key(0, relative), records)) {
            for (const char* name : {"a.txt", "b", "", "zz"})
                records.find(name);
        }
    }
}

// Writes records taken from the bytes into two folders and reads each one back.
void round_trip(const std::uint8_t* data, std::size_t size)
{
    std::map<std::string, std::map<std::string, FileRecord>> folders;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at] % 16, size - at - 2);
        const std::string folder = data[at + 1] % 2 ? "sub" : "";
        at += 2;
        std::string name(reinterpret_cast<const char*>(data + at), length);
        at += length;
        FileRecord record;
        std::uint64_t numbers[4] = {};
        const std::size_t taken = std::min<std::size_t>(sizeof numbers, size - at);
        std::memcpy(numbers, data + at, taken);
        at += taken;
        record.source.device = numbers[0];
        record.source.inode = numbers[1];
        record.source.size = numbers[2];
        record.source.modified_ns = static_cast<std::int64_t>(numbers[3]);
        record.source.changed_ns = static_cast<std::int64_t>(numbers[3] ^ numbers[0]);
        record.source.mode = static_cast<std::uint32_t>(numbers[1]) & 07777;
        record.copy_size = numbers[2] + 1;
        record.copy_modified_ns = -static_cast<std::int64_t>(numbers[3] >> 1);
        folders[folder][name] = record;
    }
    {
        IndexWriter writer;
        FUZZ_CHECK(writer.open(work_folder().folder, "escrito"));
        FUZZ_CHECK(writer.add_source("/origen", "origen") == 0);
        for (const auto& [folder, records] : folders) {
            writer.begin_folder(folder_key(0, folder));
            for (const auto& [name, record] : records)
                writer.add(name, record);
        }
        FUZZ_CHECK(writer.finish());
    }
    IndexReader reader;
    FUZZ_CHECK(reader.open(work_folder().folder, "escrito"));
    const auto source = reader.source("/origen");
    FUZZ_CHECK(source && source->first == 0 && source->second == "origen");
    for (const auto& [folder, records] : folders) {
        FolderRecords read;
        FUZZ_CHECK(reader.load(folder_key(0, folder), read));
        for (const auto& [name, record] : records) {
            const auto found = read.find(name);
            FUZZ_CHECK(found && found->source.device == record.source.device &&
                       found->source.inode == record.source.inode &&
                       found->source.size == record.source.size &&
                       found->source.modified_ns == record.source.modified_ns &&
                       found->source.changed_ns == record.source.changed_ns &&
                       found->source.mode == record.source.mode && found->copy_size == record.copy_size &&
                       found->copy_modified_ns == record.copy_modified_ns);
        }
        FUZZ_CHECK(!read.find(std::string(17, 'x')));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == 'W')
        round_trip(data + 1, size - 1);
    else
        read_damaged(data, size);
    return 0;
}
