// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

// The cron line's texts are the last of the schedule's functions that throw; the Linux registration turns
// the throw into its answer at the one place it calls them. Everything else answers with a value.

/// Throws std::runtime_error carrying `text`, UTF-8 encoded.
[[noreturn]] void fail(const QString& text);

/// The text of a failure thrown by `fail` or by any other std::exception.
QString failure_text(const std::exception& failure);
