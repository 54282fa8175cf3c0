/*
 * Turns the process command line into the argument text, writes one UTF-8 line per message to the
 * standard error stream and finds the program's own folder.
 */
#include "tools/ToolCommon.h"

#include <windows.h>

#include <cstdio>

std::wstring ArgumentText() {
    const wchar_t* line = GetCommandLineW();
    if (!line) return {};
    std::size_t i = 0;
    // A quoted name ends at its closing quote and an unquoted one at the first blank, so `"C:\a
    // b\tk.exe"  x y` gives "x y".
    if (line[0] == L'"') {
        i = 1;
        while (line[i] && line[i] != L'"') ++i;
        if (line[i]) ++i;
    } else {
        while (line[i] && line[i] != L' ' && line[i] != L'\t') ++i;
    }
    while (line[i] == L' ' || line[i] == L'\t') ++i;
    return line + i;
}

void PrintError(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // If the conversion fails, only the newline is written.
    std::string utf8(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    utf8 += '\n';
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    // A truncated module path (length equal to MAX_PATH) gives an empty folder, and with no
    // backslash npos + 1 wraps to 0, which also gives an empty string.
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}
