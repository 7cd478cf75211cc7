// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <string>
#include <string_view>

/// The name under which an entry restored from the snapshot of `when` goes beside a different entry called
/// `name`: "NOMBRE (restaurado AAAA-MM-DD HH.MM).EXT", and for `number` 2 on "NOMBRE (restaurado
/// AAAA-MM-DD HH.MM) (2).EXT". The extension is what follows the last dot of a file's name (none for a
/// folder, nor for a name that starts or ends with its only dot). A name longer than a file system takes
/// (255 bytes) is cut before the words, at a character's boundary.
std::string restored_name(std::string_view name, const std::tm& when, int number, bool folder);
