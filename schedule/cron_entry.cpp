// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/cron_entry.h"

#include "schedule/failure.h"

#include <QList>

#include <optional>

namespace {

const QByteArray escaped_in_quotes = "\\\"$`%";

/// The path in double quotes: inside them the shell still gives \ " $ and ` a meaning, and cron turns
/// a bare % into a newline.
QByteArray quoted(const QByteArray& path)
{
    QByteArray text = "\"";
    for (const char c : path) {
        if (escaped_in_quotes.contains(c))
            text += '\\';
        text += c;
    }
    return text + '"';
}

/// The command of the launch command for the quoted path, in today's shape or the earlier one.
QByteArray command_for(const QByteArray& quoted_path, bool with_test)
{
    const QByteArray run = quoted_path + " --run-scheduled";
    return with_test ? "test -x " + quoted_path + " && " + run : run;
}

/// The bytes of the quoted path at the start of `text`, as quoted() wrote them; nothing when `text` does
/// not start with one.
std::optional<QByteArray> path_at(const QByteArray& text)
{
    if (!text.startsWith('"'))
        return std::nullopt;
    QByteArray path;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == '"')
            return path;
        if (text[i] == '\\') {
            if (++i == text.size())
                return std::nullopt;
        }
        path += text[i];
    }
    return std::nullopt;
}

/// Whether `field` is `n` written as the program writes it, for some n from 0 to `last`.
bool is_number_up_to(const QByteArray& field, int last)
{
    bool ok = false;
    const int n = field.toInt(&ok);
    return ok && n >= 0 && n <= last && QByteArray::number(n) == field;
}

} // namespace

QByteArray cron_command(const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    if (bytes.contains('\n') || bytes.contains('\r'))
        fail(
            QStringLiteral("la ruta del programa contiene un salto de línea y no cabe en una línea de cron"));
    return command_for(quoted(bytes), true);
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
    if (!line.toLower().contains("vornbackup"))
        return false;
    // Five time fields, each followed by one blank: a plan line "M H * * D" or a catch-up "M * * * *".
    QList<QByteArray> fields;
    qsizetype at = 0;
    for (int field = 0; field < 5; ++field) {
        const qsizetype blank = line.indexOf(' ', at);
        if (blank < 0)
            return false;
        fields.append(line.mid(at, blank - at));
        at = blank + 1;
    }
    if (!is_number_up_to(fields[0], 59) || fields[2] != "*" || fields[3] != "*")
        return false;
    const bool catch_up = fields[1] == "*";
    if (catch_up ? fields[4] != "*"
                 : !is_number_up_to(fields[1], 23) || (fields[4] != "*" && !is_number_up_to(fields[4], 6)))
        return false;
    // The command, rebuilt from the path it names, must be exactly what the program writes.
    const QByteArray command = line.mid(at);
    const bool with_test = command.startsWith("test -x ");
    const std::optional<QByteArray> path = path_at(with_test ? command.mid(8) : command);
    if (!path || !path->toLower().contains("vornbackup"))
        return false;
    return command == command_for(quoted(*path), with_test) + (catch_up ? " --if-missed" : "");
}

QByteArray merge_cron_table(const QByteArray& table, const QByteArray& lines)
{
    QByteArray merged;
    qsizetype at = 0;
    while (at < table.size()) {
        qsizetype end = table.indexOf('\n', at);
        end = end < 0 ? table.size() : end + 1;
        const QByteArray line = table.mid(at, end - at);
        if (!is_program_line(line.endsWith('\n') ? line.chopped(1) : line))
            merged += line;
        at = end;
    }
    if (!merged.isEmpty() && !merged.endsWith('\n'))
        merged += '\n';
    return merged + lines;
}

bool is_missing_table_message(const QByteArray& error)
{
    return error.contains("no crontab for");
}
