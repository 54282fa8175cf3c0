// The boot-configuration command builder: arguments survive the system's own command-line splitting
// (paths and titles with blanks, Chinese, quotes, trailing backslashes), and a store file made from
// nothing (as the USB maker does) gets a working boot manager and ramdisk entry through the recorder
// tool, which answers like the real one.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "machine/BootToolRecorder.h"
#include "reinstall/BootStoreCommands.h"
#include "tests/inspect/MachineFixture.h"

namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The arguments as the system splits a command line (after a program name).
std::vector<std::wstring> SystemSplit(const std::wstring& arguments) {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW((L"bcdedit.exe " + arguments).c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; list && i < count; ++i) out.push_back(list[i]);
    LocalFree(list);
    return out;
}

TEST(BootStoreCommands, EveryArgumentComesBackWholeFromTheSystemsSplitting) {
    struct Case {
        const wchar_t* store;
        const wchar_t* title;
        const wchar_t* expectedTitle;
    } cases[] = {
        {L"F:\\Boot\\BCD", L"Tarvik", L"Tarvik"},
        {L"F:\\我的 启动\\BCD", L"Tarvik 安装环境", L"Tarvik 安装环境"},
        {L"F:\\folder with blank\\", L"", L""},
        {L"F:\\a\\BCD", L"say \"hi\" now", L"say hi now"},  // a quote cannot end its argument
    };
    for (const Case& c : cases) {
        const BootStoreCommands store(c.store);
        const std::wstring line = store.CreateLoader(L"{11111111-2222-3333-4444-555555555555}", c.title);
        const std::vector<std::wstring> args = SystemSplit(line);
        ASSERT_EQ(args.size(), 8u) << Utf8(line);
        EXPECT_EQ(args[0], L"/store");
        EXPECT_EQ(args[1], c.store) << Utf8(line);
        EXPECT_EQ(args[2], L"/create");
        EXPECT_EQ(args[4], L"/d");
        EXPECT_EQ(args[5], c.expectedTitle) << Utf8(line);
        // The recorder tool splits as the run time does.
        EXPECT_EQ(SplitArguments(line), args) << Utf8(line);
    }
    EXPECT_EQ(SystemSplit(BootStoreCommands().Timeout(-5)).back(), L"0");
    EXPECT_TRUE(BootStoreCommands().IsSystemStore());
}

TEST(BootStoreCommands, IdentifiersAreFreshAndInBraces) {
    const std::wstring first = NewBootIdentifier(), second = NewBootIdentifier();
    ASSERT_EQ(first.size(), 38u);
    EXPECT_EQ(first.front(), L'{');
    EXPECT_EQ(first.back(), L'}');
    EXPECT_NE(first, second);
}

// A store file made from nothing, as for a USB stick: the boot manager, one ramdisk entry on the
// device the manager starts from, in the menu.
TEST(BootStoreCommands, AStoreFileMadeFromNothingBootsARamdiskFromTheStartDevice) {
    TempFolder folder;
    auto machine = LoadDescription(folder, R"({"volumes": []})");
    ASSERT_TRUE(machine);
    const std::wstring file = folder / L"U 盘\\BCD";
    CreateDirectoryW((folder / L"U 盘").c_str(), nullptr);
    const BootStoreCommands store(file);
    auto run = [&](const std::wstring& arguments) {
        return machine->RunTool(L"C:\\windows\\system32\\bcdedit.exe", arguments, ToolOutput::Capture, false);
    };

    ASSERT_EQ(run(store.CreateStore()).exitCode, 0);
    EXPECT_EQ(run(store.CreateStore()).exitCode, 1);  // the file exists: as the real tool, refused
    std::vector<std::wstring> series = store.BootManager(L"Windows Boot Manager", 5);
    const std::wstring entry = NewBootIdentifier(), options = NewBootIdentifier();
    const RamdiskImage image{L"", L"\\pe\\boot.wim", L"\\pe\\boot.sdi"};
    for (const std::wstring& command :
         store.RamdiskEntry(entry, options, L"Tarvik PE", L"Tarvik PE Ramdisk", image, BootFirmware::Uefi, EntryPlacement::Menu))
        series.push_back(command);
    series.push_back(store.Default(entry));
    for (const std::wstring& command : series) EXPECT_EQ(run(command).exitCode, 0) << Utf8(command);

    const ToolRun listing = run(store.Enum(L"all"));
    ASSERT_EQ(listing.exitCode, 0);
    EXPECT_TRUE(Contains(listing.output, L"Windows Boot Manager")) << Utf8(listing.output);
    EXPECT_TRUE(Contains(listing.output, L"ramdisk=[boot]\\pe\\boot.wim," + options)) << Utf8(listing.output);
    EXPECT_TRUE(Contains(listing.output, L"displayorder") && Contains(listing.output, entry)) << Utf8(listing.output);
    EXPECT_TRUE(Contains(listing.output, L"winload.efi")) << Utf8(listing.output);

    // An entry that is not there is an error with the tool's exit code, not an empty answer.
    EXPECT_EQ(run(store.Enum(L"{00000000-0000-0000-0000-000000000000}")).exitCode, 1);
}

}  // namespace
