// The table of tarvik-cli's commands. A command's function lives in its own file.
#include "cli/CliCommand.h"

int RunVersion(const CliArguments& arguments);
int RunDownload(const CliArguments& arguments);
int RunCatalog(const CliArguments& arguments);
int RunDigest(const CliArguments& arguments);
int RunInventory(const CliArguments& arguments);
int RunProfile(const CliArguments& arguments);

const std::vector<CliCommand>& CliCommands() {
    static const std::vector<CliCommand> commands = {
        {L"version", L"version", RunVersion},
        {L"download", L"download URL [URL...] DIR [--md5 HEX] [--connections N] [--engine PATH]", RunDownload},
        {L"catalog", L"catalog check FILE... [--key K] [--memory-mib N] [--gpt] [--os64] [--machine-text T] [--os-name T] [--system-bus N]\n  catalog encrypt|decrypt IN OUT [--key K]\n  catalog links FILE [--key K]", RunCatalog},
        {L"digest", L"digest FILE...", RunDigest},
        {L"inventory", L"inventory [--machine FILE]", RunInventory},
        {L"profile", L"profile [--machine FILE]", RunProfile},
    };
    return commands;
}
