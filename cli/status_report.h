#pragma once

/// `vornbackup --status`: prints the saved plan, how it is doing and its last runs to standard output,
/// and answers 0 when the last run that ended finished and the plan is not overdue, 1 otherwise.
int print_status();
