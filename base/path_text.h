// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <string_view>

/// The path that `text` names, with the exact bytes the file system uses for it. On Linux and macOS a
/// lone surrogate U+DC80 to U+DCFF in `text` stands for the byte 0x80 to 0xFF that is not valid UTF-8
/// there (see path_text).
std::filesystem::path native_path(const QString& text);
/// The text that names `path` and that native_path takes back to the same bytes: valid UTF-8 as its
/// characters, every other byte as the lone surrogate U+DC00 + byte.
QString path_text(const std::filesystem::path& path);
/// `text` as it is shown to the user: a lone surrogate (a byte that is not valid UTF-8) as U+FFFD.
QString shown_text(const QString& text);
/// `path` as text to show; bytes that are not valid UTF-8 show as replacement marks.
QString display_path(const std::filesystem::path& path);
/// A file name as its bytes stand on disk, as text to show.
QString display_name(std::string_view name);
