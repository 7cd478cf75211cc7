// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/outcome_text.h"

#include "engine/native_copy.h"
#include "engine/snapshot_folders.h"

#include <QDateTime>
#include <QStringList>

#include <chrono>

namespace {

// Gives only the opening words of the sentence; failure_text adds the path, the sizes or the
// reason.
QString what_failed(const Failure& failure)
{
    switch (failure.action) {
    case FailedAction::make_folder:
        return QStringLiteral("No se pudo crear la carpeta");
    case FailedAction::read_folder:
        return QStringLiteral("No se pudo leer la carpeta");
    case FailedAction::copy:
        // A copy can fail at either end: a source failure is told as copying, anything else as
        // writing, with the same words as FailedAction::write.
        return failure.side == FailureSide::source ? QStringLiteral("No se pudo copiar")
                                                   : QStringLiteral("No se pudo escribir");
    case FailedAction::write:
        return QStringLiteral("No se pudo escribir");
    case FailedAction::name_snapshot:
        return QStringLiteral("No se pudo crear la copia en");
    case FailedAction::read_entry:
        return QStringLiteral("No se pudo leer");
    case FailedAction::make_room:
        return QStringLiteral("No hay espacio en el destino");
    case FailedAction::unexpected:
        break;
    }
    return QStringLiteral("Error inesperado");
}

} // namespace

QString size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t mega = 1000 * 1000;
    constexpr std::uint64_t giga = 1000 * mega;
    // In tenths of the unit, rounded; a size that rounds up to 1000 MB is shown as 1 GB.
    const bool in_giga = bytes >= giga - mega / 20;
    // Adding half a tenth before dividing rounds to the nearest tenth: 1,450,000,000 bytes give
    // (1,450,000,000 + 50,000,000) / 100,000,000 = 15, shown as "1,5 GB". The switch to GB comes
    // at 999,950,000 bytes, which give 10 tenths of a GB; one byte less gives 9999 tenths of a MB,
    // "999,9 MB".
    const std::uint64_t unit = in_giga ? giga : mega;
    const std::uint64_t tenths = (bytes + unit / 20) / (unit / 10);
    return QStringLiteral("%1,%2 %3")
        .arg(QString::number(tenths / 10), QString::number(tenths % 10),
             in_giga ? QStringLiteral("GB") : QStringLiteral("MB"));
}

QString removed_copies_text(std::uint64_t count, std::uint64_t freed)
{
    const QString removed = count == 1 ? QStringLiteral("se eliminó 1 copia antigua")
                                       : QStringLiteral("se eliminaron %1 copias antiguas").arg(count);
    return removed + QStringLiteral(" y se liberaron ") + size_text(freed);
}

QString kept_changing_text(std::uint64_t count)
{
    return QStringLiteral("Archivos que cambiaban mientras se copiaban (se guardó su última copia): %1")
        .arg(QString::number(count));
}

QString unshared_text(std::uint64_t count)
{
    return QStringLiteral("El destino no admitió enlaces a la copia anterior: los archivos sin cambios se "
                          "copiaron enteros (%1)")
        .arg(QString::number(count));
}

QString unkept_text(const UnkeptMetadata& unkept)
{
    QStringList names;
    if (unkept.extended_attributes)
        names << QStringLiteral("atributos extendidos");
    if (unkept.nanosecond_times)
        names << QStringLiteral("horas al nanosegundo");
    if (unkept.owners)
        names << QStringLiteral("propietarios");
    if (unkept.hard_links)
        names << QStringLiteral("enlaces duros");
    // Checked before the heading is added, so that a destination which keeps everything yields an
    // empty text and not a bare heading.
    if (names.isEmpty())
        return {};
    return QStringLiteral("El destino no guarda: ") + names.join(QStringLiteral(", "));
}

QString failure_text(const Failure& failure)
{
    return failure_text(failure, QString::fromStdString(native::error_text(failure.error)));
}

QString failure_text(const Failure& failure, const QString& reason)
{
    // This failure is explained by its two sizes alone; neither the path nor `reason` is used.
    if (failure.action == FailedAction::make_room)
        return what_failed(failure) + QStringLiteral(": se necesitan %1 y hay %2 libres")
                                          .arg(size_text(failure.needed), size_text(failure.available));
    if (failure.action == FailedAction::unexpected) {
        // Without a detail the opening words stand alone, with no colon left hanging.
        if (failure.detail.empty())
            return what_failed(failure);
        return what_failed(failure) + QStringLiteral(": ") + QString::fromStdString(failure.detail);
    }
    const QString path = QString::fromStdString(native::path_text(failure.path));
    // The system's reason would only say that a name exists.
    if (failure.action == FailedAction::name_snapshot)
        return what_failed(failure) + QStringLiteral(" \"") + path +
               QStringLiteral("\": los nombres de los %1 segundos siguientes ya existen")
                   .arg(snapshot_name_tries);
    // The path is joined with + and never passes through arg(), so a folder name that holds "%1"
    // is shown as it stands.
    return what_failed(failure) + QStringLiteral(" \"") + path + QStringLiteral("\": ") + reason;
}

