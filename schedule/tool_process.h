// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// How a scheduler tool ended and what it wrote.
struct ToolResult
{
    /// Empty when the tool ran to its end; otherwise why it did not (it could not be started, or it was
    /// killed), and the other members mean nothing.
    QString failure;
    int exit_code = 0;
    QByteArray output;
    QByteArray error;
};

/// Runs `program`, found on PATH, with `arguments` (never through a shell), writes `input` to its
/// standard input, closes it and waits for the end.
ToolResult run_tool(const QString& program, const QStringList& arguments, const QByteArray& input = {});

/// What to tell the user about a tool that ended with a non-zero status: its error text, or the
/// command and its status when it wrote none.
QString tool_failure_text(const QString& command, const ToolResult& result);
