#include "schedule/cron_entry.h"

#include "schedule/failure.h"

#include <QList>

QByteArray cron_command(const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    if (bytes.contains('\n') || bytes.contains('\r'))
        fail(
            QStringLiteral("la ruta del programa contiene un salto de línea y no cabe en una línea de cron"));
    QByteArray command = "\"";
    for (const char c : bytes) {
        // Inside double quotes the shell still gives these a meaning; cron turns a bare % into a newline.
        if (c == '\\' || c == '"' || c == '$' || c == '`' || c == '%')
            command += '\\';
        command += c;
    }
    return command + "\" --run-scheduled";
}

QByteArray cron_line(const RecurringTime& time, const QString& path)
{
    const QByteArray weekday = time.weekday ? QByteArray::number(*time.weekday) : QByteArray("*");
    return QByteArray::number(time.minute) + ' ' + QByteArray::number(time.hour) + " * * " + weekday + ' ' +
           cron_command(path) + '\n';
}

QByteArray catch_up_cron_line(const RecurringTime& time, const QString& path)
{
    return QByteArray::number(time.minute) + " * * * * " + cron_command(path) + " --if-missed\n";
}

bool is_program_line(const QByteArray& line)
{
    return QString::fromUtf8(line).toLower().contains(QLatin1String("vornbackup"));
}

QByteArray merge_cron_table(const QByteArray& table, const QByteArray& line)
{
    QList<QByteArray> kept;
    for (const QByteArray& table_line : table.split('\n'))
        if (!is_program_line(table_line))
            kept.append(table_line);
    kept.append(line);
    return kept.join('\n');
}

bool is_missing_table_message(const QByteArray& error)
{
    return error.contains("no crontab for");
}
