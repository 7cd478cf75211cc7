// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The session bus's address for this user: $DBUS_SESSION_BUS_ADDRESS, else the bus socket in
/// $XDG_RUNTIME_DIR or in /run/user/UID when it is there (a scheduler starts the program with
/// neither variable set); empty when there is none.
QString session_bus_address();

/// Tells the user at once that a scheduled copy failed with `text`: a desktop notification through the
/// session's notification service where one can be reached (D-Bus on Linux, Notification Center on
/// macOS, a toast on Windows), and nothing at all where none can (the record holds the failure either
/// way). Needs the application object.
void notify_failed_run(const QString& text);
