// Entry point of tarvik-sandbox.exe: the same program composed with the simulated machine, which
// records what it is asked to do instead of doing it.
#include <windows.h>

#include <memory>
#include <string>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "machine/SimulatedMachine.h"
#include "texts/app_texts.h"

namespace {

// The record file: named by an environment variable, else beside the program.
std::wstring RecordPath(const CTarvikApp& app) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(lit::AppSandboxRecordVariable), buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
    return app.programDir + L'\\' + RevealLiteralW(lit::AppSandboxRecordFile);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The machine outlives the application object, whose destruction may ask it for the restart.
    std::unique_ptr<SimulatedMachine> machine;
    CTarvikApp app;
    machine = std::make_unique<SimulatedMachine>(RecordPath(app));
    app.machine = machine.get();
    app.InitInstance();
    return app.ExitInstance();
}
