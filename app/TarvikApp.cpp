#include "app/TarvikApp.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <gdiplus.h>

#include "catalog/DownWrapper.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/SystemFolders.h"
#include "inspect/DiskInventory.h"
#include "framework/GdiplusSession.h"
#include "machine/Machine.h"
#include "texts/app_texts.h"
#include "texts/shell_texts.h"

namespace {

// The live application object. Set by its constructor, cleared by its destructor.
CTarvikApp* registeredApp = nullptr;

std::wstring Reveal(const char* literal) { return RevealLiteralW(literal); }

// A system folder from a function filling a 260-character buffer; empty on failure.
template <typename Getter>
std::wstring SystemFolder(Getter getter) {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = getter(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

CTarvikApp& TheApp() { return *registeredApp; }

CTarvikApp::CTarvikApp(Machine* machineToUse) : machine(machineToUse) {
    // Folders, identity and fixed names.
    workDir = Reveal(lit::AppWorkDirUnset);
    userBackupDir = Reveal(lit::AppUserBackupDirUnset);
    identityText = Reveal(lit::IdentityText);
    settingsFileName = Reveal(lit::AppSettingsFileName);
    handoffFileName = Reveal(lit::AppHandoffFileName);
    handoffTag = Reveal(lit::AppHandoffTag);
    profileKeyName = Reveal(lit::AppProfileKeyName);

    // Configured values start as their key's name until the configuration is read.
    workDirName = Reveal(lit::AppKeyWorkDirName);
    peFilePrefix = Reveal(lit::AppKeyPeFilePrefix);
    shortPrefix = Reveal(lit::AppKeyShortPrefix);
    usbLabelNormal = Reveal(lit::AppKeyUsbLabelNormal);
    usbLabelShort = Reveal(lit::AppKeyUsbLabelShort);
    linkTarget1 = Reveal(lit::AppKeyLinkTarget1);
    linkTarget2 = Reveal(lit::AppKeyLinkTarget2);
    catalogueMarker = Reveal(lit::AppKeyCatalogueMarker);
    personalKey = Reveal(lit::AppKeyPersonalKey);
    worldKey = Reveal(lit::AppKeyWorldKey);
    bootTitle = Reveal(lit::AppKeyBootTitle);
    contactInfo = Reveal(lit::AppKeyContactInfo);

    os64Bit = RunsUnderWow64() ? 1 : 0;

    // Program locations.
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        programPath.assign(path, length);
        programName = PathFindFileNameW(path);
        PathRemoveFileSpecW(path);
        programDir = path;
    }
    // The version resource is the one place that holds the program's version.
    ownVersion = FileVersionText(programPath);
    systemDir = SystemFolder(GetSystemDirectoryW);
    windowsDir = SystemFolder(GetWindowsDirectoryW);
    systemDrive = SystemDriveOf(windowsDir);
    diskInventory = std::make_unique<CDiskInventory>(machine);
    settingsFixedFirst = Reveal(lit::ShellSettingsFixedFirst);
    settingsFixedSecond = Reveal(lit::ShellSettingsFixedSecond);

    wchar_t localData[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localData)))
        fallbackLogDir = std::wstring(localData) + Reveal(lit::AppLogSubFolder);
    programLog.SetRotation(kLogFileBytes, kLogFilesKept);

    instanceProbeMessage = RegisterWindowMessageW(identityText.c_str());
    stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    readyEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    registeredApp = this;
}

bool CTarvikApp::OpenFallbackLog() {
    if (fallbackLogDir.empty()) return false;
    SHCreateDirectoryExW(nullptr, fallbackLogDir.c_str(), nullptr);
    return programLog.OpenProgramLog(fallbackLogDir + Reveal(lit::AppLogFileName));
}

bool CTarvikApp::UseWorkFolderLog(const std::wstring& path) {
    if (programLog.OpenProgramLog(path)) return true;
    OpenFallbackLog();
    programLog.Write(1, Reveal(lit::AppLogWorkFolderRefused).c_str(), path.c_str());
    return false;
}

std::wstring CTarvikApp::LogFolder() const {
    std::wstring path = programLog.FilePath();
    const std::size_t separator = path.find_last_of(L'\\');
    return separator == std::wstring::npos ? fallbackLogDir : path.substr(0, separator);
}

CTarvikApp::~CTarvikApp() {
    RequestStop();
    // The restart comes last: after ExitInstance removed the tools folder and the main window is gone.
    // A failed one must not end the flow silently: the user restarts by hand.
    if (restartOnExit && machine && !machine->RestartComputer()) {
        programLog.Write(1, L"%ls", Reveal(lit::ShellRestartFailedLog).c_str());
        TellUser(Reveal(lit::ShellRestartFailedMessage), MB_ICONERROR);
    }
    const bool workersLeft = WorkersStillRunning(workerJoinTimeoutMs);
    DetachToolsLog();
    programLog.Close();
    debugLog.Close();
    // A worker that is still running may use any member: the process ends before one is freed.
    if (workersLeft) ExitProcess(0);
    if (registeredApp == this) registeredApp = nullptr;
}

