// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/restore_support.h"

#include "engine/clock.h"
#include "engine/snapshot.h"
#include "tests/support/files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <stop_token>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace restore_test {

namespace {

// Compares and records file trees from what the file system says about each entry, and runs the
// backup engine at fixed times to make snapshots for such checks. tree_differences and tree_state
// start the two recursive walks, compare and state_of, which share the small readers of times,
// names and link texts. Both walks use lstat, so a link met on the way is judged as a link and not
// entered. take_snapshot stands apart: it fixes the clocks, runs the engine, and releases the
// clocks before it works out the folder's name.
std::int64_t ns(const struct timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

QString text_of(const fs::path& path)
{
    return QString::fromLocal8Bit(path.c_str());
}

// The extended attributes of `path` itself, by name.
std::map<std::string, std::string> attributes(const fs::path& path)
{
    std::map<std::string, std::string> found;
    // Linux limits both a list of names and a single value to 65536 bytes, so buffers of this size
    // hold either without asking for the length first.
    std::vector<char> names(65536);
    const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
    // The names lie one after another, each ended by a zero byte: "user.a" and "user.bc" start at
    // 0 and 7, and the loop ends at size 15. A failed listing gives -1 and so an empty map.
    for (ssize_t at = 0; size > 0 && at < size;
         at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        std::vector<char> value(65536);
        const ssize_t length = lgetxattr(path.c_str(), name, value.data(), value.size());
        if (length >= 0)
            found[name] = std::string(value.data(), static_cast<std::size_t>(length));
    }
    return found;
}

// The names in a folder, read without touching its access time.
std::vector<std::string> listed(const fs::path& folder)
{
    std::vector<std::string> names;
    // O_NOATIME is refused to a process that neither owns the folder nor has the privilege, so the
    // second try goes without it and may move the access time.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    if (fd < 0)
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return names;
    // Once this succeeds the stream owns the descriptor and closedir closes it; after a failure it
    // must still be closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order. Sorting lets compare set two lists side by side, and lets
    // take_snapshot take the last name as the newest.
    std::sort(names.begin(), names.end());
    return names;
}

std::string link_text(const fs::path& path)
{
    std::string text(8192, '\0');
    const ssize_t size = readlink(path.c_str(), text.data(), text.size());
    text.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return text;
}

// Appends a line for each difference found. A missing entry or another kind ends the work on that
// entry, since the later checks need two of the same kind; other differences add up, so one file
// can give several lines.
void compare(const fs::path& expected, const fs::path& actual, bool folder_times, QStringList& differences)
{
    struct stat e;
    struct stat a;
    // Both entries are examined before their contents are read below, so the access times compared
    // are not ones moved by that reading.
    if (lstat(expected.c_str(), &e) != 0) {
        differences << QStringLiteral("missing in the snapshot: ") + text_of(expected);
        return;
    }
    if (lstat(actual.c_str(), &a) != 0) {
        differences << QStringLiteral("not restored: ") + text_of(actual);
        return;
    }
    const QString where = text_of(actual);
    if ((e.st_mode & S_IFMT) != (a.st_mode & S_IFMT)) {
        differences << QStringLiteral("another kind of entry: ") + where;
        return;
    }
    if (!S_ISLNK(e.st_mode) && (e.st_mode & 07777) != (a.st_mode & 07777))
        differences << QStringLiteral("bits %1 in place of %2: %3")
                           .arg(a.st_mode & 07777, 0, 8)
                           .arg(e.st_mode & 07777, 0, 8)
                           .arg(where);
    const bool times = !S_ISDIR(e.st_mode) || folder_times;
    if (times && ns(e.st_mtim) != ns(a.st_mtim))
        differences << QStringLiteral("modification time %1 in place of %2: %3")
                           .arg(ns(a.st_mtim))
                           .arg(ns(e.st_mtim))
                           .arg(where);
    // A link's access time is left out, as merely reading its text may move it.
    if (times && !S_ISLNK(e.st_mode) && ns(e.st_atim) != ns(a.st_atim))
        differences << QStringLiteral("access time %1 in place of %2: %3")
                           .arg(ns(a.st_atim))
                           .arg(ns(e.st_atim))
                           .arg(where);
    if (!S_ISLNK(e.st_mode) && attributes(expected) != attributes(actual))
        differences << QStringLiteral("other extended attributes: ") + where;
    if (S_ISLNK(e.st_mode)) {
        if (link_text(expected) != link_text(actual))
            differences << QStringLiteral("another link text: ") + where;
    } else if (S_ISREG(e.st_mode)) {
        if (e.st_size != a.st_size)
            differences
                << QStringLiteral("size %1 in place of %2: %3").arg(a.st_size).arg(e.st_size).arg(where);
        else if (read_itself(expected) != read_itself(actual))
            differences << QStringLiteral("other contents: ") + where;
        // st_blocks counts units of 512 bytes whatever the file system's block size. A file of
        // 1048576 bytes with 8 blocks occupies 4096 and so has holes; a restored one with 2048
        // blocks occupies its full size and is reported.
        if (e.st_blocks * 512 < e.st_size && a.st_blocks * 512 >= a.st_size)
            differences << QStringLiteral("holes filled in: ") + where;
        if (e.st_ino == a.st_ino && e.st_dev == a.st_dev)
            differences << QStringLiteral("the snapshot's own file, linked: ") + where;
    } else if (S_ISDIR(e.st_mode)) {
        const std::vector<std::string> expected_names = listed(expected);
        const std::vector<std::string> actual_names = listed(actual);
        if (expected_names != actual_names)
            differences << QStringLiteral("other entries (%1 in place of %2): %3")
                               .arg(actual_names.size())
                               .arg(expected_names.size())
                               .arg(where);
        // Going by the expected names, a lost entry gives its own "not restored" line beside the
        // one above, while an extra entry shows only in the list of names.
        for (const std::string& name : expected_names)
            compare(expected / name, actual / name, folder_times, differences);
    }
}

void state_of(const fs::path& path, const std::string& relative, std::vector<std::string>& states)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    // The change time is moved by the system at any change of the entry and cannot be set back
    // with utimensat, so it gives away a change whose modification time was restored.
    std::string line = relative + '\t' + std::to_string(st.st_mode) + '\t' + std::to_string(st.st_ino) +
                       '\t' + std::to_string(st.st_size) + '\t' + std::to_string(ns(st.st_mtim)) + '\t' +
                       std::to_string(ns(st.st_ctim));
    // A file's contents are read without touching its access time; a folder listed and a link read may
    // have theirs moved on by the file system itself (relatime), which is no change of what they hold.
    if (S_ISREG(st.st_mode))
        line += '\t' + std::to_string(ns(st.st_atim));
    if (S_ISLNK(st.st_mode))
        line += '\t' + link_text(path);
    states.push_back(std::move(line));
    if (S_ISDIR(st.st_mode))
        for (const std::string& name : listed(path))
            state_of(path / name, relative + '/' + name, states);
}

} // namespace