namespace {

// Keeps the calendar date and drops the time of day. std::tm counts years from 1900 and months
// from 0, so tm_year 126, tm_mon 11 and tm_mday 12 become 12 December 2026.
std::chrono::sys_days day_of(const std::tm& when)
{
    return std::chrono::sys_days{std::chrono::year{when.tm_year + 1900} /
                                 std::chrono::month{static_cast<unsigned>(when.tm_mon + 1)} /
                                 std::chrono::day{static_cast<unsigned>(when.tm_mday)}};
}

QString two_digits(int value)
{
    // Pads to a width of 2 in base 10, so 7 becomes "07".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString with_dots(std::uint64_t count)
{
    QString digits = QString::number(count);
    // Works from the right, so an inserted dot does not shift the places still to come: "1234567"
    // becomes "1234.567" at 4, then "1.234.567" at 1. With three digits or fewer, `at` starts at 0
    // or below and nothing is inserted.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u'.');
    return digits;
}

} // namespace

QString snapshot_moment_text(const std::tm& when, const std::tm& now)
{
    // Whole dates are subtracted, not moments: 23:59 seen at 00:01 the next day is already "ayer".
    // A snapshot dated after `now` gives a negative count and falls through to the full date.
    const auto days = (day_of(now) - day_of(when)).count();
    const QString time = two_digits(when.tm_hour) + u':' + two_digits(when.tm_min);
    if (days == 0)
        return QStringLiteral("hoy a las ") + time;
    if (days == 1)
        return QStringLiteral("ayer a las ") + time;
    return QStringLiteral("el %1/%2/%3 a las %4")
        .arg(two_digits(when.tm_mday), two_digits(when.tm_mon + 1), QString::number(when.tm_year + 1900),
             time);
}

QString snapshot_state_text(SnapshotState state)
{
    switch (state) {
    case SnapshotState::complete:
        return QStringLiteral("completa");
    case SnapshotState::unfinished:
        return QStringLiteral("sin terminar");
    case SnapshotState::unknown:
        break;
    }
    return QStringLiteral("ilegible");
}

QString file_count_text(std::uint64_t count)
{
    return with_dots(count) + (count == 1 ? QStringLiteral(" archivo") : QStringLiteral(" archivos"));
}

QString file_size_text(std::uint64_t bytes)
{
    if (bytes < 1024)
        return with_dots(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    // The first division has already turned bytes into KB, so index 0 is KB. The loop stops at
    // index 4, and anything larger stays in PB with a longer number.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // QString::number writes a point whatever the locale, so the comma is put in by hand: 12,595
    // bytes are 12.2998 KB, shown as "12,3 KB".
    return QString::number(value, 'f', 1).replace(u'.', u',') + u' ' + QLatin1String(units[unit]);
}

QString modified_text(std::int64_t modified_ns)
{
    // Rounds down on both sides of 1970. Integer division cuts toward zero, which would move an
    // earlier time forward: -1,500,000 ns must become -2 ms, and does so as -((1,500,000 +
    // 999,999) / 1,000,000).
    const std::int64_t milliseconds =
        modified_ns >= 0 ? modified_ns / 1'000'000 : -((-modified_ns + 999'999) / 1'000'000);
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString restore_done_text(const RestoreOutcome& outcome, const QString& folder)
{
    // The total also takes in files left as they were and links passed over; 5 restored, 1
    // renamed, 3 unchanged and 1 passed over read as "10 archivos". restore_detail_lines tells the
    // last three apart.
    const std::uint64_t files = outcome.restored + outcome.renamed + outcome.unchanged + outcome.passed_over;
    // Both values go into one arg() call, which fills the places in a single pass, so a "%2"
    // inside the count's text or a "%1" in the folder's name is not replaced again.
    return QStringLiteral("Restauración completada: %1 en %2").arg(file_count_text(files), folder);
}

QStringList restore_detail_lines(const RestoreOutcome& outcome)
{
    QStringList lines;
    if (outcome.unchanged != 0)
        lines << QStringLiteral("Ya estaban igual que en la copia y se dejaron como estaban: %1")
                     .arg(with_dots(outcome.unchanged));
    if (outcome.renamed != 0)
        lines << QStringLiteral("Restaurados con otro nombre, junto al archivo distinto que ya había: %1")
                     .arg(with_dots(outcome.renamed));
    if (outcome.passed_over != 0)
        lines << QStringLiteral("Enlaces que el lugar de destino no admite (no se restauraron): %1")
                     .arg(with_dots(outcome.passed_over));
    return lines;
}

QString unreadable_snapshot_text(const QString& snapshot)
{
    return QStringLiteral("La copia %1 es de otro usuario y no se puede leer.").arg(snapshot);
}
