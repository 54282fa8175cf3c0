#include "foundation/ProcessUtils.h"

#include <string>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "texts/foundation_texts.h"

namespace {

// The program quoted when it holds a space, so CreateProcessW cannot pick a shorter prefix of the path.
std::wstring CommandLine(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = program;
    if (program.find(L' ') != std::wstring::npos && program.front() != L'"') line = L'"' + program + L'"';
    if (!arguments.empty()) line += RevealLiteralW(lit::UtilSeparator) + arguments;
    return line;
}

std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    GetSystemDirectoryW(buffer, MAX_PATH);
    return buffer;
}

}  // namespace

int RunAndWait(const std::wstring& program, const std::wstring& arguments, bool showToolWindows, DWORD timeoutMs) {
    std::wstring line = CommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!showToolWindows) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    // The program and everything it starts run in a job of their own, so that a program that does not
    // end in time is ended with its children. Windows 7 cannot nest jobs: when this process is in a job
    // already, the program runs without one and only it is ended.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
        return kRunNotStarted;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    const bool inJob = job && AssignProcessToJobObject(job.Get(), process.Get());
    ResumeThread(thread.Get());
    if (WaitForSingleObject(process.Get(), timeoutMs) == WAIT_TIMEOUT) {
        // Ended, and waited for: nothing of it still writes when the caller runs the next program.
        if (!inJob || !TerminateJobObject(job.Get(), kRunTimedOut)) TerminateProcess(process.Get(), kRunTimedOut);
        WaitForSingleObject(process.Get(), kRunEndWaitMs);
        for (DWORD waited = 0; inJob && waited < kRunEndWaitMs; waited += 50) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (!QueryInformationJobObject(job.Get(), JobObjectBasicAccountingInformation, &accounting,
                                           sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0)
                break;
            Sleep(50);
        }
        return kRunTimedOut;
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.Get(), &exitCode)) return kRunNoExitCode;
    return static_cast<int>(exitCode);
}

int LaunchHidden(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = CommandLine(program, arguments);
    std::wstring folder;
    if (_wcsicmp(program.c_str(), RevealLiteralW(lit::UtilSystemFolderProgram)) == 0) {
        folder = SystemFolder();
    } else {
        folder = ParentFolder(program);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    // A bare program name has no folder of its own: it then starts in ours.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return kLaunchFailed;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return kLaunchStarted;
}

std::wstring RunCaptureOutput(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &security, 0)) return RevealLiteralW(lit::UtilPipeFailedText);
    // Only the write end goes to the child.
    SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();
    std::wstring line = commandLine;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        return RevealLiteralW(lit::UtilStartFailedText);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    writeEnd.Reset();  // the pipe ends when the child closes its copy

    // The bytes are converted once at the end, so a double-byte character split between two reads
    // stays whole.
    std::string bytes;
    char chunk[4095];
    DWORD read = 0;
    while (ReadFile(readEnd.Get(), chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    return AnsiToWide(bytes, CP_ACP);
}

bool RestartComputer() {
    Sleep(2000);
    if (!EnablePrivilege(GetCurrentProcess(), RevealLiteralW(lit::UtilShutdownPrivilege))) return false;
    return ExitWindowsEx(EWX_REBOOT, 0) != FALSE;
}

BOOL EnablePrivilege(HANDLE process, const wchar_t* privilegeName) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
    UniqueHandle owned(token);
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, privilegeName, &privileges.Privileges[0].Luid)) return FALSE;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call succeeds also when the token does not hold the privilege at all; only the last error
    // tells that nothing was enabled.
    SetLastError(ERROR_SUCCESS);
    if (!AdjustTokenPrivileges(owned.Get(), FALSE, &privileges, 0, nullptr, nullptr)) return FALSE;
    return GetLastError() == ERROR_NOT_ALL_ASSIGNED ? FALSE : TRUE;
}
