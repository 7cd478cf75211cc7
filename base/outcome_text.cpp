#include "base/outcome_text.h"

#include "engine/native_copy.h"
#include "engine/snapshot_folders.h"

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
    case FailedAction::name_snapshot:
        return QStringLiteral("No se pudo crear la copia en");
    case FailedAction::read_entry:
        return QStringLiteral("No se pudo leer");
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
    const QString path = QString::fromStdString(native::path_text(failure.path));
    // The system's reason would only say that a name exists.
    if (failure.action == FailedAction::name_snapshot)
        return what_failed(failure) + QStringLiteral(" \"") + path +
               QStringLiteral("\": los nombres de los %1 segundos siguientes ya existen")
                   .arg(snapshot_name_tries);
    return what_failed(failure) + QStringLiteral(" \"") + path + QStringLiteral("\": ") + reason;
}
