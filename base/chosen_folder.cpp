// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chosen_folder.h"

#include "base/path_text.h"

#include <filesystem>
#include <system_error>
#include <vector>

#ifndef _WIN32
namespace fs = std::filesystem;

namespace {

// How a chooser may show `name`: Qt's own decoding (one U+FFFD per bad sequence) or one per byte.
bool shows_as(const fs::path& name, const QString& wanted)
{
    const std::string& bytes = name.native();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())) == wanted ||
           shown_text(path_text(name)) == wanted;
}

} // namespace
#endif

std::optional<QString> chosen_folder(const QString& answer)
{
#ifdef _WIN32
    // Windows names are UTF-16 and reach the chooser's answer unchanged.
    return answer;
#else
    if (!answer.contains(QChar::ReplacementCharacter))
        return answer;
    const fs::path given = native_path(answer);
    fs::path real = given.root_path();
    for (const fs::path& part : given.relative_path()) {
        const QString wanted = path_text(part);
        if (!wanted.contains(QChar::ReplacementCharacter)) {
            real /= part;
            continue;
        }
        // Even a name that holds U+FFFD itself is only taken when no other name shows alike.
        std::vector<fs::path> matches;
        std::error_code error;
        for (fs::directory_iterator it(real.empty() ? fs::path(".") : real, error), end; !error && it != end;
             it.increment(error))
            if (shows_as(it->path().filename(), wanted))
                matches.push_back(it->path().filename());
        if (matches.empty())
            return answer;
        if (matches.size() > 1)
            return std::nullopt;
        real /= matches.front();
    }
    return path_text(real);
#endif
}
