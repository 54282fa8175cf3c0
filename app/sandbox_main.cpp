// Entry point of tarvik-sandbox.exe: the same program composed with the simulated machine, read from
// the description that the environment names (TARVIK_MACHINE, see README.md). It records what it is
// asked to do instead of doing it. Without a usable description it says why and does not start. The
// catalogue may come from other addresses than the built-in ones (TARVIK_CATALOGUE_URLS), such as the
// demo catalogue's local server; its signature is checked with the demo catalogue's key.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "machine/SimulatedMachine.h"
#include "texts/app_texts.h"
#include "texts/demo_key_texts.h"
#include "texts/machine_texts.h"
#include "texts/sandbox_texts.h"

namespace {

// The record file: named by an environment variable, else beside the program.
std::wstring RecordPath() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(lit::AppSandboxRecordVariable), buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
    wchar_t program[MAX_PATH] = {};
    const DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring folder(program, programLength < MAX_PATH ? programLength : 0);
    folder = folder.substr(0, folder.find_last_of(L'\\') + 1);
    return folder + RevealLiteralW(lit::AppSandboxRecordFile);
}

// The catalogue addresses the environment names (one or two), in the order they are tried.
void TakeCatalogueAddresses(CTarvikApp& app) {
    const wchar_t* name = RevealLiteralW(lit::SandboxCatalogueVariable);
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return;
    std::wstring value(needed, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), needed));
    std::vector<std::wstring> addresses;
    SplitTokens(value, RevealLiteralW(lit::SandboxAddressSeparators), addresses);
    for (std::size_t i = 0; i < addresses.size() && i < app.catalogueUrlsOverride.size(); ++i)
        app.catalogueUrlsOverride[i] = addresses[i];
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The machine outlives the application object, whose destruction may ask it for the restart.
    std::wstring error;
    const std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::FromEnvironment(RecordPath(), error);
    if (!machine) {
        MessageBoxW(nullptr, error.c_str(), RevealLiteralW(lit::MachineSandboxCaption), MB_OK | MB_ICONERROR);
        return 1;
    }
    CTarvikApp app(machine.get());
    TakeCatalogueAddresses(app);
    // The demo catalogue is signed with a key made for this build; the sandbox trusts that key only.
    app.catalogueKeysOverride = {RevealLiteralW(lit::DemoCatalogueKey)};
    app.InitInstance();
    return app.ExitInstance();
}
