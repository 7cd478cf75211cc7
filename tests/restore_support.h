// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of getting files back share beside tests/support: snapshots taken by the real engine at
// chosen times, the times, attributes and inode of an entry itself, and a byte-for-byte comparison of two
// trees.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace restore_test {

namespace fs = std::filesystem;

/// Sets the access and modification times of `path` itself (a link too), in nanoseconds since 1970.
void set_times(const fs::path& path, std::int64_t access_ns, std::int64_t modified_ns);
/// The modification time of `path` itself, in nanoseconds since 1970.
std::int64_t modified_ns(const fs::path& path);
/// The inode of `path` itself.
std::uint64_t inode_of(const fs::path& path);
/// Sets the extended attribute `name` of `path` to `value`; false where the file system refuses it.
bool set_attribute(const fs::path& path, const char* name, std::string_view value);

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

/// The lines of the tree state `after` that `before` does not have, and the other way round, for a
/// failure's message.
QString changed_lines(const std::vector<std::string>& before, const std::vector<std::string>& after);

/// The names of the entries of the folder `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder);

} // namespace restore_test
