// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/tool_process.h"

#include <QProcess>

// Runs a tool to its end and turns the outcome into a ToolResult, blocking the caller without a
// time limit. Callers look at `failure` first, then at `exit_code`, and pass a non-zero ending to
// tool_failure_text.
ToolResult run_tool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted(-1)) {
        result.failure = QStringLiteral("no se pudo ejecutar %1: %2").arg(program, process.errorString());
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    // The tool sees end of input once the pending bytes are written. One that reads to the end
    // would otherwise wait forever, and so would the unlimited wait below.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        result.failure =
            QStringLiteral("%1 terminó de forma anormal: %2").arg(program, process.errorString());
        return result;
    }
    result.exit_code = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.error = process.readAllStandardError();
    return result;
}

QString tool_failure_text(const QString& command, const ToolResult& result)
{
    const QString error = QString::fromLocal8Bit(result.error).trimmed();
    if (!error.isEmpty())
        return error;
    return QStringLiteral("%1 terminó con el código %2").arg(command).arg(result.exit_code);
}
