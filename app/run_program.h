// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// The whole program, main's one call: the answer to a command line (cli/command_line.h), or, with no
/// argument, the wizard in its window until the window is gone. Answers the exit status.
int run_program(int argc, char** argv);
