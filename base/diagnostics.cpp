// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/diagnostics.h"

#include <cstdio>

namespace {

void print_to(std::FILE* stream, const QString& line)
{
    // The newline joins the bytes first, so the line goes out in one write.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Output to a pipe or file would otherwise wait in the buffer.
    std::fflush(stream);
}

} // namespace

void print_diagnostic(const QString& line)
{
    print_to(stdout, line);
}

void print_error(const QString& line)
{
    print_to(stderr, line);
}
