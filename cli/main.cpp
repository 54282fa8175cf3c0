// tarvik-cli: the program's own code for people at a command prompt (administrators, catalogue
// publishers) and for tests. One command per run: tarvik-cli <command> [arguments].
#include <windows.h>

#include <string>

#include "cli/CliCommand.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/cli_texts.h"

namespace {

void PrintUsage() {
    std::wstring text = RevealLiteralW(lit::CliUsageHeader);
    for (const CliCommand& command : CliCommands())
        text += L"  " + std::wstring(RevealLiteralW(command.usage)) + L"\n";
    CliErr(text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        PrintUsage();
        return kCliBadArguments;
    }
    const std::wstring name = argv[1];
    for (const CliCommand& command : CliCommands()) {
        if (name != RevealLiteralW(command.name)) continue;
        const CliArguments arguments(argv + 2, argv + argc);
        const int result = command.run(arguments);
        if (result == kCliBadArguments)
            CliErr(FormatLiteralW(lit::CliUsageLine, RevealLiteralW(command.usage)));
        return result;
    }
    CliErr(FormatLiteralW(lit::CliUnknownCommand, name.c_str()) + L"\n");
    PrintUsage();
    return kCliBadArguments;
}
