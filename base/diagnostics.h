// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Writes `line` and a newline to standard output, as UTF-8, at once.
void print_diagnostic(const QString& line);
/// Writes `line` and a newline to standard error, as UTF-8, at once.
void print_error(const QString& line);
