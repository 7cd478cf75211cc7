// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

/// The folder that a directory chooser's `answer` names, as text that native_path takes to its real
/// bytes. The platform's choosers give a name that is not valid UTF-8 with U+FFFD in place of its
/// undecodable bytes, which names no folder; such a component is matched against the names in its
/// parent folder and the one that shows so is taken. An answer without U+FFFD, or one whose component
/// matches nothing, comes back unchanged; none when two or more names of one folder show alike.
std::optional<QString> chosen_folder(const QString& answer);
