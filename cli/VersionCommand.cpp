// tarvik-cli version: the program version and the architecture of this build.
#include <windows.h>

#include "cli/CliCommand.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/cli_texts.h"

int RunVersion(const CliArguments& arguments) {
    if (!arguments.empty())
        return CliRefuse(FormatLiteralW(lit::CliUnexpectedArgument, arguments[0].c_str()));
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    CliOut(FileVersionText(path) + (sizeof(void*) == 8 ? L" win64\n" : L" win32\n"));
    return kCliSuccess;
}
