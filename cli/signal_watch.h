// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <stop_token>

/// Runs `work` on a worker thread while this thread sleeps until the work returns or a termination signal
/// (SIGTERM, SIGINT, SIGHUP) comes, which asks the work to stop through its stop token; the worker's
/// threads never take those signals, and they are handled as before once the work has returned. Where
/// there are no such signals (Windows), `work` runs on this thread.
void run_until_done_or_signalled(const std::function<void(std::stop_token)>& work);
