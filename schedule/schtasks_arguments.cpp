// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/schtasks_arguments.h"

#include <array>

// Builds argument lists for `schtasks` and recognises one kind of refusal in its error text,
// without running anything itself. The creating lists share the time formatting, and each task
// name must match between calls: the query finds only what the plan's own list created.
QString windows_day(Weekday day)
{
    static const std::array<const char*, 7> days = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    // A negative value turns into a huge unsigned one, so the single bound below catches both
    // ends.
    const auto index = std::size_t(day);
    return QString::fromLatin1(index < days.size() ? days[index] : days[0]);
}

QString windows_start_time(QTime time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

QStringList schtasks_arguments(ScheduleKind kind, const QString& path, QTime time, Weekday day)
{
    // The quotes keep a path with spaces one word of the task's command, so C:\My Apps\x.exe is
    // not cut at "My".
    QStringList arguments = {QStringLiteral("/create"),
                             QStringLiteral("/tn"),
                             QStringLiteral("VornBackupTask"),
                             QStringLiteral("/tr"),
                             u'"' + path + QStringLiteral("\" --run-scheduled"),
                             QStringLiteral("/sc")};
    if (kind == ScheduleKind::daily)
        arguments << kind_name(ScheduleKind::daily);
    else
        arguments << kind_name(ScheduleKind::weekly) << QStringLiteral("/d") << windows_day(day);
    // /f replaces an existing task without asking; otherwise registering again would stop at a
    // confirmation question.
    arguments << QStringLiteral("/st") << windows_start_time(time) << QStringLiteral("/f");
    return arguments;
}

QStringList query_schtasks_arguments()
{
    return {QStringLiteral("/query"), QStringLiteral("/tn"), QStringLiteral("VornBackupTask")};
}

QStringList catch_up_schtasks_arguments(const QString& path, QTime time)
{
    // The start time sets the minute of each hourly run: from 22:30 it next runs at 23:30.
    return {QStringLiteral("/create"),
            QStringLiteral("/tn"),
            QStringLiteral("VornBackupCatchUp"),
            QStringLiteral("/tr"),
            u'"' + path + QStringLiteral("\" --run-scheduled --if-missed"),
            QStringLiteral("/sc"),
            QStringLiteral("hourly"),
            QStringLiteral("/st"),
            windows_start_time(time),
            QStringLiteral("/f")};
}

bool is_rights_refusal(const QString& error)
{
    return error.contains(QStringLiteral("privileges")) || error.contains(QStringLiteral("ACCESO DENEGADO"));
}
