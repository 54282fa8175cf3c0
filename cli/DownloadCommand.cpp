// tarvik-cli download URL DIR [--connections N] [--engine PATH]: fetches one file through the download
// engine the way the download page drives it: the engine library through DownWrapper, a preset task
// block, one query of the task a second. Running it again after an interruption continues the file.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalog/DownWrapper.h"
#include "cli/CliCommand.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "texts/app_texts.h"
#include "texts/cli_texts.h"

namespace {

constexpr DWORD kPollMs = 1000;
constexpr unsigned long long kMostConnections = 16;

// Set by Ctrl+C / Ctrl+Break; the console calls its handler on a thread of its own.
HANDLE interruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(interruptEvent);
    return TRUE;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::vector<wchar_t> buffer(needed + 1);
    if (GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr) == 0) return path;
    return buffer.data();
}

std::wstring EngineBesideProgram() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L'\\') + 1);
    return folder + RevealLiteralW(lit::AppEngineFileName);
}

std::wstring Seconds(std::uint32_t milliseconds) {
    wchar_t text[32];
    swprintf(text, 32, L"%.3f", milliseconds / 1000.0);
    return text;
}

std::wstring ProgressLine(const DownloadTaskInfo& info) {
    wchar_t percent[16] = L"   ?  ";
    if (info.totalBytes > 0) swprintf(percent, 16, L"%5.1f%%", info.fraction * 100.0);
    std::wstring line = percent;
    line += L"  " + FormatSize(info.doneBytes);
    if (info.totalBytes > 0) line += L" of " + FormatSize(info.totalBytes);
    if (info.status == kTaskTransferring) {
        line += L"  " + FormatSize(static_cast<std::uint64_t>(info.speed)) + L"/s";
        if (info.speed > 0 && info.totalBytes > info.doneBytes)
            line += L"  " + FormatDuration((info.totalBytes - info.doneBytes) / static_cast<std::uint64_t>(info.speed)) + L" left";
    } else {
        line += L"  connecting";
    }
    return line;
}

}  // namespace

int RunDownload(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--connections", L"--engine"}, {});
    if (const std::wstring refusal = options.Refusal(2, 2); !refusal.empty()) return CliRefuse(refusal);
    const std::wstring address = options.Words()[0];
    const std::wstring folder = FullPath(options.Words()[1]);
    int connections = 0;
    if (options.Has(L"--connections")) {
        unsigned long long value = 0;
        if (!CliParseNumber(options.Value(L"--connections"), kMostConnections, value) || value < 1)
            return CliRefuse(RevealLiteralW(lit::CliConnectionsRange));
        connections = static_cast<int>(value);
    }

    std::unique_ptr<DownWrapper> engine;
    try {
        engine = std::make_unique<DownWrapper>(options.Value(L"--engine", EngineBesideProgram()));
    } catch (const DownWrapperLoadError& error) {
        CliErr(FormatLiteralW(lit::CliEngineNotLoaded, error.Message().c_str()) + L"\n");
        return kCliFailure;
    }
    if (!engine->Init()) {
        CliErr(RevealLiteralW(lit::CliEngineNotStarted) + std::wstring(L"\n"));
        return kCliFailure;
    }

    auto params = std::make_unique<DownloadTaskParams>();
    PresetTaskParams(*params);
    params->connectionCount = connections;
    if (!SetTaskTexts(*params, address, std::wstring(), folder))
        return CliRefuse(RevealLiteralW(lit::CliTooLong));
    const int task = engine->CreateTask(*params);
    if (task == 0) return CliRefuse(RevealLiteralW(lit::CliEngineRefused));

    interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (!engine->StartTask(task)) {
        CliErr(RevealLiteralW(lit::CliDownloadNotStarted) + std::wstring(L"\n"));
        return kCliFailure;
    }

    const bool console = CliOutIsConsole();
    DownloadTaskInfo info;
    PresetTaskInfo(info);
    while (true) {
        if (engine->QueryTaskInfo(task, info)) {
            if (info.status == kTaskComplete) {
                if (console) CliOut(L"\r" + ProgressLine(info) + L"\n");
                const std::wstring digest = engine->TaskDigestHex(task);
                CliOut(L"saved " + folder + L"\\" + info.savedName + L"\n");
                CliOut(L"md5 " + (digest.empty() ? std::wstring(L"unknown") : digest) + L"\n");
                CliOut(L"done in " + Seconds(info.elapsedMs) + L" s, digest ready " + Seconds(info.digestLagMs) +
                       L" s after the last byte\n");
                return kCliSuccess;
            }
            if (info.status == kTaskFailed || info.status == kTaskEnded) {
                if (console) CliOut(L"\n");
                CliErr(FormatLiteralW(lit::CliDownloadFailed, DownloadErrorText(info.errorCode).c_str(), info.status,
                                      info.errorCode) +
                       L"\n");
                return kCliFailure;
            }
            const std::wstring line = ProgressLine(info);
            CliOut(console ? L"\r" + line + L"    " : line + L"\n");
        }
        if (WaitForSingleObject(interruptEvent, kPollMs) == WAIT_OBJECT_0) {
            engine->StopTask(task);
            engine->DeleteTask(task);
            if (console) CliOut(L"\n");
            CliErr(RevealLiteralW(lit::CliDownloadInterrupted) + std::wstring(L"\n"));
            return kCliFailure;
        }
    }
}
