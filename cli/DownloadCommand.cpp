// tarvik-cli download URL [URL...] DIR [--md5 HEX] [--connections N] [--engine PATH]
//
// One address without --md5: the file through the download engine the way the download page drives
// it (the engine library through DownWrapper, a preset task block, one query of the task a second),
// with the engine's own timings. Several addresses of one file, or an expected MD5: through the
// download queue, the code every page uses (each link in turn, stalled or slow links left for the
// next, the finished file checked against the MD5). Running it again after an interruption continues
// the file.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/DownWrapper.h"
#include "catalog/DownloadQueue.h"
#include "catalog/DownloadQueueRunner.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "texts/app_texts.h"
#include "texts/cli_texts.h"

namespace {

constexpr DWORD kPollMs = 1000;
constexpr unsigned long long kMostConnections = 16;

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

// The file name an address gives: its last path segment, or a fixed name.
std::wstring NameFromAddress(const std::wstring& address) {
    const std::size_t authority = address.find(L"://");
    std::wstring path = authority == std::wstring::npos ? address : address.substr(authority + 3);
    path = path.substr(0, path.find_first_of(L"?#"));
    const std::size_t slash = path.find_last_of(L'/');
    std::wstring name = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
    if (name.empty() || name.find_first_of(L"\\/:*?\"<>|%") != std::wstring::npos || name == L"." || name == L"..")
        name = L"download.bin";
    return name;
}

bool IsMd5Hex(const std::wstring& text) {
    if (text.size() != 32) return false;
    for (const wchar_t c : text) {
        if (!std::iswxdigit(c)) return false;
    }
    return true;
}

// Prints what the queue tells: a line for each link given up, each next link and the verification,
// and the latest progress (on a console in place); Ctrl+C stops the job.
class ConsoleQueueView : public DownloadRunView {
public:
    ConsoleQueueView() : console_(CliOutIsConsole()) {}
    void Report(const std::vector<DownloadEvent>& events) override {
        bool ended = false;
        for (const DownloadEvent& event : events) {
            switch (event.kind) {
                case DownloadEvent::Progress: progress_ = event; break;
                case DownloadEvent::LinkEnded:
                    Line(L"link given up: " + (event.detail == kDetailStalled
                                                   ? std::wstring(L"stalled, too slow or never transferring")
                                                   : DownloadErrorText(event.detail)));
                    break;
                case DownloadEvent::FileStarting: Line(L"trying the next link"); break;
                case DownloadEvent::Verifying: Line(L"verifying"); break;
                case DownloadEvent::Finished:
                case DownloadEvent::Failed: ended = true; break;
                default: break;
            }
        }
        if (ended || StopRequested() || progress_.kind != DownloadEvent::Progress) return;
        std::wstring line = std::to_wstring(progress_.percent) + L"%  " + FormatSize(progress_.doneBytes);
        if (progress_.totalBytes > 0) line += L" of " + FormatSize(progress_.totalBytes);
        line += L"  " + FormatSize(static_cast<std::uint64_t>(std::max(progress_.speed, 0))) + L"/s";
        CliOut(console_ ? L"\r" + line + L"    " : line + L"\n");
    }
    bool StopRequested() override { return ConsoleInterrupted(); }

private:
    void Line(const std::wstring& text) { CliOut((console_ ? L"\r" : L"") + text + L"\n"); }

