// The driver and Wi-Fi export on simulated PCs (the backup folder on K:): which system tool runs on which
// Windows and with which arguments, in which order; no driver tool on Windows 7 and 8; the keys only when
// asked for; a tool that fails leaves its part unsaved and named; the manifest covers the exported files;
// the restore script's text; the adapters' summary line; the hand-off key that names the drivers' folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "backup/SystemExport.h"
#include "catalog/CatalogueRecords.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/UserFolderBackup.h"
#include "tests/foundation/TempFolder.h"
#include "tests/inspect/MachineFixture.h"

namespace {

const std::wstring kBackup = L"K:\\TarvikWork\\UserBackup";

// One disk with K:, the Windows version and what the export tools find; `extra` adds top-level keys.
std::string Pc(const std::string& version, const std::string& extra = "", bool savedNetworks = true) {
    return R"({"windowsVersion": ")" + version + R"(",
  "disks": [{"number": 0, "sizeBytes": 107374182400, "style": "gpt", "partitions": [
      {"start": 1048576, "length": 53687091200, "type": "basic"}]}],
  "volumes": [{"letter": "K:", "disk": 0, "partition": 1, "freeBytes": 10737418240, "root": "k"}],
  "networkAdapters": [
      {"name": "Intel(R) Ethernet Connection I219-V", "inf": "oem3.inf", "provider": "Intel", "version": "12.19.1.37"},
      {"name": "Realtek 8821CE Wireless LAN 802.11ac PCI-E NIC", "inf": "netrtwlane.inf", "provider": "Microsoft", "version": "2024.0.10.101"},
      {"name": "Killer E2600 Gigabit Ethernet Controller", "inf": "oem7.inf", "provider": "Rivet Networks", "version": "9.0.0.46"}])" +
           std::string(savedNetworks ? R"(,
  "wifiProfiles": [{"name": "HomeNet", "key": "s3cret-passphrase"}, {"name": "Cafe & Co", "key": "latte%PATH%"}])" : "") +
           extra + "}";
}

// A view that counts the steps and stops when told to.
class RecordingView : public ExportView {
public:
    void StepBegan(ExportPart part, ExportStep step, std::size_t, std::size_t) override {
        steps.push_back({part, step});
    }
    bool StopRequested() override { return stop; }

    std::vector<std::pair<ExportPart, ExportStep>> steps;
    bool stop = false;
};

struct ToolCall {
    std::wstring program;  // file name only
    std::wstring arguments;
    int exitCode;
};

class ExportPc {
public:
    explicit ExportPc(const std::string& json) {
        std::wstring error;
        record = folder / L"record.txt";
        machine = LoadDescription(folder, json, &error, record);
        EXPECT_TRUE(machine) << WideToUtf8(error);
        CreateDirectoryW((folder / L"k\\TarvikWork").c_str(), nullptr);
        CreateDirectoryW((folder / L"k\\TarvikWork\\UserBackup").c_str(), nullptr);
    }

    ExportResult Run(bool drivers, bool wifi, bool keys = false) {
        ExportRequest request;
        request.backupFolder = kBackup;
        request.drivers = drivers;
        request.wifi = wifi;
        request.wifiKeys = keys;
        return ExportDriversAndWifi(*machine, request, view);
    }

    // The tool runs recorded so far.
    std::vector<ToolCall> Calls() const {
        std::vector<ToolCall> calls;
        const std::wstring text = Utf8ToWide(RecordText(record));
        static const std::wregex line(LR"re(run "(?:[^"]*\\)?([^\\"]+)" (.*) -> (-?\d+)\r?)re");
        std::wsmatch match;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) end = text.size();
            const std::wstring one = text.substr(start, end - start);
            if (std::regex_match(one, match, line)) calls.push_back({match[1], match[2], std::stoi(match[3].str())});
            start = end + 1;
        }
        return calls;
    }

    std::wstring Host(const std::wstring& belowBackup) const { return folder / (L"k\\TarvikWork\\UserBackup" + belowBackup); }

    TempFolder folder;
    std::wstring record;
    std::unique_ptr<SimulatedMachine> machine;
    RecordingView view;
};

