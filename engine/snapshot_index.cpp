// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/snapshot_index.h"

#include <algorithm>
#include <cstring>

namespace {

namespace fs = std::filesystem;

// Indexes of earlier versions, without their copies' identity, are read as missing: their snapshot is not
// a base.
constexpr char head_magic[] = "VORNIDX2";
// Written last, by finish(), so a file that stops short of its end lacks it and
// IndexReader::open() refuses it.
constexpr char end_magic[] = "VORNEND2";
constexpr std::size_t magic_size = 8;
// Four numbers of 4 bytes and ten of 8: 16 + 80 = 96. flush_folder() writes this layout, and
// find() and record() read it at fixed offsets, so a changed field must change in all three.
constexpr std::size_t record_size = 96;
// Three numbers of 8 bytes (where the sources start, where the directory starts, the file's size)
// and the end mark.
constexpr std::size_t trailer_size = 32;
// Far beyond any real folder, so that a damaged index cannot make a reader allocate without bound.
constexpr std::uint64_t largest_block = std::uint64_t(1) << 32;

// Numbers are stored little-endian whatever the machine, so a destination disk can move between machines.
void put_number(std::string& out, std::uint64_t value, int bytes)
{
    // Lowest byte first: 0x0102 in 4 bytes becomes 02 01 00 00. Bits above the width are dropped,
    // so the value must fit in it.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t get_number(const char* in, int bytes)
{
    std::uint64_t value = 0;
    // Through unsigned char first: where char is signed, a byte such as 0xff would otherwise
    // spread ones over all the higher bytes.
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

void put_text(std::string& out, std::string_view text)
{
    put_number(out, text.size(), 4);
    out.append(text);
}

std::string native_bytes(const fs::path& path)
{
    // The path's characters as they are in memory, with no conversion, so a name that is no valid
    // text survives too. IndexReader::source() compares these bytes, so "/a" and "/a/" are two
    // different sources.
    const auto& text = path.native();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof text[0]);
}

fs::path path_of_bytes(const std::string& bytes)
{
    fs::path::string_type text(bytes.size() / sizeof(fs::path::value_type), {});
    // Copied rather than cast, because the bytes of a std::string need not be aligned for a wider
    // path character.
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof text[0]);
    return fs::path(text);
}

// Reads sequentially through a part of the file that is held in memory.
class Cursor
{
public:
    // Keeps only a view: the bytes must outlive the cursor.
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    bool number(std::uint64_t& value, int size)
    {
        // Compares with what is left instead of adding to at_, which never passes the end, so the
        // subtraction cannot wrap and a large size cannot overflow.
        if (bytes_.size() - at_ < static_cast<std::size_t>(size))
            return false;
        value = get_number(bytes_.data() + at_, size);
        at_ += static_cast<std::size_t>(size);
        return true;
    }
    bool text(std::string& value)
    {
        std::uint64_t size = 0;
        // When the length is read but the text is cut short, at_ already stands past the length:
        // after a false the cursor is not to be read further.
        if (!number(size, 4) || bytes_.size() - at_ < size)
            return false;
        value.assign(bytes_.data() + at_, size);
        at_ += size;
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

} // namespace

FileRecord FileRecord::of(const native::FileState& source, const native::FileState& copy)
{
    FileRecord record;
    record.source = source;
    record.copy_size = copy.size;
    record.copy_modified_ns = copy.modified_ns;
    record.copy_device = copy.device;
    record.copy_inode = copy.inode;
    record.copy_changed_ns = copy.changed_ns;
    return record;
}

native::FileState FileRecord::copy() const
{
    native::FileState copy;
    copy.device = copy_device;
    copy.inode = copy_inode;
    copy.size = copy_size;
    copy.modified_ns = copy_modified_ns;
    copy.changed_ns = copy_changed_ns;
    // The record stores no mode for the copy, only the source's.
    copy.mode = source.mode;
    return copy;
}

std::string folder_key(std::uint32_t source, std::string_view relative)
{
    // Big-endian, so that keys sort by source first.
    std::string key;
    // Source 258 gives the bytes 00 00 01 02. The number always takes four bytes, so the path can
    // follow without a separator and no two folders share a key.
    for (int i = 3; i >= 0; --i)
        key += static_cast<char>((source >> (8 * i)) & 0xff);
    key.append(relative);
    return key;
}

bool IndexWriter::open(const native::Folder& folder, const char* name)
{
    good_ = file_.create(folder, name);
    // The head also brings written_ to 8, so the first block's offset is 8, the lowest that
    // IndexReader::open() accepts.
    return good_ && put(std::string(head_magic, magic_size));
}

std::uint32_t IndexWriter::add_source(const fs::path& source, const fs::path& target_name)
{
    sources_.emplace_back(native_bytes(source), native_bytes(target_name));
    // The number is the place in sources_, which finish() writes in this same order; the list must
    // not be reordered.
    return static_cast<std::uint32_t>(sources_.size() - 1);
}

void IndexWriter::begin_folder(std::string key)
{
    // Before the key changes, since the pending records belong to the folder before. A failure
    // here is not lost: good_ stays false and finish() reports it.
    flush_folder();
    pending_key_ = std::move(key);
}

void IndexWriter::add(std::string_view name, const FileRecord& record)
{
    // Files may come in any order; flush_folder() sorts them.
    pending_.emplace_back(std::string(name), record);
}

bool IndexWriter::put(const std::string& bytes)
{
    // After one failed write nothing more is written. written_ still counts on, which does no
    // harm, as the index can no longer finish.
    good_ = good_ && file_.write(bytes.data(), bytes.size());
    written_ += bytes.size();
    return good_;
}

// A block: the folder's records of fixed size sorted by name, then their names.
bool IndexWriter::flush_folder()
{
    // A folder without files gets no block and no directory entry, so load() answers false for it.
    if (pending_.empty())
        return good_;
    // Byte order, the same that the binary search in find() relies on.
    std::sort(pending_.begin(), pending_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string block;
    block.reserve(pending_.size() * (record_size + 16));
    std::uint64_t name_offset = 0;
    for (const auto& [name, record] : pending_) {
        const native::FileState& s = record.source;
        // Counted from the start of the names, not of the block: the names "a" and "bcd" get the
        // offsets 0 and 1.
        put_number(block, name_offset, 4);
        put_number(block, name.size(), 4);
        put_number(block, s.mode, 4);
        // Fills bytes 12 to 15, so that the numbers of 8 bytes start at offset 16; the readers
        // skip it.
        put_number(block, 0, 4);
        put_number(block, s.device, 8);
        put_number(block, s.inode, 8);
        put_number(block, s.size, 8);
        put_number(block, static_cast<std::uint64_t>(s.modified_ns), 8);
        put_number(block, static_cast<std::uint64_t>(s.changed_ns), 8);
        put_number(block, record.copy_size, 8);
        put_number(block, static_cast<std::uint64_t>(record.copy_modified_ns), 8);
        put_number(block, record.copy_device, 8);
        put_number(block, record.copy_inode, 8);
        put_number(block, static_cast<std::uint64_t>(record.copy_changed_ns), 8);
        name_offset += name.size();
    }
    for (const auto& entry : pending_)
        block += entry.first;
    // Before put(), while written_ is still where the block starts. Two files with 10 bytes of
    // names make a block of 2 * 96 + 10 = 202 bytes, so after a first block at 8 the next one
    // starts at 210.
    folders_.push_back({std::move(pending_key_), written_, pending_.size(), block.size()});
    pending_.clear();
    pending_key_.clear();
    return put(block);
}

bool IndexWriter::finish()
{
    // The last folder has no begin_folder() after it to write it out. This comes before
    // sources_offset is taken, because it moves written_.
    if (!flush_folder())
        return false;
    std::string tail;
    const std::uint64_t sources_offset = written_;
    put_number(tail, sources_.size(), 4);
    for (const auto& [source, target] : sources_) {
        put_text(tail, source);
        put_text(tail, target);
    }
    const std::uint64_t directory_offset = written_ + tail.size();
    // The reader needs strictly rising keys: a folder started twice with files each time would
    // make it refuse the whole index.
    std::sort(folders_.begin(), folders_.end(),
              [](const Folder& a, const Folder& b) { return a.key < b.key; });
    put_number(tail, folders_.size(), 8);
    for (const Folder& folder : folders_) {
        put_text(tail, folder.key);
        put_number(tail, folder.offset, 8);
        put_number(tail, folder.count, 8);
        put_number(tail, folder.bytes, 8);
    }
    put_number(tail, sources_offset, 8);
    put_number(tail, directory_offset, 8);
    // The 16 are this number itself and the end mark, neither of them in `tail` yet.
    put_number(tail, written_ + tail.size() + 16, 8); // the whole file's size
    tail.append(end_magic, magic_size);
    // The commit is reached only when every write since open() succeeded.
    return put(tail) && file_.commit();
}

std::optional<FileRecord> FolderRecords::find(std::string_view name) const
{
    const char* records = bytes_.data();
    const std::string_view names(bytes_.data() + count_ * record_size, bytes_.size() - count_ * record_size);
    const auto name_at = [&](std::uint64_t i) {
        const char* at = records + i * record_size;
        // The offsets are used unchecked here, because load() has already refused a block with a
        // name outside it.
        return names.substr(get_number(at, 4), get_number(at + 4, 4));
    };
    // Finds the first name not below `name`. Among "a", "c", "e", a search for "c" looks at 1
    // (high = 1), then at 0 (low = 1), and ends at 1. With no records the loop is skipped.
    std::uint64_t low = 0;
    std::uint64_t high = count_;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (name_at(middle) < name)
            low = middle + 1;
        else
            high = middle;
    }
    // low equals count_ when every name sorts before `name`; that is tested first, since there is
    // no record there to read.
    if (low == count_ || name_at(low) != name)
        return std::nullopt;
    const char* at = records + low * record_size;
    FileRecord record;
    record.source.mode = static_cast<std::uint32_t>(get_number(at + 8, 4));
    record.source.device = get_number(at + 16, 8);
    record.source.inode = get_number(at + 24, 8);
    record.source.size = get_number(at + 32, 8);
    record.source.modified_ns = static_cast<std::int64_t>(get_number(at + 40, 8));
    record.source.changed_ns = static_cast<std::int64_t>(get_number(at + 48, 8));
    record.copy_size = get_number(at + 56, 8);
    record.copy_modified_ns = static_cast<std::int64_t>(get_number(at + 64, 8));
    record.copy_device = get_number(at + 72, 8);
    record.copy_inode = get_number(at + 80, 8);
    record.copy_changed_ns = static_cast<std::int64_t>(get_number(at + 88, 8));
    return record;
}

bool IndexReader::open(const native::Folder& folder, const char* name)
{
    // Emptied first, so that a reader can be opened again. A failure further on can leave the
    // lists partly filled: they count only after true.
    sources_.clear();
    folders_.clear();
    if (file_.open_own(folder, name) != 0)
        return false;
    size_ = file_.size();
    // Must come before any size_ - trailer_size, which would wrap around for a shorter file.
    if (size_ < magic_size + trailer_size)
        return false;
    char head[magic_size];
    char trailer[trailer_size];
    if (!file_.read_at(0, head, magic_size) || !file_.read_at(size_ - trailer_size, trailer, trailer_size) ||
        std::memcmp(head, head_magic, magic_size) != 0 ||
        std::memcmp(trailer + 24, end_magic, magic_size) != 0)
        return false;
    const std::uint64_t sources_offset = get_number(trailer, 8);
    const std::uint64_t directory_offset = get_number(trailer + 8, 8);
    // The stored size tells a file cut or extended since it was written. With the offsets in
    // order, the size of `tail` below cannot wrap. directory_offset is only checked: the directory
    // is read straight on after the sources.
    if (get_number(trailer + 16, 8) != size_ || sources_offset < magic_size ||
        directory_offset < sources_offset || directory_offset > size_ - trailer_size)
        return false;
    // The sources and the directory: a few bytes per folder, never per file.
    std::string tail(size_ - trailer_size - sources_offset, '\0');
    if (!file_.read_at(sources_offset, tail.data(), tail.size()))
        return false;
    Cursor cursor(tail);
    std::uint64_t count = 0;
    if (!cursor.number(count, 4))
        return false;
    // A damaged count cannot keep this going: each turn uses up at least 8 bytes of `tail` or
    // fails.
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string source;
        std::string target;
        if (!cursor.text(source) || !cursor.text(target))
            return false;
        sources_.emplace_back(std::move(source), std::move(target));
    }
    if (!cursor.number(count, 8))
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        Folder folder;
        if (!cursor.text(folder.key) || !cursor.number(folder.offset, 8) || !cursor.number(folder.count, 8) ||
            !cursor.number(folder.bytes, 8))
            return false;
        // The count is held against a division, as count * record_size could overflow; load()
        // relies on this when it subtracts. Strictly rising keys are what its binary search needs,
        // and they rule out a folder listed twice.
        if (folder.offset < magic_size || folder.bytes > largest_block ||
            folder.offset + folder.bytes > sources_offset || folder.count > folder.bytes / record_size ||
            (!folders_.empty() && !(folders_.back().key < folder.key)))
            return false;
        folders_.push_back(std::move(folder));
    }
    // Bytes left over mean that the counts do not match the contents.
    return cursor.at_end();
}

