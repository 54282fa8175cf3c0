#include "machine/SandboxDiskHelper.h"

#include <windows.h>

#include <cstdio>
#include <cwctype>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"

namespace {

std::wstring HelperPath() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(lit::PartSandboxHelperVariable), buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

std::wstring HostPath(const std::wstring& path) {
    if (path.size() < 3 || towupper(path[0]) != L'Z' || path[1] != L':' || path[2] != L'\\') return {};
    std::wstring host = path.substr(2);
    for (wchar_t& c : host)
        if (c == L'\\') c = L'/';
    return host;
}

bool SandboxDiskHelper::Present() const { return !HelperPath().empty(); }

int SandboxDiskHelper::Run(const std::vector<std::wstring>& arguments, const std::wstring& doneBeside) const {
    const std::wstring helper = HelperPath();
    const std::wstring done = doneBeside + RevealLiteralW(lit::PartSandboxHelperDone);
    const std::wstring hostDone = HostPath(done);
    if (helper.empty() || hostDone.empty()) return -1;
    DeleteFileW(done.c_str());
    std::wstring command = L"\"" + helper + L"\"";
    for (const std::wstring& argument : arguments) {
        if (argument.find(L'"') != std::wstring::npos) return -1;
        command += L" \"" + argument + L"\"";
    }
    command += L" \"" + hostDone + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Formatting and copying a stick's files takes seconds; ten minutes is a helper that hangs.
    for (int waited = 0; waited < 10 * 60 * 20; ++waited) {
        if (FILE* file = _wfopen(done.c_str(), L"rb")) {
            int code = -1;
            const int read = fscanf(file, "%d", &code);
            fclose(file);
            DeleteFileW(done.c_str());
            return read == 1 ? code : -1;
        }
        Sleep(50);
    }
    return -1;
}
