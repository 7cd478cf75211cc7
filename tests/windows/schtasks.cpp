// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the Task Scheduler's schtasks.exe in the checks under Wine. It reads its own command line
// with Windows' rules (CommandLineToArgvW) and keeps, in the folder VORN_FAKE_TOOL_DIR, numbered per call
// as the fake tools on Linux do:
//   schtasks.count, schtasks.N.command_line (the command line as it came), schtasks.N.args (the
//   arguments, each ended by NUL, UTF-8), schtasks.N.task_command (the value after /tr read again the
//   same way, as the program and arguments the task will start).
// It answers with the error text in schtasks.stderr and the exit status in schtasks.status, where given.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

std::vector<std::wstring> split_command_line(const wchar_t* command_line)
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(command_line, &count);
    std::vector<std::wstring> parts;
    if (words)
        parts.assign(words, words + count);
    LocalFree(words);
    return parts;
}

std::optional<std::string> read_file(const std::wstring& path)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

bool write_file(const std::wstring& path, const std::string& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
    return CloseHandle(file) && done;
}

std::string nul_ended(const std::vector<std::wstring>& words, std::size_t from)
{
    std::string bytes;
    for (std::size_t i = from; i < words.size(); ++i)
        bytes += utf8(words[i]) + '\0';
    return bytes;
}

} // namespace

int main()
{
    wchar_t folder[32768];
    const DWORD length = GetEnvironmentVariableW(L"VORN_FAKE_TOOL_DIR", folder, 32768);
    if (length == 0 || length >= 32768) {
        std::fputs("schtasks stand-in: VORN_FAKE_TOOL_DIR is not set\n", stderr);
        return 99;
    }
    // The folder is named as the Linux side sees it; Wine shows / as the drive Z:.
    std::wstring log(folder, length);
    if (log.front() == L'/')
        log = L"Z:" + log;
    for (wchar_t& c : log)
        if (c == L'/')
            c = L'\\';
    log += L"\\schtasks.";

    const int call = std::atoi(read_file(log + L"count").value_or("0").c_str()) + 1;
    const std::wstring prefix = log + std::to_wstring(call) + L'.';
    const wchar_t* command_line = GetCommandLineW();
    const std::vector<std::wstring> arguments = split_command_line(command_line);
    std::vector<std::wstring> task_command;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == L"/tr")
            task_command = split_command_line(arguments[i + 1].c_str());
    const bool kept = write_file(log + L"count", std::to_string(call)) &&
                      write_file(prefix + L"command_line", utf8(command_line)) &&
                      write_file(prefix + L"args", nul_ended(arguments, 1)) &&
                      write_file(prefix + L"task_command", nul_ended(task_command, 0));
    if (!kept) {
        std::fputs("schtasks stand-in: cannot write its record\n", stderr);
        return 98;
    }

    if (const std::optional<std::string> error = read_file(log + L"stderr")) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), error->data(), static_cast<DWORD>(error->size()), &written,
                  nullptr);
    }
    return std::atoi(read_file(log + L"status").value_or("0").c_str());
}
