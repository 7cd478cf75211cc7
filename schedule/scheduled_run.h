#pragma once

/// The unattended start under the system's scheduler: copies the saved plan's folders into a new
/// snapshot with no window, prints one outcome line and answers the exit status, 0 for a finished copy
/// and 1 for a failure, an incomplete plan or a copy stopped by a termination signal.
int run_scheduled();