int CTarvikApp::ExitInstance() {
    RequestStop();
    // What a worker that did not stop in time may still use stays: GDI+, the engine, the tools.
    const bool workersLeft = WorkersStillRunning(0);
    if (gdiplusToken && !workersLeft) {
        Gdiplus::GdiplusShutdown(gdiplusToken);
        gdiplusToken = 0;
    }
    // The engine's release entry point runs in the wrapper's destructor.
    if (!workersLeft) downloadEngine.reset();
    // The tools folder goes once nothing writes into it any more.
    if (!toolsDir.empty()) {
        if (!WaitForTools(workerJoinTimeoutMs) || workersLeft) {
            programLog.Write(1, Reveal(lit::ShellToolsKept).c_str(), toolsDir.c_str());
        } else if (!DeleteTree(toolsDir)) {
            programLog.Write(1, Reveal(lit::ShellToolsNotDeleted).c_str(), toolsDir.c_str());
        }
    }
    return 0;
}

void CTarvikApp::RequestStop() {
    if (stopEvent) SetEvent(stopEvent.Get());
}

bool CTarvikApp::StopRequested() const {
    return stopEvent && WaitForSingleObject(stopEvent.Get(), 0) == WAIT_OBJECT_0;
}

bool CTarvikApp::WaitForReady(DWORD timeoutMilliseconds) const {
    const HANDLE events[] = {readyEvent.Get(), stopEvent.Get()};
    // With both set, the first one (ready) is reported.
    return WaitForMultipleObjects(2, events, FALSE, timeoutMilliseconds) == WAIT_OBJECT_0;
}

void CTarvikApp::KeepUntilExit(UniqueHandle thread) {
    if (thread) runningWorkers_.push_back(std::move(thread));
}

bool CTarvikApp::WorkersStillRunning(DWORD timeoutMilliseconds) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMilliseconds;
    for (const UniqueHandle& thread : runningWorkers_) {
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (WaitForSingleObject(thread.Get(), wait) == WAIT_TIMEOUT) return true;
    }
    return false;
}

void CTarvikApp::TellUser(const std::wstring& text, UINT type) {
    if (messageBoxHook) {
        messageBoxHook(text, type, false);
    } else if (userMessageBox) {
        // The box draws with GDI+, which ExitInstance may have shut down already.
        GdiplusSession gdiplus;
        userMessageBox(text, type, false);
    }
}

std::wstring CTarvikApp::SystemDriveOf(const std::wstring& windowsFolder) {
    if (windowsFolder.size() < 2) return {};
    if (CompareStringOrdinal(windowsFolder.c_str(), static_cast<int>(windowsFolder.size()),
                             RevealLiteralW(lit::ShellWindowsDirWithoutDrive), -1, TRUE) == CSTR_EQUAL)
        return {};
    return windowsFolder.substr(0, 2);
}

int RunAndWait(const std::wstring& program, const std::wstring& arguments) {
    return RunAndWait(program, arguments, TheApp().showToolWindows.load());
}

bool CTarvikApp::EnsureDownloadEngine() {
    std::lock_guard guard(downloadEngineLock_);
    if (downloadEngine) return true;

    wchar_t enginePath[MAX_PATH] = {};
    PathCombineW(enginePath, toolsDir.c_str(), RevealLiteralW(lit::AppEngineFileName));

    // The engine only connects out, so no system commands (firewall exceptions) prepare for it.
    // The unpacking may still be writing the library.
    if (!WaitForTools()) return false;
    try {
        auto engine = std::make_shared<DownWrapper>(enginePath);
        if (!engine->Init()) return false;  // the wrapper goes, and the next call tries again
        downloadEngine = std::move(engine);
        return true;
    } catch (const DownWrapperLoadError&) {
        return false;
    }
}

UniqueRegKey CTarvikApp::OpenProfileKey() {
    const std::wstring path = Reveal(lit::AppProfileKeyRoot) + profileKeyName + L'\\' + identityText;
    HKEY opened = nullptr;
    const LONG result =
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
    if (result != ERROR_SUCCESS) {
        programLog.Write(1, Reveal(lit::ShellProfileKeyFailed).c_str(), path.c_str(), result);
        return UniqueRegKey();
    }
    return UniqueRegKey(opened);
}

void CTarvikApp::HoldAwake(bool awake) {
    const int before = awake ? awakeJobs.fetch_add(1) : awakeJobs.fetch_sub(1);
    const bool first = awake && before == 0;
    const bool last = !awake && before == 1;
    if (!machine || !(first || last)) return;
    machine->SetExecutionState(first ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}
