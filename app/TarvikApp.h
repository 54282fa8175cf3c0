#pragma once
// The application object: the one runtime environment of the program. Every subsystem reads and
// writes its members directly through TheApp().
//
// Only InitInstance needs the main window and the pages; it lives in the shell library. Everything
// else here links with the `app_environment` library alone, so lower layers can use this header.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/CatalogueRecords.h"
#include "foundation/Log.h"
#include "foundation/ResourceZip.h"
#include "framework/Handles.h"

class Machine;
class DownWrapper;
class CDiskInventory;
class HandoffSession;
struct ToolsUnpacking;

class CTarvikApp {
public:
    // The composition root hands in the machine (real or simulated); null means no machine, and then
    // nothing is restarted.
    explicit CTarvikApp(Machine* machine = nullptr);
    ~CTarvikApp();
    CTarvikApp(const CTarvikApp&) = delete;
    CTarvikApp& operator=(const CTarvikApp&) = delete;

    // The whole user interaction: single-instance check, start-up, notice, main window. Always false.
    // Defined in the shell library.
    bool InitInstance();
    // Releases GDI+, the download engine and the tools folder; returns the process exit code.
    int ExitInstance();
    // Creates the per-run tools folder, starts the unpacking and reads the built-in configuration.
    void PrepareEnvironment();
    // True when the download engine exists or was created now. Safe from any thread.
    bool EnsureDownloadEngine();
    // Opens (creating it when missing) the registry key under HKCU that holds the program's profile.
    UniqueRegKey OpenProfileKey();

    // --- Built-in resources (Environment.cpp) ---
    // Thread procedure that unpacks the tools package; `job` is a new std::shared_ptr<ToolsUnpacking>
    // that the thread owns (it holds no pointer to the application object).
    static unsigned __stdcall UnpackTools(void* job);
    // True once the unpacking has ended (or never started), so no tool is found half-written.
    bool WaitForTools(DWORD timeoutMilliseconds = INFINITE) const;
    // Whoever runs a tool calls this first: true only when the unpacking ended with every tool in
    // toolsDir; false when it failed, was stopped, never started, or still runs after the time-out.
    bool WaitForToolsReady(DWORD timeoutMilliseconds = INFINITE) const;
    // A long job starts (true) or ends (false) keeping the computer awake: the first job of the process
    // asks the machine to stay awake, the last one lets go; the display may still turn off. The state
    // belongs to the thread that set it, so the first and the last call come from the same thread (a
    // page's window thread, or the console's one thread).
    void HoldAwake(bool awake);
    // Writes the program's 7-Zip extraction library to `path` (a new file); false when it could not.
    bool WriteArchiveLibrary(const std::wstring& path) const;
    // Reads the built-in skin archive (a step of PrepareEnvironment).
    void LoadSkinArchive();
    // The whole skin-archive entry whose name ends with `name` (any letter case); empty when missing.
    std::vector<std::uint8_t> ReadArchiveEntry(const std::wstring& name);
    // Sets the twelve configured values from the configuration's bytes; none: random names.
    void ApplyConfiguration(const std::vector<std::uint8_t>& configuration);
    // Appends the three built-in installer environments to peEntries.
    void BuildBuiltinPeList();
    // Sets catalogueUrls from their enciphered form (the key is the skin archive's digest).
    void DecipherCatalogueUrls();

    // --- Program and system locations ---
    std::wstring programPath;
    std::wstring programName;
    std::wstring programDir;
    std::wstring systemDir;
    std::wstring windowsDir;
    std::wstring systemDrive;
    int os64Bit = 0;  // 1 when a 32-bit process runs on 64-bit Windows

    // --- Folders ---
    std::wstring toolsDir;
    std::wstring workDir;
    std::wstring userBackupDir;

    // --- Identity and fixed names ---
    std::wstring identityText;  // mutex name, probe message name, main window caption
    std::wstring settingsFileName;
    std::wstring handoffFileName;
    std::wstring handoffTag;
    std::wstring profileKeyName;  // HKCU\Software\<profileKeyName>\<identityText>

    // --- Configured values (the key's name until the built-in configuration is read) ---
    std::wstring workDirName;
    std::wstring peFilePrefix;
    std::wstring shortPrefix;
    std::wstring usbLabelNormal;
    std::wstring usbLabelShort;
    std::wstring linkTarget1;
    std::wstring linkTarget2;
    std::wstring catalogueMarker;
    std::wstring personalKey;
    std::wstring worldKey;
    std::wstring bootTitle;
    std::wstring contactInfo;

