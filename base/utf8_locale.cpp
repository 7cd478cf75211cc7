// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/utf8_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>

void ensure_utf8_locale()
{
    const char* const utf8 = "C.UTF-8";
    // Qt takes the environment's locale with setlocale and checks the character encoding, as here.
    if (!std::setlocale(LC_ALL, "")) {
        // A locale that the environment names is not installed, so the C library keeps "C" for every
        // category: C.UTF-8 for all of them loses nothing.
        ::setenv("LC_ALL", utf8, 1);
    } else if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        // Only the character type changes; messages, dates and numbers stay as the user set them,
        // unless LC_ALL is set, which overrides LC_CTYPE.
        const char* lc_all = std::getenv("LC_ALL");
        ::setenv(lc_all && *lc_all ? "LC_ALL" : "LC_CTYPE", utf8, 1);
    }
    std::setlocale(LC_ALL, "");
}
