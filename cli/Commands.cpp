// The table of tarvik-cli's commands. A command's function lives in its own file.
#include "cli/CliCommand.h"
#include "texts/cli_texts.h"

int RunVersion(const CliArguments& arguments);
int RunDownload(const CliArguments& arguments);
int RunCatalog(const CliArguments& arguments);
int RunDigest(const CliArguments& arguments);
int RunInventory(const CliArguments& arguments);
int RunProfile(const CliArguments& arguments);
int RunBackup(const CliArguments& arguments);
int RunReinstall(const CliArguments& arguments);
int RunGhostCommand(const CliArguments& arguments);
int RunList(const CliArguments& arguments);
int RunStick(const CliArguments& arguments);

const std::vector<CliCommand>& CliCommands() {
    static const std::vector<CliCommand> commands = {
        {lit::CliVersionName, lit::CliVersionUsage, RunVersion},
        {lit::CliDownloadName, lit::CliDownloadUsage, RunDownload},
        {lit::CliCatalogName, lit::CliCatalogUsage, RunCatalog},
        {lit::CliDigestName, lit::CliDigestUsage, RunDigest},
        {lit::CliInventoryName, lit::CliInventoryUsage, RunInventory},
        {lit::CliProfileName, lit::CliProfileUsage, RunProfile},
        {lit::CliBackupName, lit::CliBackupUsage, RunBackup},
        {lit::CliReinstallName, lit::CliReinstallUsage, RunReinstall},
        {lit::CliGhostName, lit::CliGhostUsage, RunGhostCommand},
        {lit::CliListName, lit::CliListUsage, RunList},
        {lit::CliStickName, lit::CliStickUsage, RunStick},
    };
    return commands;
}
