// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The unattended start under the system's scheduler: copies the saved plan's folders into a new
/// snapshot with no window, prints one outcome line and answers the exit status, 0 for a finished copy
/// and 1 for a failure, an incomplete plan or a copy stopped by a termination signal. With `if_missed`
/// it copies only when the plan's last due time passed without a run, and otherwise answers 0 at once
/// and says nothing. The application object is made only when there is a copy to run.
int run_scheduled(int& argc, char** argv, bool if_missed);
