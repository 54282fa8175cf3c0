#include "machine/ExportToolRecorder.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "machine/BootToolRecorder.h"
#include "texts/exporttools_texts.h"

namespace {

constexpr int kDone = 0;
constexpr int kBadArguments = 87;  // ERROR_INVALID_PARAMETER, as the tools give it
constexpr int kNoFolder = 3;       // ERROR_PATH_NOT_FOUND
constexpr int kNothingFound = 1;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }
bool Same(const std::wstring& a, const char* literal) { return _wcsicmp(a.c_str(), RevealLiteralW(literal)) == 0; }
bool StartsWith(const std::wstring& text, const char* literal) {
    const std::wstring prefix = Text(literal);
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool WriteText(const std::wstring& path, const std::wstring& text) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const std::string bytes = WideToUtf8(text);
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// A name as the tools turn it into a file name: characters a file name cannot hold become '_'.
std::wstring FileNamePart(std::wstring name) {
    for (wchar_t& c : name)
        if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) c = L'_';
    return name;
}

// The third-party drivers of the adapters, each package once.
std::vector<const SimulatedAdapter*> ThirdPartyDrivers(const MachineDescription& description) {
    std::vector<const SimulatedAdapter*> drivers;
    for (const SimulatedAdapter& adapter : description.networkAdapters) {
        if (!StartsWith(adapter.inf, lit::RecThirdPartyPrefix)) continue;
        bool seen = false;
        for (const SimulatedAdapter* known : drivers) seen = seen || _wcsicmp(known->inf.c_str(), adapter.inf.c_str()) == 0;
        if (!seen) drivers.push_back(&adapter);
    }
    return drivers;
}

// Writes one package folder per third-party driver; false when a file could not be written.
bool WriteDriverPackages(const std::wstring& folder, const std::vector<const SimulatedAdapter*>& drivers) {
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const SimulatedAdapter& adapter = *drivers[i];
        const std::wstring package = FormatLiteralW(lit::RecDriverFolder, folder.c_str(), adapter.inf.c_str(),
                                                    static_cast<unsigned>(i + 1));
        if (!CreateDirectoryW(package.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        const std::wstring inf = FormatLiteralW(lit::RecDriverInf, package.c_str(), adapter.inf.c_str());
        if (!WriteText(inf, FormatLiteralW(lit::RecDriverInfText, adapter.provider.c_str(), adapter.version.c_str(),
                                           adapter.name.c_str())) ||
            !WriteText(FormatLiteralW(lit::RecDriverSys, package.c_str()), Text(lit::RecDriverSysText)))
            return false;
    }
    return true;
}

ToolRun AnswerPnpUtil(const std::vector<std::wstring>& args, const MachineDescription& description) {
    const std::wstring banner = Text(lit::RecPnpBanner);
    if (args.size() != 3 || !Same(args[0], lit::RecPnpExport) || !Same(args[1], lit::RecPnpAll))
        return {kBadArguments, banner + Text(lit::RecToolUsage)};
    if (!IsFolder(args[2])) return {kNoFolder, banner + Text(lit::RecToolNoFolder)};
    const auto drivers = ThirdPartyDrivers(description);
    if (!WriteDriverPackages(args[2], drivers)) return {kNoFolder, banner + Text(lit::RecToolNoFolder)};
    std::wstring output = banner;
    for (const SimulatedAdapter* adapter : drivers) output += FormatLiteralW(lit::RecPnpExported, adapter->inf.c_str());
    const unsigned count = static_cast<unsigned>(drivers.size());
    return {kDone, output + FormatLiteralW(lit::RecPnpTotal, count, count)};
}

ToolRun AnswerDism(const std::vector<std::wstring>& args, const MachineDescription& description) {
    const std::wstring banner = Text(lit::RecDismBanner);
    if (args.size() != 3 || !Same(args[0], lit::RecDismOnline) || !Same(args[1], lit::RecDismExport) ||
        !StartsWith(args[2], lit::RecDismDestination))
        return {kBadArguments, banner + Text(lit::RecToolUsage)};
    const std::wstring folder = args[2].substr(Text(lit::RecDismDestination).size());
    if (!IsFolder(folder)) return {kNoFolder, banner + Text(lit::RecToolNoFolder)};
    const auto drivers = ThirdPartyDrivers(description);
    if (!WriteDriverPackages(folder, drivers)) return {kNoFolder, banner + Text(lit::RecToolNoFolder)};
    std::wstring output = banner;
    for (std::size_t i = 0; i < drivers.size(); ++i)
        output += FormatLiteralW(lit::RecDismExported, static_cast<unsigned>(i + 1), static_cast<unsigned>(drivers.size()),
                                 drivers[i]->inf.c_str());
    return {kDone, output + Text(lit::RecDismDone)};
}

ToolRun AnswerNetsh(const std::vector<std::wstring>& args, const MachineDescription& description) {
    // wlan export profile folder=<folder> [key=clear]
    const bool clear = args.size() == 5 && Same(args[4], lit::RecNetshKeyClear);
    if ((args.size() != 4 && !clear) || !Same(args[0], lit::RecNetshWlan) || !Same(args[1], lit::RecNetshExport) ||
        !Same(args[2], lit::RecNetshProfile) || !StartsWith(args[3], lit::RecNetshFolder))
        return {kBadArguments, Text(lit::RecToolUsage)};
    const std::wstring folder = args[3].substr(Text(lit::RecNetshFolder).size());
    if (!IsFolder(folder)) return {kNoFolder, Text(lit::RecToolNoFolder)};
    if (description.wifiProfiles.empty()) return {kNothingFound, Text(lit::RecNetshNoProfile)};
    std::wstring output;
    for (const SimulatedWifiProfile& profile : description.wifiProfiles) {
        const std::wstring path = FormatLiteralW(lit::RecProfileFile, folder.c_str(), FileNamePart(profile.name).c_str());
        std::wstring xml = FormatLiteralW(lit::RecProfileStart, profile.name.c_str(), profile.name.c_str());
        xml += clear ? FormatLiteralW(lit::RecProfileClearKey, profile.key.c_str()) : Text(lit::RecProfileProtectedKey);
        xml += Text(lit::RecProfileEnd);
        if (!WriteText(path, xml)) return {kNoFolder, Text(lit::RecToolNoFolder)};
        output += FormatLiteralW(lit::RecNetshSaved, profile.name.c_str(), path.c_str());
    }
    return {kDone, output};
}

}  // namespace

bool IsExportTool(const std::wstring& programName) {
    return Same(programName, lit::RecPnpName) || Same(programName, lit::RecDismName) || Same(programName, lit::RecNetshName);
}

ToolRun AnswerExportTool(const std::wstring& programName, const std::wstring& arguments,
                         const MachineDescription& description) {
    const std::vector<std::wstring> args = SplitArguments(arguments);
    if (Same(programName, lit::RecPnpName)) return AnswerPnpUtil(args, description);
    if (Same(programName, lit::RecDismName)) return AnswerDism(args, description);
    return AnswerNetsh(args, description);
}