    // --- Versions and catalogue switches ---
    std::wstring ownVersion;
    std::wstring latestVersion;
    std::wstring minimumVersion;
    std::wstring updateTarget;
    std::wstring enableList;
    std::wstring disableList;
    int featureEnabled = 0;

    // --- Selections and indices ---
    int systemPartitionIndex = -1;
    int reinstallPeIndex = 2;
    int usbPeIndex = 2;
    int selectedOsIndex = -1;
    int selectedOsTab = 1;     // the selection page's tab of that choice (1 the category list)
    int backFromDownload = 0;  // 1: the download page's Back led to the selection page

    // --- Download supervision ---
    int stallSampleLimit = 20;         // samples without progress before a link counts as stalled
    int slowSpeedBytes = 102400;       // bytes per second below which a link counts as slow

    // --- Machine profile (written by the environment check before it announces it) ---
    std::unique_ptr<CDiskInventory> diskInventory;  // the disk information; created empty with the app
    std::wstring osName;
    std::atomic<int> osFamilyFlag{0};
    int workDirPlacement = 1;
    int catalogueLoaded = 0;
    int offlineUsbMode = 0;
    int systemDiskGpt = 0;
    std::wstring machineText;
    unsigned long long memoryBytes = 0;

    // --- Boot hand-off (reinstall/BootHandoff.h): where the installer image lies, set by SetImageLocation ---
    std::wstring imageDrive;  // "D:"
    std::wstring imageDir;    // folder without leading or trailing separators ("work\pe")
    std::wstring imageFile;   // file name with extension

    // --- The one boot hand-off at a time (reinstall/HandoffSession.h): held from the first change of a
    // boot store until the restart or the undo ---
    std::mutex handoffLock;
    std::shared_ptr<HandoffSession> handoff;

    // --- Catalogue addresses and the built-in installer environments ---
    std::array<std::wstring, 2> catalogueUrls;
    // Addresses that DecipherCatalogueUrls takes instead of the built-in ones when the first is set: the
    // sandbox program's (from its environment) and the tests'. tarvik.exe never sets them.
    std::array<std::wstring, 2> catalogueUrlsOverride;
    // The catalogue publisher's public keys (PEM) from the built-in configuration, one or two so that a
    // publisher can roll keys. With any set, a catalogue is used only when its signature verifies
    // under one of them.
    std::vector<std::wstring> catalogueKeys;
    // Keys that ApplyConfiguration takes instead of the configured ones when set: the sandbox program's
    // demo key.
    std::vector<std::wstring> catalogueKeysOverride;
    std::vector<COnlinefileinfo> peEntries;

    // --- Catalogue (catalog/CatalogueLoader.h): written only while the catalogue loads, on the start-up
    // check worker, before WM_CATALOGUE_READY; read-only afterwards except the entries' download fields ---
    std::vector<COsCatInfo> categories;
    std::vector<COnlinefileinfo> osEntries;
    int osEntryCount = 0;
    std::vector<COnlinefileinfo> dependencies;
    COnlinefileinfo installExtraEntry;  // fetched by the download page
    COnlinefileinfo sharedExtraEntry;   // fetched by the backup page and the USB maker
    COnlinefileinfo usbExtraEntry;      // fetched by the USB maker
    std::vector<CFileLinkInfo> linkTable;
    std::wstring recommendationText;
    std::wstring catalogueProblem;  // why no catalogue was loaded, for the user; empty once one is
    std::vector<CatalogueRefusal> catalogueRefusals;  // entries left out: their file names are no plain names
    int usbImageOrder = 0;          // USB image list: 0 first group first, 1 second group first
    int usbImageFlagM = 1;          // the first group is offered
    int usbImageFlagOther = 1;      // the second group is offered
    unsigned systemDiskBusType = 0;  // bus type of the system partition's disk, set before loading
    DigestCacheLocation digestCache;  // set by the start-up checks before any entry file operation

