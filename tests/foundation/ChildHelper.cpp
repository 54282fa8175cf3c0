// A small console program the process tests start:
//   child_helper chunks <first> <second>   writes <first> 'A's, pauses, then <second> 'b's to stdout
//   child_helper both                      writes "out" to stdout and "err" to stderr
//   child_helper sleep <ms>                sleeps, exits 0
//   child_helper exit <code>               exits with <code>
//   child_helper late <ms> <file>          sleeps, then creates <file>
//   child_helper spawn <file>              starts "child_helper hold <file>", waits until <file> is
//                                          there, then sleeps for a minute
//   child_helper hold <file>               writes its process id into <file>, then sleeps for a minute
//   child_helper cwd <file>                writes its current folder into <file>
//   child_helper showwindow <file>         writes how it was asked to show its window into <file>:
//                                          "hidden", "default" (no instruction) or "show <n>"
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void WriteTo(DWORD which, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring command = argv[1];
    if (command == L"chunks" && argc == 4) {
        WriteTo(STD_OUTPUT_HANDLE, std::string(static_cast<std::size_t>(_wtoi(argv[2])), 'A'));
        Sleep(300);
        WriteTo(STD_OUTPUT_HANDLE, std::string(static_cast<std::size_t>(_wtoi(argv[3])), 'b'));
        return 0;
    }
    if (command == L"both") {
        WriteTo(STD_OUTPUT_HANDLE, "out\n");
        Sleep(100);
        WriteTo(STD_ERROR_HANDLE, "err\n");
        return 0;
    }
    if (command == L"sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        return 0;
    }
    if (command == L"exit" && argc == 3) return _wtoi(argv[2]);
    if (command == L"late" && argc == 4) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])));
        HANDLE file = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 101;
        CloseHandle(file);
        return 0;
    }
    if (command == L"hold" && argc == 3) {
        const std::string id = std::to_string(GetCurrentProcessId());
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 101;
        DWORD written = 0;
        WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
        CloseHandle(file);
        Sleep(60000);
        return 0;
    }
    if (command == L"spawn" && argc == 3) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" hold \"" + argv[2] + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 102;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        for (int i = 0; i < 1200 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
        Sleep(60000);
        return 0;
    }
    if (command == L"cwd" && argc == 3) {
        wchar_t folder[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, folder);
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 101;
        DWORD written = 0;
        WriteFile(file, folder, static_cast<DWORD>(wcslen(folder) * sizeof(wchar_t)), &written, nullptr);
        CloseHandle(file);
        return 0;
    }
    if (command == L"showwindow" && argc == 3) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        std::string seen = "default";
        if (startup.dwFlags & STARTF_USESHOWWINDOW) {
            seen = startup.wShowWindow == SW_HIDE ? "hidden" : "show " + std::to_string(startup.wShowWindow);
        }
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 101;
        DWORD written = 0;
        WriteFile(file, seen.data(), static_cast<DWORD>(seen.size()), &written, nullptr);
        CloseHandle(file);
        return 0;
    }
    return 100;
}
