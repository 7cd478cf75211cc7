#pragma once

#include "engine/native_copy.h"

#include <ctime>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

/// The file that stands in a snapshot folder until its run has put everything on the disk.
inline constexpr const char* unfinished_marker = "COPIA_INCOMPLETA.txt";

/// The snapshot folder's name for the local time `when`: "backup_YYYYMMDD_HHMMSS".
std::string snapshot_name(const std::tm& when);

/// Whether `name` has the form of a snapshot folder's name: "backup_" + 8 digits + "_" + 6 digits.
bool is_snapshot_name(std::string_view name);

/// The identities of the snapshot folders directly under `destination`.
std::vector<native::FolderId> snapshot_folder_ids(const std::filesystem::path& destination);

/// A snapshot folder made for one run, or why none was made.
struct NewSnapshot
{
    std::filesystem::path path;
    native::Folder folder;
    native::FolderId id;
    /// The error when no folder was made (and no stop was asked for).
    int error = 0;
};

/// Makes a new snapshot folder under `destination` (made first if missing) that no other run has: when
/// the stamp of the local time is taken, it waits for the next second and tries that stamp. An empty
/// folder when it failed (`path` then names the folder it could not make) or `stop` was requested.
NewSnapshot make_snapshot_folder(const std::filesystem::path& destination, std::stop_token stop);

/// The marker's text while its run goes on.
std::string unfinished_text();

/// The marker's text for a run that ended without finishing, for `reason`, at the local time `when`.
std::string unfinished_text(std::string_view reason, const std::tm& when);

/// Whether the snapshot folder at `folder` is complete: it holds no unfinished marker.
bool is_complete_snapshot(const std::filesystem::path& folder);