    // --- Shared flags, handles and objects ---
    UniqueHandle readyEvent;  // manual reset; set when no encrypted volume blocks the restart
    std::shared_ptr<DownWrapper> downloadEngine;  // created once by EnsureDownloadEngine
    std::atomic<int> usbWatchEnabled{0};
    std::atomic<int> awakeJobs{0};  // long jobs keeping the computer awake (HoldAwake)
    std::atomic<bool> showToolWindows{false};
    std::atomic<int> restartOnExit{0};
    UniqueHandle instanceMutex;
    ULONG_PTR gdiplusToken = 0;
    UINT instanceProbeMessage = 0;  // registered from identityText
    UniqueHandle unpackThread;  // the UnpackTools thread
    CResourceZip skinArchive;   // the built-in skin archive; searched under skinArchiveLock_

    // The main window while it exists; message boxes are owned by it.
    std::atomic<HWND> mainWindow{nullptr};
    Machine* machine = nullptr;

    // Tests answer message boxes through this instead of showing them: (text, type, autoClose) -> result.
    std::function<int(const std::wstring& text, UINT type, bool autoClose)> messageBoxHook;

    // --- Logs, closed when the application object goes (after the restart request) ---
    // Always a file: in fallbackLogDir from the start, in the work folder once the environment check
    // has one that takes it; rotated (kLogFileBytes, kLogFilesKept older files).
    MyLog programLog;
    MyLog debugLog;    // never given a file: the debugger output only

    static constexpr std::uint64_t kLogFileBytes = 1024 * 1024;
    static constexpr int kLogFilesKept = 3;
    std::wstring fallbackLogDir;  // under the user's local application data; set by the constructor
    // Opens the program log in fallbackLogDir (at start-up, before the work folder is known). False when
    // no file could be had there either (the lines then go to the debugger).
    bool OpenFallbackLog();
    // Moves the program log to `path` in the work folder; when that file cannot be had, the log stays
    // in (or returns to) the fallback folder and the line says why. False then.
    bool UseWorkFolderLog(const std::wstring& path);
    // The folder that holds the program log's file now.
    std::wstring LogFolder() const;

    // --- Fixed values of the settings file (WriteSettingsBasics) ---
    std::wstring settingsFixedFirst;
    std::wstring settingsFixedSecond;

    // --- The end of the program: every worker is asked to stop and waited for with a time-out ---
    // Manual reset, set once the program ends. Every worker watches it, and every wait of a worker
    // includes it (WaitForReady does).
    UniqueHandle stopEvent;
    void RequestStop();
    bool StopRequested() const;
    // Waits for readyEvent; false when the stop request comes first or the time-out passes.
    bool WaitForReady(DWORD timeoutMilliseconds = INFINITE) const;
    // A worker that did not end within workerJoinTimeoutMs: nothing it uses is freed any more, and
    // the process ends at the destruction of this object unless the worker has ended by then.
    void KeepUntilExit(UniqueHandle thread);
    // True when a worker handed to KeepUntilExit still runs after timeoutMilliseconds.
    bool WorkersStillRunning(DWORD timeoutMilliseconds) const;
    DWORD workerJoinTimeoutMs = 10000;  // how long the end of the program waits for each worker
    // The program's message box (ShowMessageBox), set by InitInstance: this object's own messages go
    // through it (or through messageBoxHook).
    int (*userMessageBox)(const std::wstring& text, UINT type, bool autoClose) = nullptr;
    UINT countdownTickMs = 1000;  // one second of the countdowns of boxes and notice; tests shorten it
    UINT downloadPollMs = 1000;   // one poll of the download monitors and check progress; tests shorten it

    // The system drive for a Windows folder: its first two characters, none for an installer
    // environment's Windows folder.
    static std::wstring SystemDriveOf(const std::wstring& windowsFolder);

private:
    // Shows a message of this object itself (it may run when the main window is gone).
    void TellUser(const std::wstring& text, UINT type);
    // The unpacking thread stops writing to programLog (before the log goes).
    void DetachToolsLog();

    std::mutex downloadEngineLock_;
    std::mutex skinArchiveLock_;
    std::shared_ptr<ToolsUnpacking> toolsUnpacking_;  // shared with the unpacking thread
    std::vector<UniqueHandle> runningWorkers_;         // workers that outlived their join (UI thread)
};

// The one application object (the most recently constructed one still alive).
CTarvikApp& TheApp();

// Runs an external tool and waits (up to 5 minutes): hidden unless the application's tool-window
// switch (showToolWindows) is on. The overload of ProcessUtils.h with a switch of its own overrides it.
int RunAndWait(const std::wstring& program, const std::wstring& arguments);
