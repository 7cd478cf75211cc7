#pragma once

#include "engine/native_copy.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <stop_token>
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

/// A snapshot folder made for one run, or why none was made.
struct NewSnapshot
{
    std::filesystem::path path;
    std::string name;
    native::Folder folder;
    native::FolderId id;
    /// The error when no folder was made (and no stop was asked for).
    int error = 0;
};

/// Makes a new snapshot folder in `destination` (open as a folder, at `destination_path`) that no other run
/// has: when the stamp of the local time is taken, it waits for the next second and tries that stamp. An
/// empty folder when it failed (`path` then names the folder it could not make) or `stop` was requested.
NewSnapshot make_snapshot_folder(const native::Folder& destination,
                                 const std::filesystem::path& destination_path, std::stop_token stop);

/// The marker's text while its run goes on.
std::string unfinished_text();

/// The marker's text for a run that ended without finishing, for `reason`, at the local time `when`.
std::string unfinished_text(std::string_view reason, const std::tm& when);

/// The marker's reason for a run that was stopped.
std::string stopped_reason();
