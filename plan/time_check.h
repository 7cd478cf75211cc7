// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTime>

#include <optional>

// The one reading of a time in the program: the schedule page reads its two fields with checked_time and
// the settings file its "schedule_time" with parsed_time; everything after them holds the QTime.

/// The time of day that an hour and a minute as typed name: each a whole number (blanks at either end,
/// one optional sign, digits, leading zeros allowed), the hour from 0 to 23 and the minute from 0 to 59;
/// nothing for anything else.
std::optional<QTime> checked_time(const QString& hour, const QString& minute);

/// The same for one text holding the hour and the minute joined by a single ":", such as "07:05" or "7:5".
std::optional<QTime> parsed_time(const QString& text);
