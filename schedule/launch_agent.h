// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/recurring_time.h"

#include <QByteArray>
#include <QString>

/// `text` as XML character data that reads back unchanged: &, < and > as their entities, a carriage
/// return as a character reference.
QString xml_escaped(const QString& text);

/// The index of the first character of `text` that XML 1.0 cannot hold at all (a control character
/// other than tab, newline and carriage return; U+FFFE; U+FFFF; a lone surrogate), or -1 when there
/// is none.
qsizetype first_character_xml_cannot_hold(const QString& text);

/// The launch agent's property list for `time` (with the Weekday key when it has a weekday), UTF-8,
/// lines joined by a newline and no newline after the last.
QByteArray launch_agent_text(const RecurringTime& time, const QString& path);

/// The agent file: ~/Library/LaunchAgents/com.vornbackup.task.plist.
QString launch_agent_path();

/// The catch-up agent's property list: the launch command with --if-missed at load and every hour, so
/// a due time missed while the Mac was off or asleep is copied at the next chance.
QByteArray catch_up_agent_text(const QString& path);

/// The catch-up agent file: ~/Library/LaunchAgents/com.vornbackup.catchup.plist.
QString catch_up_agent_path();
