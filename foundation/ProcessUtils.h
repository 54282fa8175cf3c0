#pragma once
// Running external programs, privileges and the restart.
#include <windows.h>

#include <string>

inline constexpr DWORD kRunAndWaitTimeoutMs = 300000;  // 5 minutes
inline constexpr int kRunNotStarted = -1;
inline constexpr int kRunNoExitCode = -2;
inline constexpr int kRunTimedOut = 259;      // STILL_ACTIVE: the program did not end in time
inline constexpr DWORD kRunEndWaitMs = 10000;  // how long an ended program is waited for

// Runs `program arguments`, hidden unless showToolWindows, and waits up to timeoutMs. Returns the exit
// code, kRunTimedOut (259) when it still ran after the wait: then it has been ended together with the
// programs it started (a job object), and waited for, so nothing of it runs on; -1 when it could not be
// started, -2 when its exit code could not be read. A program path with spaces is quoted.
int RunAndWait(const std::wstring& program, const std::wstring& arguments, bool showToolWindows,
               DWORD timeoutMs = kRunAndWaitTimeoutMs);

inline constexpr int kLaunchStarted = -2;
inline constexpr int kLaunchFailed = -1;
// Starts `program arguments` hidden without waiting. It starts in the system folder for the boot
// configuration tool, otherwise in the program's own folder. Returns -2 started, -1 failed.
int LaunchHidden(const std::wstring& program, const std::wstring& arguments);

// Runs a console program hidden and returns everything it writes to standard output and standard
// error (ANSI code page), read until it closes them. The program is not waited for beyond that.
std::wstring RunCaptureOutput(const std::wstring& commandLine);

// Restarts Windows: waits 2 s, enables the shutdown privilege, asks for a reboot. False when the
// privilege could not be enabled or Windows refused the restart.
bool RestartComputer();
// Enables one privilege in the process's token. FALSE when the token cannot be opened, the name is
// unknown, or the token does not hold the privilege (nothing was enabled).
BOOL EnablePrivilege(HANDLE process, const wchar_t* privilegeName);
