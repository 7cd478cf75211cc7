// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// `vornbackup --status`: prints how the saved plan is doing and its last runs to standard output, and
/// answers 0 only when a readable, complete plan is saved, a recurring plan is registered with the
/// system's scheduler, its last run finished and it is not overdue; otherwise 1, with the reason on the
/// first line. A next copy is told only for a registered plan. Makes the application object.
int print_status(int& argc, char** argv);
