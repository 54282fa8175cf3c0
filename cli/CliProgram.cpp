#include "cli/CliProgram.h"

#include <windows.h>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "machine/SimulatedMachine.h"
#include "machine/WindowsMachine.h"
#include "texts/app_texts.h"
#include "texts/resources_texts.h"

namespace {

std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return length > 0 && length < MAX_PATH * 2 ? WithoutTrailingSeparators(full) : path;
}

// Set by the console's handler, which runs on a thread of its own.
HANDLE interruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (interruptEvent) SetEvent(interruptEvent);
    return TRUE;
}

}  // namespace

HANDLE CatchConsoleInterrupt() {
    if (!interruptEvent) {
        interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
    return interruptEvent;
}

bool ConsoleInterrupted() { return interruptEvent && WaitForSingleObject(interruptEvent, 0) == WAIT_OBJECT_0; }

bool CliProgram::Open(const CliOptions& options) {
    if (options.Has(L"--machine")) {
        std::wstring error;
        machine_ = SimulatedMachine::Load(options.Value(L"--machine"), EnvironmentValue(L"TARVIK_MACHINE_ROOTS"),
                                          EnvironmentValue(RevealLiteralW(lit::AppSandboxRecordVariable)), error);
        if (!machine_) {
            CliErr(error + L"\n");
            return false;
        }
    } else {
        machine_ = std::make_unique<WindowsMachine>();
    }
    app_ = std::make_unique<CTarvikApp>(machine_.get());
    CTarvikApp& app = *app_;
    app.LoadSkinArchive();
    app.catalogueKeysOverride = CliCatalogueKeysOverride();
    app.ApplyConfiguration(app.ReadArchiveEntry(RevealLiteralW(lit::ResConfigEntry)));
    app.toolsDir = FullPath(options.Value(L"--tools", ProgramFolder()));
    if (options.Has(L"--catalogue")) app.catalogueUrlsOverride = {options.Value(L"--catalogue"), L""};
    app.BuildBuiltinPeList();
    app.DecipherCatalogueUrls();
    // No window asks anything: a message of the application object itself goes to standard error.
    app.messageBoxHook = [](const std::wstring& text, UINT, bool) {
        CliErr(text + L"\n");
        return IDCANCEL;
    };
    CatchConsoleInterrupt();
    return true;
}

CliProgram::~CliProgram() {
    app_.reset();
    machine_.reset();
}
