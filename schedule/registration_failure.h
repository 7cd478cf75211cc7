// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "schedule/registration.h"

// The two failures of a registration, as the registrations of each system answer them.

/// A failure of the dispatch or of a value it hands on: "No se pudo programar la tarea: " + `reason`.
Registration scheduling_failed(const QString& reason);

/// A failure of the registration itself: "No se pudo crear la tarea programada: " + `reason`.
Registration registration_failed(const QString& reason);
