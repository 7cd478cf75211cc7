// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/tool.h"

#include <QProcess>

// Runs a program through QProcess and turns each failure into text: not started, too slow, crashed
// or a nonzero status. `output` is written only on success. A silent failure still gives the
// program's name, so it is never empty.
QString run_tool(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return program + ": " + process.errorString();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return program + " did not finish within a minute";
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return program + " crashed";
    if (process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return {};
}
