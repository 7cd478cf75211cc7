// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/environment.h"

#include <QDir>
#include <QFile>

#include <ctime>

// Changes this process's environment for a test and puts it back, and builds environments for
// child processes. Each change goes through keep, which stores the earlier value first, and the
// destructor undoes the stored changes. FreshHome and in_time_zone rest on that, while the child
// functions work on copies and leave this process alone.
ScopedEnvironment::~ScopedEnvironment()
{
    // Latest first, so that a variable changed twice gets its first value back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::keep(const char* name)
{
    // An unset variable is stored as nullopt, apart from one set to an empty value, so that it is
    // unset again later.
    saved_.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name)
                                              ? std::optional<QByteArray>(qgetenv(name))
                                              : std::nullopt);
}

void ScopedEnvironment::set(const char* name, const QByteArray& value)
{
    keep(name);
    qputenv(name, value);
}

void ScopedEnvironment::unset(const char* name)
{
    keep(name);
    qunsetenv(name);
}

void ScopedEnvironment::use_fake_tools(const QString& folder)
{
    set("PATH", VORN_TEST_DIR "/fake_tools:" + qgetenv("PATH"));
    set("VORN_FAKE_TOOL_DIR", QFile::encodeName(folder));
}

FreshHome::FreshHome()
{
    // folder_ is declared before environment_ and so destroyed after it: HOME is back before the
    // folder is deleted.
    environment_.set("HOME", QFile::encodeName(folder_.path()));
    environment_.unset("XDG_STATE_HOME");
}

QString FreshHome::path(const QString& relative) const
{
    return relative.isEmpty() ? folder_.path() : QDir(folder_.path()).filePath(relative);
}

QProcessEnvironment child_environment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    return environment;
}

QProcessEnvironment cron_environment(const QString& home)
{
    QProcessEnvironment environment = child_environment(home);
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

void in_time_zone(const char* zone, const std::function<void()>& body)
{
    {
        ScopedEnvironment environment;
        environment.set("TZ", zone);
        tzset();
        body();
    }
    // The C library takes up TZ when tzset is called, so this call must follow the block's end,
    // where the earlier value returns.
    tzset();
}

QStringList past_user_switch(QProcessEnvironment& environment, const QStringList& command)
{
    const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
    if (!preload.contains(QStringLiteral("faketime")))
        return command;
    environment.remove(QStringLiteral("LD_PRELOAD"));
    environment.remove(QStringLiteral("FAKETIME_SHARED"));
    // Without faketime in LD_PRELOAD the command comes back unchanged and `environment` is left as
    // it was.
    return QStringList{QStringLiteral("env"), QStringLiteral("LD_PRELOAD=") + preload} + command;
}
