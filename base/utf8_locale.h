// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Makes the program's locale UTF-8, without a word, when the environment's is not: sets LC_CTYPE (or
/// LC_ALL, when that one decides) to "C.UTF-8" where the environment names no UTF-8 encoding, and LC_ALL
/// where it names a locale that is not installed. A UTF-8 locale the user set is kept. Call it first in
/// main, before Qt starts.
void ensure_utf8_locale();
