// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

/// How a program run under Wine ended and what it wrote.
struct WineResult
{
    bool crashed = false;
    int exit_code = -1;
    QByteArray output;
    QByteArray error;
};

/// Wine for the checks of the Windows copy, headless: no display, no debug output, and a prefix of its
/// own in a temporary folder unless WINEPREFIX already names one (scripts/test makes one per run) or CTest
/// brought one up (VORN_WINE_PREFIX); a prefix of its own keeps one wine server for its length. The
/// settings go into this process's environment, so child processes started later find the same Wine.
class WineSession
{
public:
    WineSession() = default;
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;
    /// Stops the Wine server of a prefix this session made.
    ~WineSession();

    /// Sets up the environment and, without WINEPREFIX, makes and starts a prefix; false with the reason
    /// in `problem` when Wine cannot run.
    bool start(QString& problem);

    /// Runs the Windows program `program` (a path on this side) with `arguments`, its standard input
    /// closed, and waits for it; one that does not end in `timeout_ms` is killed and counts as crashed.
    WineResult run(const QString& program, const QStringList& arguments, int timeout_ms = 120000) const;

    /// The path Windows programs under Wine see for the path `path` on this side (/ is the drive Z:).
    static QString windows_path(const QString& path);

private:
    std::unique_ptr<QTemporaryDir> prefix_;
};

/// The folder of the cross build, where the Windows programs of the checks are.
QString windows_build_dir();
