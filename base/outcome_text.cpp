#include "base/outcome_text.h"

#include "engine/native_copy.h"

#include <QStringList>

namespace {

QString what_failed(const Failure& failure)
{
    switch (failure.action) {
    case FailedAction::make_folder:
        return QStringLiteral("No se pudo crear la carpeta");
    case FailedAction::read_folder:
        return QStringLiteral("No se pudo leer la carpeta");
    case FailedAction::copy:
        return failure.side == FailureSide::source ? QStringLiteral("No se pudo copiar")
                                                   : QStringLiteral("No se pudo escribir");
    case FailedAction::write:
        return QStringLiteral("No se pudo escribir");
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
    if (failure.action == FailedAction::make_room)
        return what_failed(failure) + QStringLiteral(": se necesitan %1 y hay %2 libres")
                                          .arg(size_text(failure.needed), size_text(failure.available));
    if (failure.action == FailedAction::unexpected) {
        if (failure.detail.empty())
            return what_failed(failure);
        return what_failed(failure) + QStringLiteral(": ") + QString::fromStdString(failure.detail);
    }
    return what_failed(failure) + QStringLiteral(" \"") +
           QString::fromStdString(native::path_text(failure.path)) + QStringLiteral("\": ") + reason;
}
