// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

/// Reads `text` as a whole decimal number: blanks at either end, then one optional sign and one or more
/// digits, leading zeros allowed. Anything else is not a number. Values too large for 64 bits saturate.
std::optional<qint64> parse_whole_number(const QString& text);
