// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/windows/wine_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

WineSession::~WineSession()
{
    if (prefix_) {
        QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    }
}

bool WineSession::start(QString& problem)
{
    qputenv("WINEDEBUG", "-all");
    // Wine would open windows on a display it finds; none is wanted or needed.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    if (!qEnvironmentVariableIsEmpty("WINEPREFIX"))
        return true;
    // The prefix that CTest brought up for the checks (wine_prefix.sh), its server kept running.
    const QByteArray shared = qgetenv("VORN_WINE_PREFIX");
    if (!shared.isEmpty() && QFileInfo::exists(QFile::decodeName(shared) + QStringLiteral("/system.reg"))) {
        qputenv("WINEPREFIX", shared);
        return true;
    }
    prefix_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vorn-wine-XXXXXX"));
    if (!prefix_->isValid()) {
        problem = QStringLiteral("no temporary folder for the Wine prefix");
        return false;
    }
    qputenv("WINEPREFIX", QFile::encodeName(prefix_->path()));
    QElapsedTimer timer;
    timer.start();
    QProcess boot;
    boot.start(QStringLiteral("wineboot"), {QStringLiteral("--init")});
    if (!boot.waitForFinished(600000) || boot.exitStatus() != QProcess::NormalExit || boot.exitCode() != 0) {
        problem =
            QStringLiteral("wineboot --init failed: ") + QString::fromLocal8Bit(boot.readAllStandardError());
        return false;
    }
    // A server that stays until this session ends: one started by a program ends with the last of them,
    // and a program that comes as it ends can fail to start.
    QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
    QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    QProcess server;
    // The server stays after its starter ends: it must hold none of this process's output.
    server.setStandardInputFile(QProcess::nullDevice());
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("wineserver"), {QStringLiteral("-p")});
    if (!server.waitForFinished(600000) || server.exitStatus() != QProcess::NormalExit ||
        server.exitCode() != 0) {
        problem = QStringLiteral("wineserver -p did not start a server");
        return false;
    }
    QTextStream(stdout) << "Wine prefix made in " << timer.elapsed() << " ms\n";
    return true;
}

WineResult WineSession::run(const QString& program, const QStringList& arguments, int timeout_ms) const
{
    QProcess process;
    process.start(QStringLiteral("wine"), QStringList{program} + arguments);
    process.closeWriteChannel();
    WineResult result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        result.crashed = true;
    }
    result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.error = process.readAllStandardError();
    return result;
}

QString WineSession::windows_path(const QString& path)
{
    return QStringLiteral("Z:") + QDir::cleanPath(QDir(path).absolutePath()).replace(u'/', u'\\');
}

QString windows_build_dir()
{
    return QStringLiteral(VORN_WINDOWS_BUILD);
}
