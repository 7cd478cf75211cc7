// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run_program.h"
#include "base/utf8_locale.h"

int main(int argc, char** argv)
{
    // Comes before run_program, because the QApplication it may make reads the locale.
    ensure_utf8_locale();
    return run_program(argc, argv);
}
