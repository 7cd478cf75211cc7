// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever the program's path holds, cron and then sh test that one path and run it with --run-scheduled.
#include "schedule/cron_entry.h"
#include "tests/fuzz/fuzz_check.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

namespace {

/// What cron hands to sh: the text up to the first bare %, with the backslash of each \% removed.
QByteArray cron_view(const QByteArray& command)
{
    QByteArray shell;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') {
            shell += '%';
            ++i;
        } else if (command[i] == '%') {
            break;
        } else {
            shell += command[i];
        }
    }
    return shell;
}

/// The operator && among the words below; a word never holds a NUL byte.
const QByteArray and_then = QByteArray("\0&&", 3);

/// The words of a command made of plain words, double-quoted strings and the operator && between blanks,
/// as sh reads them; nothing when sh would expand anything (a $ or ` left unescaped) or meet another
/// operator.
std::optional<QList<QByteArray>> shell_words(const QByteArray& command)
{
    QList<QByteArray> words;
    QByteArray word;
    bool in_word = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ') {
            if (in_word)
                words.append(word);
            word.clear();
            in_word = false;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i == command.size())
                    return std::nullopt;
                const char q = command[i];
                if (q == '"')
                    break;
                if (q == '$' || q == '`')
                    return std::nullopt;
                if (q == '\\' && i + 1 < command.size() && QByteArray("$`\"\\\n").contains(command[i + 1])) {
                    if (command[i + 1] != '\n')
                        word += command[i + 1];
                    ++i;
                } else {
                    word += q;
                }
            }
        } else if (c == '&' && !in_word && command.mid(i, 3) == "&& " && i > 0 && command[i - 1] == ' ') {
            words.append(and_then);
            ++i;
        } else if (QByteArray("|&;<>()$`\\'\t\n*?[#~=%").contains(c)) {
            return std::nullopt;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.append(word);
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QString::fromUtf8(bytes);
    if (path.contains(QChar(0)))
        return 0;
    QByteArray command;
    try {
        command = cron_command(path);
    } catch (const std::exception&) {
        FUZZ_CHECK(path.contains(u'\n') || path.contains(u'\r'));
        return 0;
    }
    FUZZ_CHECK(!path.contains(u'\n') && !path.contains(u'\r'));
    const auto words = shell_words(cron_view(command));
    FUZZ_CHECK(words.has_value());
    FUZZ_CHECK(*words ==
               QList<QByteArray>({"test", "-x", path.toUtf8(), and_then, path.toUtf8(), "--run-scheduled"}));
    return 0;
}