std::set<std::wstring> FilesBelow(const std::wstring& root) {
    std::vector<_File_PATH_INFO> files;
    FindFilesRecursive(root, files);
    std::set<std::wstring> relative;
    for (const _File_PATH_INFO& file : files) relative.insert(file.path.substr(root.size()));
    return relative;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

TEST(DriverExportTool, FollowsTheWindowsVersion) {
    struct Case {
        WindowsVersion version;
        DriverExportTool expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, DriverExportTool::kNone},           // unknown
        {{6, 1, 7601}, DriverExportTool::kNone},        // Windows 7 SP1
        {{6, 2, 9200}, DriverExportTool::kNone},        // Windows 8
        {{6, 3, 9600}, DriverExportTool::kDism},        // Windows 8.1
        {{10, 0, 10240}, DriverExportTool::kDism},      // Windows 10 1507
        {{10, 0, 14392}, DriverExportTool::kDism},
        {{10, 0, 14393}, DriverExportTool::kPnpUtil},   // Windows 10 1607
        {{10, 0, 19045}, DriverExportTool::kPnpUtil},
        {{10, 0, 26100}, DriverExportTool::kPnpUtil},   // Windows 11 24H2
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, DriverExportToolFor(c.version)) << c.version.major << "." << c.version.minor << "." << c.version.build;
}

