#include "tests/windows/wine_session.h"

#include <QDir>
#include <QElapsedTimer>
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
    if (!boot.waitForFinished(180000) || boot.exitStatus() != QProcess::NormalExit || boot.exitCode() != 0) {
        problem =
            QStringLiteral("wineboot --init failed: ") + QString::fromLocal8Bit(boot.readAllStandardError());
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
