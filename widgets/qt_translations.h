// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Makes Qt's own texts (the buttons of a message box, the labels of the folder chooser) Spanish like the
/// program's, whatever language the system is set to. Once per process; a missing translation leaves
/// them in English.
void load_qt_translations();
