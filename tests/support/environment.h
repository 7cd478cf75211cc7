// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

/// Environment variables of this process changed for the length of a test: each comes back as it was
/// when this goes.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    /// Sets `name` to `value`.
    void set(const char* name, const QByteArray& value);
    /// Unsets `name`.
    void unset(const char* name);
    /// Puts the fake scheduler tools (tests/fake_tools: crontab, launchctl, schtasks) first on PATH, keeping
    /// their calls and taking their answers in `folder`.
    void use_fake_tools(const QString& folder);

private:
    void keep(const char* name);

    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

/// A new, empty temporary folder as this process's HOME for the length of a test, with the record of runs
/// in its default place below it (XDG_STATE_HOME unset); both come back as they were when it goes.
class FreshHome
{
public:
    FreshHome();
    /// Whether the folder could be made.
    bool valid() const { return folder_.isValid(); }
    /// The folder, or the path `relative` inside it.
    QString path(const QString& relative = {}) const;

private:
    QTemporaryDir folder_;
    ScopedEnvironment environment_;
};

/// This process's environment for a child with HOME and XDG_RUNTIME_DIR at `home`.
QProcessEnvironment child_environment(const QString& home);

/// The environment of a child started as cron starts one: HOME at `home`, and no display, runtime folder
/// or session bus of any kind.
QProcessEnvironment cron_environment(const QString& home);

/// Runs `body` with this process in the time zone `zone` ("Europe/Madrid"), and puts the earlier one back.
void in_time_zone(const char* zone, const std::function<void()>& body);

/// The `command` to hand to a switch of user (runuser, setpriv...) that runs it as another user, with
/// `environment`, the switch's own, made ready for it. Under libfaketime (the suite run at each hour of a
/// day) a process shares its moved clock with its children through a semaphore of its own, which a child of
/// another user cannot open and so fails to start: the switch runs without the library, and `env` puts it
/// back for the command, which starts a moved clock of its own.
QStringList past_user_switch(QProcessEnvironment& environment, const QStringList& command);
