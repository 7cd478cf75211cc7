// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/failure_boxes.h"

#include "widgets/dialogs.h"

void show_registration(QWidget* parent, const Registration& registration)
{
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // an outcome added later without a box.
    switch (registration.outcome) {
    case Registration::Outcome::registered:
    case Registration::Outcome::no_scheduler:
        return;
    case Registration::Outcome::failed:
        dialogs::show_error(parent, QStringLiteral("Error"), registration.message);
        return;
    case Registration::Outcome::needs_rights:
        dialogs::show_warning(parent, QStringLiteral("Permisos requeridos"), registration.message);
        return;
    }
}

// Call it only for a save that failed: `saved` is not tested here, and its reason is appended as
// it stands.
void show_save_failure(QWidget* parent, const Result& saved)
{
    dialogs::show_error(parent, QStringLiteral("Error"),
                        QStringLiteral("No se pudo guardar la configuración: ") + saved.reason());
}
