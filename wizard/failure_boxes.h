// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/result.h"
#include "schedule/registration.h"

class QWidget;

// How the wizard shows what the services answer: through the dialog seam, never on a stream.

/// Nothing for a registration that worked or had no scheduler to go to; the error box "Error" for one
/// that failed; the warning box "Permisos requeridos" for one refused for lack of rights.
void show_registration(QWidget* parent, const Registration& registration);

/// The error box "Error" with "No se pudo guardar la configuración: " and the reason, for a failed save.
void show_save_failure(QWidget* parent, const Result& saved);
