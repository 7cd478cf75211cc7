#pragma once

#include <QString>

#include <filesystem>
#include <string_view>

/// The path that `text` names, with the exact bytes the file system uses for it.
std::filesystem::path native_path(const QString& text);
/// `path` as text to show; bytes that are not valid in the local encoding show as replacement marks.
QString display_path(const std::filesystem::path& path);
/// A file name as its bytes stand on disk, as text to show.
QString display_name(std::string_view name);
