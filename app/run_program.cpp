// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run_program.h"

#include "app/gui_application.h"
#include "app/program_window.h"
#include "cli/command_line.h"

#include <optional>

int run_program(int argc, char** argv)
{
    const std::optional<CommandLine> command_line = parse_command_line(argc, argv);
    // Never a window for a command line the program does not understand: under cron there is no display
    // to open one on.
    if (!command_line)
        return refuse_command_line(argc, argv);
    if (command_line->command != Command::open_wizard)
        return run_command(*command_line, argc, argv);
    const std::unique_ptr<QApplication> application = make_gui_application(argc, argv);
    ProgramWindow window;
    window.show();
    return window.exec();
}