void set_times(const fs::path& path, std::int64_t access_ns, std::int64_t modified_ns)
{
    const struct timespec times[2] = {{access_ns / 1'000'000'000, access_ns % 1'000'000'000},
                                      {modified_ns / 1'000'000'000, modified_ns % 1'000'000'000}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::int64_t modified_ns(const fs::path& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? ns(st.st_mtim) : 0;
}

std::uint64_t inode_of(const fs::path& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

bool set_attribute(const fs::path& path, const char* name, std::string_view value)
{
    return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::string take_snapshot(const std::vector<fs::path>& sources, const fs::path& destination,
                          const std::tm& when, QString* error, int stop_after)
{
    set_fixed_clock(when);
    // Every file then lies well before the run: its record goes into the index.
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::hours(1));
    BackupOptions options;
    options.sources = sources;
    options.destination = destination;
    options.threads = 1;
    std::string made;
    int copied = 0;
    std::string failure;
    std::stop_source stop;
    run_backup(
        options,
        [&](const BackupEvent& event) {
            // Files are counted only when a stop was asked for: with stop_after at 3 the third
            // copied file requests it. At 0 the request still waits for the first copied file.
            if (event.kind == BackupEventKind::copied && stop_after >= 0 && ++copied >= stop_after)
                stop.request_stop();
            if (event.kind == BackupEventKind::finished && event.path)
                made = event.path->filename().string();
            // A later failure replaces an earlier one, so the message tells of the last.
            if (event.kind == BackupEventKind::failed && event.failure)
                failure = event.failure->path.string() + ": " + std::strerror(event.failure->error);
            return true;
        },
        stop.get_token());
    set_fixed_system_clock(std::nullopt);
    set_fixed_clock(std::nullopt);
    // This path leaves `error` alone. Names such as backup_20261221_030000 sort by date, so the
    // last is the newest as long as `when` is later than the snapshots already in the folder.
    if (stop_after >= 0) {
        // The stopped run's folder is the newest one.
        std::vector<std::string> names = names_in(destination);
        std::erase_if(names, [](const std::string& name) { return name.rfind("backup_", 0) != 0; });
        return names.empty() ? std::string() : names.back();
    }
    if (made.empty() && error)
        *error = QString::fromStdString(failure);
    return made;
}

QStringList tree_differences(const fs::path& expected, const fs::path& actual, bool folder_times)
{
    QStringList differences;
    compare(expected, actual, folder_times, differences);
    return differences;
}

std::vector<std::string> tree_state(const fs::path& root)
{
    std::vector<std::string> states;
    state_of(root, ".", states);
    return states;
}

// An entry that changed gives two lines, its new state under "now:" and its old one under "was:";
// an added entry gives just the first and a removed one just the second.
QString changed_lines(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    QStringList lines;
    for (const std::string& line : after)
        if (std::find(before.begin(), before.end(), line) == before.end())
            lines << QStringLiteral("now: ") + QString::fromLocal8Bit(line.c_str());
    for (const std::string& line : before)
        if (std::find(after.begin(), after.end(), line) == after.end())
            lines << QStringLiteral("was: ") + QString::fromLocal8Bit(line.c_str());
    return lines.join(u'\n');
}

std::vector<std::string> names_in(const fs::path& folder)
{
    return listed(folder);
}

} // namespace restore_test
