// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/failure.h"
#include "engine/native_copy.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/// The file that stands in a snapshot folder until its run has put everything on the disk.
inline constexpr const char* unfinished_marker = "COPIA_INCOMPLETA.txt";

/// The snapshot folder's name for the local time `when`: "backup_YYYYMMDD_HHMMSS".
std::string snapshot_name(const std::tm& when);

/// Whether `name` has the form of a snapshot folder's name: "backup_" + 8 digits + "_" + 6 digits.
bool is_snapshot_name(std::string_view name);

/// The local time that the snapshot name `name` stands for; none when it is no name of a snapshot or its
/// digits are no real date and time.
std::optional<std::tm> snapshot_time(std::string_view name);

/// How many names a run tries, each the second after the one before, before it gives up.
inline constexpr int snapshot_name_tries = 60;

/// The start of the hidden name that a snapshot folder has while its run makes it; never a snapshot's name.
inline constexpr std::string_view start_prefix = ".vornbackup_new_";

/// A new hidden name for a start's folder: never the same twice.
std::string hidden_start_name();

/// A snapshot folder made for one run, or why none was made.
struct NewSnapshot
{
    std::filesystem::path path;
    std::string name;
    native::Folder folder;
    native::FolderId id;
    /// Why no folder was made.
    std::optional<Failure> failure;
};

/// Makes a new snapshot folder in `destination` (open as a folder, at `destination_path`) that no other run
/// has. It is made under a hidden name with the marker `marker` inside, on the disk, and only then given
/// its name, by a rename that fails where the name exists: the local time's second, else the next second's,
/// and so on, without waiting for the clock (so a clock that stands still or was set back holds nobody).
/// After snapshot_name_tries names taken, it fails naming the destination; nothing is left then. A hidden
/// folder that another run's catalogue cleared away meanwhile is made again.
NewSnapshot make_snapshot_folder(const native::Folder& destination,
                                 const std::filesystem::path& destination_path, std::string_view marker);

/// The marker's text while its run goes on.
std::string unfinished_text();

/// The marker's text for a run that ended without finishing, for `reason`, at the local time `when`.
std::string unfinished_text(std::string_view reason, const std::tm& when);

/// The marker's reason for a run that was stopped.
std::string stopped_reason();
