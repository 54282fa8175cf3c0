#pragma once
// The simulated machine's stand-ins for the system's export tools: the driver store's export through
// pnputil (/export-driver * <folder>) and dism (/online /export-driver /destination:<folder>), and the
// Wi-Fi profiles' export through the network shell (wlan export profile folder=<folder> [key=clear]).
// They write what the real tools leave: a folder with an INF and a driver file per third-party driver
// of the description's network adapters, and one profile file per saved network, its key in clear
// only with key=clear. A folder that does not exist fails as it does with the real tools.
#include <string>

#include "machine/Machine.h"
#include "machine/MachineDescription.h"

// Whether `program` (a file name) is one of the export tools.
bool IsExportTool(const std::wstring& programName);

// Answers one run of an export tool with these arguments.
ToolRun AnswerExportTool(const std::wstring& programName, const std::wstring& arguments,
                         const MachineDescription& description);