// The command lines the tools receive, by Windows version; drivers first, then Wi-Fi.
TEST(SystemExport, RunsTheSystemToolOfThisWindowsWithItsArguments) {
    struct Case {
        const char* version;
        std::vector<ToolCall> expected;
    };
    const Case cases[] = {
        {"10.0.19045",
         {{L"pnputil.exe", L"/export-driver * \"K:\\TarvikWork\\UserBackup\\Drivers.export\"", 0},
          {L"netsh.exe", L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\"", 0}}},
        {"10.0.14393",
         {{L"pnputil.exe", L"/export-driver * \"K:\\TarvikWork\\UserBackup\\Drivers.export\"", 0},
          {L"netsh.exe", L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\"", 0}}},
        {"10.0.10586",
         {{L"dism.exe", L"/online /export-driver /destination:\"K:\\TarvikWork\\UserBackup\\Drivers.export\"", 0},
          {L"netsh.exe", L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\"", 0}}},
        {"6.3.9600",
         {{L"dism.exe", L"/online /export-driver /destination:\"K:\\TarvikWork\\UserBackup\\Drivers.export\"", 0},
          {L"netsh.exe", L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\"", 0}}},
        // No driver tool: only the Wi-Fi profiles are exported.
        {"6.1.7601", {{L"netsh.exe", L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\"", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ExportPc pc(Pc(c.version));
        ASSERT_TRUE(pc.machine);
        const ExportResult result = pc.Run(true, true);
        const std::vector<ToolCall> calls = pc.Calls();
        ASSERT_EQ(c.expected.size(), calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(c.expected[i].program, calls[i].program);
            EXPECT_EQ(c.expected[i].arguments, calls[i].arguments);
            EXPECT_EQ(c.expected[i].exitCode, calls[i].exitCode);
        }
        EXPECT_TRUE(result.Saved(ExportPart::kWifi));
        const bool driverTool = c.expected.size() == 2;
        EXPECT_EQ(driverTool, result.Saved(ExportPart::kDrivers));
        if (!driverTool) {
            // Asked for anyway (the console): not saved, and the reason says why.
            const ExportPartResult* drivers = result.Part(ExportPart::kDrivers);
            ASSERT_TRUE(drivers);
            EXPECT_EQ(ExportOutcome::kFailed, drivers->outcome);
            ASSERT_EQ(1u, drivers->problems.size());
            EXPECT_TRUE(Contains(drivers->problems[0].reason, L"Windows 8.1")) << WideToUtf8(drivers->problems[0].reason);
            EXPECT_FALSE(IsFolder(pc.Host(L"\\Drivers")));
        }
        // The staging folders never stay.
        EXPECT_FALSE(IsFolder(pc.Host(L"\\Drivers.export")));
        EXPECT_FALSE(IsFolder(pc.Host(L"\\WiFi.export")));
    }
}

// Keys in clear only with the box ticked: the recorded arguments and the saved profiles.
TEST(SystemExport, ExportsWifiKeysOnlyWhenAskedTo) {
    for (const bool keys : {false, true}) {
        SCOPED_TRACE(keys);
        ExportPc pc(Pc("10.0.19045"));
        ASSERT_TRUE(pc.machine);
        const ExportResult result = pc.Run(false, true, keys);
        const std::vector<ToolCall> calls = pc.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(keys ? L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\" key=clear"
                       : L"wlan export profile folder=\"K:\\TarvikWork\\UserBackup\\WiFi.export\"",
                  calls[0].arguments);
        ASSERT_TRUE(result.Saved(ExportPart::kWifi));
        const std::string home = ReadBytes(pc.Host(L"\\WiFi\\Wi-Fi-HomeNet.xml"));
        EXPECT_TRUE(Contains(home, "<name>HomeNet</name>"));
        EXPECT_EQ(keys, Contains(home, "s3cret-passphrase"));
        EXPECT_EQ(!keys, Contains(home, "<protected>true</protected>"));
        // The how-to says what the profiles hold.
        const std::string notes = ReadBytes(pc.Host(L"\\恢复说明.txt"));
        EXPECT_EQ(keys, Contains(notes, "明文无线密码"));
    }
}

// Only the drivers that came from outside Windows are exported; the manifest lists exactly the files of
// the part's folder, with their sizes and digests.
TEST(SystemExport, TheManifestCoversTheExportedFiles) {
    ExportPc pc(Pc("10.0.19045"));
    ASSERT_TRUE(pc.machine);
    const ExportResult result = pc.Run(true, true);
    const std::set<std::wstring> expectedDrivers = {L"\\oem3.inf_1\\oem3.inf", L"\\oem3.inf_1\\netdrv.sys",
                                                    L"\\oem7.inf_2\\oem7.inf", L"\\oem7.inf_2\\netdrv.sys"};
    const std::set<std::wstring> expectedWifi = {L"\\Wi-Fi-HomeNet.xml", L"\\Wi-Fi-Cafe & Co.xml"};
    struct Part {
        ExportPart part;
        const wchar_t* folder;
        const std::set<std::wstring>* files;
    };
    for (const Part& part : {Part{ExportPart::kDrivers, L"\\Drivers", &expectedDrivers},
                             Part{ExportPart::kWifi, L"\\WiFi", &expectedWifi}}) {
        SCOPED_TRACE(WideToUtf8(part.folder));
        const ExportPartResult* saved = result.Part(part.part);
        ASSERT_TRUE(saved);
        EXPECT_EQ(ExportOutcome::kSaved, saved->outcome);
        EXPECT_TRUE(saved->problems.empty());
        EXPECT_EQ(part.files->size(), saved->savedFiles);
        EXPECT_EQ(*part.files, FilesBelow(pc.Host(part.folder)));
        std::vector<ManifestEntry> entries;
        ASSERT_TRUE(ReadBackupManifest(pc.Host(std::wstring(part.folder) + L".manifest.txt"), entries));
        std::set<std::wstring> listed;
        for (const ManifestEntry& entry : entries) {
            listed.insert(entry.relativePath);
            const std::wstring copy = pc.Host(part.folder + entry.relativePath);
            EXPECT_EQ(FileSize(copy), entry.size) << WideToUtf8(entry.relativePath);
            EXPECT_EQ(FileMd5Hex(copy), entry.md5) << WideToUtf8(entry.relativePath);
        }
        EXPECT_EQ(*part.files, listed);
    }
}

// A tool that fails: its part is not saved and says why; nothing of it is in the backup; the other part
// goes on. With both failing, no restore script claims anything.
TEST(SystemExport, ATypeOfFailureLeavesThePartUnsavedAndNamed) {
    struct Case {
        const char* failures;
        bool driversSaved;
        bool wifiSaved;
        const wchar_t* driversReason;
        const wchar_t* wifiReason;
    };
    const Case cases[] = {
        {R"([{"program": "pnputil.exe", "exitCode": 5}])", false, true, L"pnputil.exe 返回 5", nullptr},
        {R"([{"program": "netsh.exe", "exitCode": 1}])", true, false, nullptr, L"netsh.exe 返回 1"},
        {R"([{"program": "pnputil.exe", "exitCode": 5}, {"program": "netsh.exe", "exitCode": 1}])", false, false,
         L"pnputil.exe 返回 5", L"netsh.exe 返回 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        ExportPc pc(Pc("10.0.19045", std::string(R"(, "toolFailures": )") + c.failures));
        ASSERT_TRUE(pc.machine);
        // An export of an earlier run must not pass for this one's.
        pc.folder.Write(L"k\\TarvikWork\\UserBackup\\Drivers\\old\\old.inf", "old");
        pc.folder.Write(L"k\\TarvikWork\\UserBackup\\WiFi\\Wi-Fi-Old.xml", "old");
        const ExportResult result = pc.Run(true, true);
        EXPECT_EQ(2u, pc.Calls().size());
        EXPECT_EQ(c.driversSaved, result.Saved(ExportPart::kDrivers));
        EXPECT_EQ(c.wifiSaved, result.Saved(ExportPart::kWifi));
        EXPECT_EQ(c.driversSaved, IsFolder(pc.Host(L"\\Drivers")));
        EXPECT_EQ(c.wifiSaved, IsFolder(pc.Host(L"\\WiFi")));
        const std::pair<ExportPart, const wchar_t*> reasons[] = {{ExportPart::kDrivers, c.driversReason},
                                                                  {ExportPart::kWifi, c.wifiReason}};
        for (const auto& [part, reason] : reasons) {
            if (!reason) continue;
            const ExportPartResult* failed = result.Part(part);
            ASSERT_TRUE(failed);
            EXPECT_EQ(ExportOutcome::kFailed, failed->outcome);
            ASSERT_EQ(1u, failed->problems.size());
            EXPECT_TRUE(Contains(failed->problems[0].reason, reason)) << WideToUtf8(failed->problems[0].reason);
        }
        const bool anything = c.driversSaved || c.wifiSaved;
        EXPECT_EQ(anything, IsFile(pc.Host(L"\\恢复驱动和网络.cmd")));
        EXPECT_EQ(anything, IsFile(pc.Host(L"\\恢复说明.txt")));
    }
}

// A PC without saved networks (or without a wireless service): the network shell is not asked, which
// would only fail, and nothing is reported missing.
TEST(SystemExport, NoSavedNetworkIsNothingToSaveNotAFailure) {
    ExportPc pc(Pc("10.0.19045", "", false));
    ASSERT_TRUE(pc.machine);
    const ExportResult result = pc.Run(false, true);
    EXPECT_TRUE(pc.Calls().empty());
    const ExportPartResult* wifi = result.Part(ExportPart::kWifi);
    ASSERT_TRUE(wifi);
    EXPECT_EQ(ExportOutcome::kNothing, wifi->outcome);
    EXPECT_TRUE(wifi->problems.empty());
    EXPECT_FALSE(IsFile(pc.Host(L"\\恢复驱动和网络.cmd")));
}

TEST(SystemExport, AStopBeforeTheToolRunsNothing) {
    ExportPc pc(Pc("10.0.19045"));
    ASSERT_TRUE(pc.machine);
    pc.view.stop = true;
    const ExportResult result = pc.Run(true, true);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(pc.Calls().empty());
    EXPECT_FALSE(IsFolder(pc.Host(L"\\Drivers.export")));
    EXPECT_FALSE(IsFile(pc.Host(L"\\恢复驱动和网络.cmd")));
}

// The restore script line by line: plain ASCII with CRLF line ends (cmd.exe reads it alike under every
// code page), administrator rights first, the folders beside it walked without naming a file.
TEST(SystemExport, TheRestoreScriptIsThisText) {
    ExportPc pc(Pc("10.0.19045"));
    ASSERT_TRUE(pc.machine);
    const ExportResult result = pc.Run(true, true);
    ASSERT_EQ(kBackup + L"\\恢复驱动和网络.cmd", result.restoreScript);
    const std::string bytes = ReadBytes(pc.Host(L"\\恢复驱动和网络.cmd"));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(bytes[i]), 0x80u) << "byte " << i;
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    const std::vector<std::string> expected = {
        "@echo off",
        "rem Puts back the drivers and Wi-Fi networks saved before Windows was reinstalled.",
        "rem It reads the Drivers and WiFi folders beside it; run it on the new Windows.",
        "setlocal EnableExtensions DisableDelayedExpansion",
        "net session >nul 2>&1",
        "if not errorlevel 1 goto :elevated",
        "echo Administrator rights are needed. Please confirm the prompt that follows.",
        "set \"TARVIK_RESTORE_SCRIPT=%~f0\"",
        "powershell -NoProfile -Command \"Start-Process -FilePath $env:TARVIK_RESTORE_SCRIPT -Verb RunAs\"",
        "if errorlevel 1 echo Could not ask for them: right-click this file and choose \"Run as administrator\".",
        "if errorlevel 1 pause",
        "exit /b",
        ":elevated",
        "if not exist \"%~dp0Drivers\\\" goto :wifi",
        "echo Installing the saved drivers...",
        "pnputil /add-driver \"%~dp0Drivers\\*.inf\" /subdirs /install",
        "echo pnputil ended with code %errorlevel% (0: done, 3010: restart Windows to finish).",
        ":wifi",
        "if not exist \"%~dp0WiFi\\\" goto :end",
        "echo Adding the saved Wi-Fi networks...",
        "for %%F in (\"%~dp0WiFi\\*.xml\") do netsh wlan add profile filename=\"%%~fF\" user=all",
        ":end",
        "echo Finished. If something is missing, read the notes file in this folder.",
        "pause",
    };
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        ASSERT_NE(std::string::npos, end) << "the last line has no line end";
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(expected.size(), lines.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], lines[i]) << "line " << i + 1;
    // Nothing from outside the program reaches it: no network's name, no path of this PC.
    EXPECT_FALSE(Contains(bytes, "HomeNet"));
    EXPECT_FALSE(Contains(bytes, "Cafe"));
    EXPECT_FALSE(Contains(bytes, "TarvikWork"));
    // The how-to is UTF-8 with its byte-order mark (Notepad then opens it as it is).
    EXPECT_EQ(0u, ReadBytes(pc.Host(L"\\恢复说明.txt")).rfind("\xEF\xBB\xBF", 0));
}

TEST(SystemExport, TheSummaryNamesEveryAdaptersDriver) {
    ExportPc pc(Pc("10.0.19045"));
    ASSERT_TRUE(pc.machine);
    const ExportOffer offer = DescribeExportOffer(*pc.machine);
    EXPECT_TRUE(offer.driversOffered);
    EXPECT_EQ(L"网卡驱动：Intel(R) Ethernet Connection I219-V（oem3.inf）；"
              L"Realtek 8821CE Wireless LAN 802.11ac PCI-E NIC（netrtwlane.inf，系统自带）；"
              L"Killer E2600 Gigabit Ethernet Controller（oem7.inf）",
              AdapterSummary(offer.adapters));
    EXPECT_EQ(L"网卡驱动：未发现网卡", AdapterSummary({}));

    ExportPc seven(Pc("6.1.7601"));
    ASSERT_TRUE(seven.machine);
    EXPECT_FALSE(DescribeExportOffer(*seven.machine).driversOffered);
}

// The hand-off names the drivers' folder (without its drive: the installer environment's letters differ)
// only when the drivers are saved; the other keys stay as they are.
TEST(SystemExport, TheHandoffNamesTheDriversFolder) {
    CTarvikApp app;
    app.handoffTag = L"tag";
    COnlinefileinfo os;
    os.fileName = L"win10.esd";
    const std::vector<HandoffValue> plain = ReinstallHandoffValues(os);
    const std::vector<HandoffValue> withDrivers = ReinstallHandoffValues(os, L"K:\\TarvikWork\\UserBackup\\Drivers");
    ASSERT_EQ(plain.size() + 1, withDrivers.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(std::wstring(RevealLiteralW(plain[i].first)), std::wstring(RevealLiteralW(withDrivers[i].first)));
        EXPECT_EQ(plain[i].second, withDrivers[i].second);
    }
    EXPECT_EQ(L"Drivers", std::wstring(RevealLiteralW(withDrivers.back().first)));
    EXPECT_EQ(L"\\TarvikWork\\UserBackup\\Drivers", withDrivers.back().second);
    for (const HandoffValue& value : plain) EXPECT_NE(L"Drivers", std::wstring(RevealLiteralW(value.first)));
}

}  // namespace