    const bool console_;
    DownloadEvent progress_;  // the latest, shown again at every poll
};

int RunQueuedDownload(const std::vector<std::wstring>& addresses, const std::wstring& folder, const std::wstring& md5,
                      int connections, const std::wstring& enginePath) {
    CTarvikApp app;
    app.workDir = folder;
    try {
        auto engine = std::make_shared<DownWrapper>(enginePath);
        if (!engine->Init()) {
            CliErr(L"the download engine did not start\n");
            return kCliFailure;
        }
        app.downloadEngine = engine;
    } catch (const DownWrapperLoadError& error) {
        CliErr(error.Message() + L" (--engine names the library)\n");
        return kCliFailure;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        CliErr(L"the folder cannot be made: " + folder + L"\n");
        return kCliFailure;
    }

    std::list<COnlinefileinfo> entries;  // the queue keeps pointers to it
    COnlinefileinfo& entry = entries.emplace_back();
    entry.id = L"download";
    entry.title = entry.id;
    entry.fileName = NameFromAddress(addresses.front());
    entry.localDir = folder;  // where the queue looks for, checks and keeps the file
    entry.minSizeMiB = 0;
    entry.verifyMode = md5.empty() ? 0 : 2;
    for (wchar_t c : md5) entry.expectedDigests += static_cast<wchar_t>(std::towlower(c));
    for (const std::wstring& address : addresses) {
        entry.links[entry.linkCount++] = static_cast<int>(app.linkTable.size());
        app.linkTable.push_back(CFileLinkInfo{kLinkPlain, address});
    }

    DownloadQueueSettings settings;
    settings.connections = connections;
    DownloadQueueRunner runner(settings);
    if (!runner.Ready()) {
        CliErr(L"no window for the download queue\n");
        return kCliFailure;
    }
    DownloadQueue& queue = runner.Queue();
    queue.BeginPreparation();
    tagDownloadTaskItem item;
    item.entry = &entry;
    item.required = true;
    if (queue.NeedsDownload(entry)) {
        queue.BeginJob({item}, folder);
    } else {
        queue.BeginJob({}, folder);  // already there and accepted
    }
    ConsoleQueueView view;
    switch (runner.Run(view, kPollMs, CatchConsoleInterrupt()).outcome) {
        case DownloadRunOutcome::Finished:
            CliOut(L"saved " + folder + L"\\" + entry.fileName + L"\n");
            CliOut(L"md5 " + (entry.actualDigest.empty() ? std::wstring(L"unknown") : entry.actualDigest) + L"\n");
            return kCliSuccess;
        case DownloadRunOutcome::Stopped:
            CliErr(L"\ninterrupted; run the same command again to continue\n");
            return kCliFailure;
        case DownloadRunOutcome::Failed: break;
    }
    CliErr(L"download failed: no link delivered the file" +
           std::wstring(md5.empty() ? L"" : L" with the expected MD5") + L"\n");
    return kCliFailure;
}

}  // namespace

int RunDownload(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--connections", L"--engine", L"--md5"}, {});
    // Up to ten links of one file, then the folder.
    if (const std::wstring refusal = options.Refusal(2, 11); !refusal.empty()) return CliRefuse(refusal);
    const std::vector<std::wstring> addresses(options.Words().begin(), options.Words().end() - 1);
    const std::wstring address = addresses.front();
    const std::wstring folder = FullPath(options.Words().back());
    int connections = 0;
    if (options.Has(L"--connections")) {
        unsigned long long value = 0;
        if (!CliParseNumber(options.Value(L"--connections"), kMostConnections, value) || value < 1)
            return CliRefuse(RevealLiteralW(lit::CliConnectionsRange));
        connections = static_cast<int>(value);
    }
    const std::wstring md5 = options.Value(L"--md5");
    if (options.Has(L"--md5") && !IsMd5Hex(md5)) return CliRefuse(RevealLiteralW(lit::CliMd5Form));
    if (addresses.size() > 1 || !md5.empty()) {
        CatchConsoleInterrupt();
        return RunQueuedDownload(addresses, folder, md5, connections, options.Value(L"--engine", EngineBesideProgram()));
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

    const HANDLE interrupt = CatchConsoleInterrupt();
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
        if (interrupt ? WaitForSingleObject(interrupt, kPollMs) == WAIT_OBJECT_0 : (Sleep(kPollMs), false)) {
            engine->StopTask(task);
            engine->DeleteTask(task);
            if (console) CliOut(L"\n");
            CliErr(RevealLiteralW(lit::CliDownloadInterrupted) + std::wstring(L"\n"));
            return kCliFailure;
        }
    }
}