std::optional<std::pair<std::uint32_t, fs::path>> IndexReader::source(const fs::path& source) const
{
    const std::string bytes = native_bytes(source);
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].first == bytes)
            return std::make_pair(static_cast<std::uint32_t>(i), path_of_bytes(sources_[i].second));
    }
    return std::nullopt;
}

bool IndexReader::load(std::string_view key, FolderRecords& records)
{
    const auto found =
        std::lower_bound(folders_.begin(), folders_.end(), key,
                         [](const Folder& folder, std::string_view k) { return folder.key < k; });
    // Emptied before the outcome is known, so after a false `records` holds no files rather than
    // those of the folder loaded before.
    records.bytes_.clear();
    records.count_ = 0;
    if (found == folders_.end() || found->key != key)
        return false;
    std::string bytes(found->bytes, '\0');
    if (!file_.read_at(found->offset, bytes.data(), bytes.size()))
        return false;
    // Every name must lie inside the block, so that a damaged index reads as missing, never out of bounds.
    const std::uint64_t names_size = bytes.size() - found->count * record_size;
    for (std::uint64_t i = 0; i < found->count; ++i) {
        const char* at = bytes.data() + i * record_size;
        // Both numbers have 4 bytes, so their sum cannot overflow in 64 bits.
        if (get_number(at, 4) + get_number(at + 4, 4) > names_size)
            return false;
    }
    records.bytes_ = std::move(bytes);
    records.count_ = found->count;
    return true;
}

