// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

// Files a test makes and reads back. The Qt forms fail the running test when a file cannot be written;
// the byte forms name any file, also one whose name is not valid text.

/// The whole file at `path`, or "<missing>" when it cannot be read.
QByteArray read_bytes(const QString& path);

/// Writes `bytes` as the whole file at `path`, making its folders; a failure fails the running test.
void write_bytes(const QString& path, const QByteArray& bytes);

/// Adds `bytes` at the end of the file at `path`, making it and its folders; a failure fails the test.
void append_bytes(const QString& path, const QByteArray& bytes);

/// The whole file at `path`, or empty when it cannot be read.
std::string read_all(const std::filesystem::path& path);

/// The whole regular file at `path` itself, never through a link and, where the system allows, without
/// moving its access time (a snapshot's file read by a test stays as it was); empty when it cannot be read.
std::string read_itself(const std::filesystem::path& path);

/// Writes `bytes` as the whole file at `path`, making its folders; false when that failed.
bool write_all(const std::filesystem::path& path, std::string_view bytes);

/// The same for a path and bytes held in byte arrays (a path as QFile::encodeName gives it).
bool write_all(const QByteArray& path, const QByteArray& bytes);
