#pragma once
// The runtime environment a flow command runs in: the machine (this computer, or the simulated machine
// of --machine FILE, recording into the file TARVIK_SANDBOX_RECORD names) and the application object
// set up as the program sets itself up (built-in configuration, installer environments, catalogue
// addresses), with the tools folder of --tools (the download engine library and the boot files;
// beside tarvik-cli when not given).
#include <memory>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "cli/CliCommand.h"
#include "machine/Machine.h"

// The catalogue keys this build trusts instead of the configured ones (the sandbox build: the demo
// catalogue's key); empty: the configured ones.
std::vector<std::wstring> CliCatalogueKeysOverride();

class CliProgram {
public:
    // Sets the machine and the application object up and catches Ctrl+C; false (the reason on standard
    // error) when the machine cannot be had.
    bool Open(const CliOptions& options);
    CTarvikApp& App() { return *app_; }
    // The application object goes (and asks the machine for the restart when it is due), then the machine.
    ~CliProgram();

private:
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<CTarvikApp> app_;
};

// Ctrl+C and Ctrl+Break set this process's interrupt; true once they did. The event (made once,
// kept for the life of the process, null only when it could not be made) is there to wait on.
HANDLE CatchConsoleInterrupt();
bool ConsoleInterrupted();
