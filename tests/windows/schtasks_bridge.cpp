// SPDX-License-Identifier: GPL-3.0-or-later
// Installed as "schtasks" first on PATH for the checks under Wine: the program's own QProcess starts it on
// Linux with the arguments it built, exactly. It builds the command line that QProcess on Windows would
// build from them (Qt's rule, below), has start_with_command_line.exe start the schtasks.exe stand-in with
// exactly that line under Wine, and ends as it does: same exit status, its error text passed through.
// It keeps, in VORN_FAKE_TOOL_DIR, the call's arguments as they came (schtasks.N.sent, each ended by
// NUL) and the command line it built (schtasks.N.command_line_sent), N being the stand-in's next call.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// QProcess on Windows (qt_create_commandline): the program in quotes when it holds a blank, with
// backslashes; each argument after a blank, every quote escaped with a backslash and the backslashes
// just before it doubled; an argument that is empty or holds a blank or a tab goes in quotes, the
// closing quote put before its trailing backslashes.
std::string windows_command_line(std::string program, const std::vector<std::string>& arguments)
{
    if (program.find(' ') != std::string::npos && program.front() != '"' && program.back() != '"')
        program = '"' + program + '"';
    for (char& c : program)
        if (c == '/')
            c = '\\';
    std::string line = program + ' ';
    for (const std::string& argument : arguments) {
        std::string escaped;
        std::size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '"')
                escaped.append(backslashes + 1, '\\');
            backslashes = c == '\\' ? backslashes + 1 : 0;
            escaped += c;
        }
        if (escaped.empty() || escaped.find_first_of(" \t") != std::string::npos) {
            std::size_t end = escaped.size();
            while (end > 0 && escaped[end - 1] == '\\')
                --end;
            escaped.insert(end, 1, '"');
            escaped.insert(0, 1, '"');
        }
        line += ' ' + escaped;
    }
    return line;
}

std::string windows_path(const std::string& path)
{
    std::string text = "Z:" + path;
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    return static_cast<bool>(file.flush());
}

} // namespace

int main(int argc, char** argv)
{
    const char* folder = std::getenv("VORN_FAKE_TOOL_DIR");
    if (!folder) {
        std::fputs("schtasks bridge: VORN_FAKE_TOOL_DIR is not set\n", stderr);
        return 99;
    }
    const std::string log = std::string(folder) + "/schtasks.";
    const std::string call = std::to_string(std::atoi(read_file(log + "count").c_str()) + 1);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string sent;
    for (const std::string& argument : arguments)
        sent += argument + '\0';
    const std::string stand_in = VORN_WINDOWS_BUILD "/tests/windows/schtasks.exe";
    const std::string command_line_file = log + call + ".command_line_sent";
    if (!write_file(log + call + ".sent", sent) ||
        !write_file(command_line_file, windows_command_line(windows_path(stand_in), arguments))) {
        std::fputs("schtasks bridge: cannot write its record\n", stderr);
        return 98;
    }
    const std::string starter = VORN_WINDOWS_BUILD "/tests/windows/start_with_command_line.exe";
    const std::string file_argument = windows_path(command_line_file);
    execlp("wine", "wine", starter.c_str(), file_argument.c_str(), static_cast<char*>(nullptr));
    std::perror("schtasks bridge: wine");
    return 97;
}
