// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of getting files back share: trees with every kind of entry, snapshots taken by the real
// engine at chosen times, a byte-for-byte comparison of two trees, a user made for the test and a small
// file system of its own.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace restore_test {

namespace fs = std::filesystem;

/// Writes `bytes` to a new or emptied file at `path`, its folders made first.
void write_file(const fs::path& path, std::string_view bytes);
/// The whole contents of the file at `path`.
std::string read_file(const fs::path& path);
/// Sets the access and modification times of `path` itself (a link too), in nanoseconds since 1970.
void set_times(const fs::path& path, std::int64_t access_ns, std::int64_t modified_ns);
/// The modification time of `path` itself, in nanoseconds since 1970.
std::int64_t modified_ns(const fs::path& path);
/// The inode of `path` itself.
std::uint64_t inode_of(const fs::path& path);
/// Sets the extended attribute `name` of `path` to `value`; false where the file system refuses it.
bool set_attribute(const fs::path& path, const char* name, std::string_view value);

/// The local date and time given.
std::tm at(int year, int month, int day, int hour, int minute, int second = 0);

/// Takes a snapshot of `sources` into `destination` with the real engine, as at the local time `when`,
/// trusting every file as settled (the system clock is put ahead for the run), and answers its folder's
/// name; empty with `error` set when the run did not finish. With `stop_after` the run is stopped after
/// that many files were copied, leaving an unfinished snapshot.
std::string take_snapshot(const std::vector<fs::path>& sources, const fs::path& destination,
                          const std::tm& when, QString* error = nullptr, int stop_after = -1);

/// Every difference between the trees at `expected` and `actual` (or the two files, links...): each
/// entry's kind, permission bits, access and modification times to the nanosecond (folders' only when
/// `folder_times`), size, contents, extended attributes, link text and holes. Empty when they are the
/// same.
QStringList tree_differences(const fs::path& expected, const fs::path& actual, bool folder_times = true);

/// Every entry below `root` with its kind, inode, size, times (the change time too, and a regular file's
/// access time) and link text: what tells whether anything there changed.
std::vector<std::string> tree_state(const fs::path& root);

/// The names of the entries of the folder `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder);

/// A user made for the test with useradd and removed with userdel however the test ends (root only).
class TestUser
{
public:
    explicit TestUser(const QString& name);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool made() const { return uid_ != uid_t(-1); }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const QString& name() const { return name_; }
    /// Its home folder, made by useradd.
    fs::path home() const { return home_; }

private:
    QString name_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
    fs::path home_;
};

/// Runs `work` on a thread of its own whose identity for the file system is `user`'s, so that permission
/// bits count as for that user (root only).
void as_user(uid_t user, gid_t group, const std::function<void()>& work);

/// A tmpfs of `size` bytes mounted over a new folder at `path`, unmounted when it goes (root only).
class SmallFileSystem
{
public:
    SmallFileSystem(const fs::path& path, const char* size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    /// Makes it read-only, as a file system mounted so.
    bool make_read_only();

private:
    fs::path path_;
    bool mounted_ = false;
};

} // namespace restore_test