// What the restore and the search read: every source, every folder, every record in turn.

std::string_view FolderRecords::names() const
{
    const std::uint64_t start = count_ * record_size;
    return std::string_view(bytes_).substr(start);
}

std::pair<std::uint64_t, std::uint64_t> FolderRecords::name_span(std::uint64_t i) const
{
    // `i` must be below size(); it is not checked here, nor in record().
    const char* at = bytes_.data() + i * record_size;
    return {get_number(at, 4), get_number(at + 4, 4)};
}

FileRecord FolderRecords::record(std::uint64_t i) const
{
    const char* at = bytes_.data() + i * record_size;
    // Unlike find(), this leaves copy_device, copy_inode and copy_changed_ns at zero.
    FileRecord record;
    record.source.mode = static_cast<std::uint32_t>(get_number(at + 8, 4));
    record.source.device = get_number(at + 16, 8);
    record.source.inode = get_number(at + 24, 8);
    record.source.size = get_number(at + 32, 8);
    record.source.modified_ns = static_cast<std::int64_t>(get_number(at + 40, 8));
    record.source.changed_ns = static_cast<std::int64_t>(get_number(at + 48, 8));
    record.copy_size = get_number(at + 56, 8);
    record.copy_modified_ns = static_cast<std::int64_t>(get_number(at + 64, 8));
    return record;
}

std::vector<std::pair<fs::path, fs::path>> IndexReader::sources() const
{
    std::vector<std::pair<fs::path, fs::path>> all;
    all.reserve(sources_.size());
    for (const auto& [source, target] : sources_)
        all.emplace_back(path_of_bytes(source), path_of_bytes(target));
    return all;
}

std::uint64_t IndexReader::file_count() const
{
    // Added up from the directory in memory, without reading any block.
    std::uint64_t count = 0;
    for (const Folder& folder : folders_)
        count += folder.count;
    return count;
}

bool IndexReader::load_at(std::size_t i, FolderRecords& records)
{
    // Keys are unique, so looking up the key of entry `i` finds that very entry, with all of
    // load()'s checks. For an `i` out of range, `records` is left as it was.
    return i < folders_.size() && load(folders_[i].key, records);
}
