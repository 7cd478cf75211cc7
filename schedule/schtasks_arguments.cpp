#include "schedule/schtasks_arguments.h"

#include "base/whole_number.h"
#include "plan/schedule_kind.h"
#include "schedule/failure.h"

#include <array>
#include <optional>

QString windows_day(const QString& weekday)
{
    static const std::array<const char*, 7> days = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    for (std::size_t day = 0; day < days.size(); ++day)
        if (weekday == QString::number(day))
            return QString::fromLatin1(days[day]);
    return QStringLiteral("SUN");
}

QString windows_start_time(const QString& schedule_time)
{
    const QStringList parts = schedule_time.split(u':');
    const std::optional<qint64> hour = parts.size() == 2 ? parse_whole_number(parts[0]) : std::nullopt;
    const std::optional<qint64> minute = parts.size() == 2 ? parse_whole_number(parts[1]) : std::nullopt;
    if (!hour || !minute)
        fail(QStringLiteral("la hora «%1» no son dos números enteros separados por «:»").arg(schedule_time));
    return QStringLiteral("%1:%2").arg(*hour, 2, 10, QChar(u'0')).arg(*minute, 2, 10, QChar(u'0'));
}

QStringList schtasks_arguments(const QString& kind, const QString& path, const QString& schedule_time,
                               const QString& weekday)
{
    const QString start_time = windows_start_time(schedule_time);
    QStringList arguments = {QStringLiteral("/create"),
                             QStringLiteral("/tn"),
                             QStringLiteral("VornBackupTask"),
                             QStringLiteral("/tr"),
                             u'"' + path + QStringLiteral("\" --run-scheduled"),
                             QStringLiteral("/sc")};
    if (kind == schedule_kind::daily)
        arguments << schedule_kind::daily;
    else
        arguments << schedule_kind::weekly << QStringLiteral("/d") << windows_day(weekday);
    arguments << QStringLiteral("/st") << start_time << QStringLiteral("/f");
    return arguments;
}

QStringList catch_up_schtasks_arguments(const QString& path, const QString& schedule_time)
{
    return {QStringLiteral("/create"),
            QStringLiteral("/tn"),
            QStringLiteral("VornBackupCatchUp"),
            QStringLiteral("/tr"),
            u'"' + path + QStringLiteral("\" --run-scheduled --if-missed"),
            QStringLiteral("/sc"),
            QStringLiteral("hourly"),
            QStringLiteral("/st"),
            windows_start_time(schedule_time),
            QStringLiteral("/f")};
}

bool is_rights_refusal(const QString& error)
{
    return error.contains(QStringLiteral("privileges")) || error.contains(QStringLiteral("ACCESO DENEGADO"));
}
