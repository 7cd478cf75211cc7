#include "base/outcome_text.h"

#include "engine/native_copy.h"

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
    case FailedAction::unexpected:
        break;
    }
    return QStringLiteral("Error inesperado");
}

} // namespace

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

QString failure_text(const Failure& failure)
{
    return failure_text(failure, QString::fromStdString(native::error_text(failure.error)));
}

QString failure_text(const Failure& failure, const QString& reason)
{
    if (failure.action == FailedAction::unexpected) {
        if (failure.detail.empty())
            return what_failed(failure);
        return what_failed(failure) + QStringLiteral(": ") + QString::fromStdString(failure.detail);
    }
    return what_failed(failure) + QStringLiteral(" \"") +
           QString::fromStdString(native::path_text(failure.path)) + QStringLiteral("\": ") + reason;
}
