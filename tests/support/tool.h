// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

/// Runs `program`, found on PATH, with `arguments` (never through a shell) and waits for its end, a
/// minute at the most; empty when it ended with status 0, or else what went wrong, with its error text.
/// Its standard output goes to `output` when one is given.
QString run_tool(const QString& program, const QStringList& arguments, QString* output = nullptr);
