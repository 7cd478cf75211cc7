// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>

// Getting files back from the command line, from the snapshots of the saved plan's destination: each
// prints its outcome in Spanish, a line each on standard output, or "Error: ..." on standard error, and
// answers 0 on success and 1 on failure.

/// `vornbackup --list`: the destination's snapshots, newest first, each with its name, its date and time in
/// words, its state, its file count and whose it is when it is another user's.
int print_snapshots(int& argc, char** argv);

/// `vornbackup --versions PATH`: the versions of the file that stood at PATH, newest first, each with the
/// first snapshot that holds it, its size, its modification time and how many snapshots hold it; 1 when
/// no snapshot holds it.
int print_file_versions(int& argc, char** argv, const std::filesystem::path& path);

/// `vornbackup --restore PATH [--from SNAPSHOT] [--to FOLDER]`: what stood at PATH (a file or a folder)
/// back from the snapshot named, or else from the newest complete one that holds it, to where it stood or
/// into FOLDER, never over anything. A termination signal stops it between two files.
int restore_from_snapshot(int& argc, char** argv, const std::filesystem::path& path, const QString& from,
                          const std::filesystem::path& to);
