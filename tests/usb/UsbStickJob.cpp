// The USB maker's job end to end on a simulated machine whose stick is a raw disk image: the page's
// "开始制作" on the chosen stick, the tools package unpacked as the program unpacks it (the two disk
// tools replaced by their sandbox builds, which write the image), the boot files taken from the
// installer-environment image the script gives (else from the Windows folder it names). The job decides every tool argument and every file. Run by
// tests/usbprep/stick_end_to_end.sh, which names the machine and checks the image afterwards; skipped
// without it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../catalog/DownloadQueueFixture.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "machine/SimulatedMachine.h"
#include "texts/resources_texts.h"
#include "texts/usbmaker_texts.h"
#include "texts/usbprep_texts.h"
#include "usb/CUsbMaker.h"

using namespace download_test;

namespace {

constexpr DWORD kJobDeadlineMs = 10 * 60 * 1000;  // a guard against a hung job, not a measurement

struct Box {
    std::wstring text;
    UINT type;
};

class UsbStickJob : public ::testing::Test, public DownloadFixture {
protected:
    void SetUp() override {
        description = Environment(L"TARVIK_STICK_MACHINE");
        windowsFolder = Environment(L"TARVIK_STICK_WINDOWS");
        sandboxTools = Environment(L"TARVIK_STICK_TOOLS");
        if (description.empty() || windowsFolder.empty() || sandboxTools.empty())
            GTEST_SKIP() << "run by tests/usbprep/stick_end_to_end.sh";
        std::wstring error;
        machine = SimulatedMachine::Load(description, L"", Environment(L"TARVIK_SANDBOX_RECORD"), error);
        ASSERT_TRUE(machine) << WideToUtf8(error);
        app.machine = machine.get();
        // The tools package as the program unpacks it (with the skin and the built-in configuration);
        // the disk tools of the sandbox take the place of the Windows ones (they write the stick's
        // image file instead of a disk).
        app.PrepareEnvironment();
        ASSERT_TRUE(app.WaitForToolsReady(120000));
        app.programPath = L"C:\\Program Files\\Tarvik\\tarvik.exe";
        app.windowsDir = windowsFolder;
        app.workDir = work;
        app.catalogueLoaded = 0;
        // The data partition's label, as a build's configuration names it.
        app.usbLabelNormal = app.usbLabelShort = L"TARVIKUSB";
        app.messageBoxHook = [this](const std::wstring& text, UINT type, bool) {
            std::lock_guard guard(boxLock);
            boxes.push_back({text, type});
            std::printf("box: %s\n", WideToUtf8(text).c_str());
            return IDYES;
        };
        for (const char* tool : {lit::PartToolPartitionName, lit::PartToolBootRecordName}) {
            std::wstring name = RevealLiteralW(tool);
            const std::wstring sandbox = sandboxTools + L"\\" + name.substr(0, name.size() - 4) + L"-sandbox.exe";
            ASSERT_TRUE(CopyFileW(sandbox.c_str(), (app.toolsDir + L"\\" + name).c_str(), FALSE)) << WideToUtf8(sandbox);
        }
    }
    void TearDown() override {
        if (page) page->JoinWorkers();
        page.reset();
        if (main) DestroyWindow(main);
        app.machine = nullptr;
        if (!app.toolsDir.empty()) DeleteTree(app.toolsDir);
    }

    void OpenPage() {
        WNDCLASSW type{};
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"UsbStickJobMain";
        RegisterClassW(&type);
        main = CreateWindowExW(0, type.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 920, 460, nullptr, nullptr,
                               type.hInstance, nullptr);
        ASSERT_NE(nullptr, main);
        page = std::make_unique<CUsbMaker>();
        ASSERT_TRUE(page->CreateModeless(main));
        MoveWindow(page->Handle(), 0, 0, 920, 460, TRUE);
        ShowWindow(page->Handle(), SW_SHOW);
        page->RefreshUsbDisks();
    }
    std::vector<Box> Boxes() {
        std::lock_guard guard(boxLock);
        return boxes;
    }

    std::wstring description, windowsFolder, sandboxTools;
    std::unique_ptr<SimulatedMachine> machine;
    std::unique_ptr<CUsbMaker> page;
    HWND main = nullptr;
    std::mutex boxLock;
    std::vector<Box> boxes;
};

TEST_F(UsbStickJob, MakeTurnsTheChosenStickIntoABootDrive) {
    // The installer environment image, already in the work folder (element 2, the USB maker's).
    COnlinefileinfo pe;
    pe.id = L"pe";
    pe.title = L"PE";
    pe.fileName = L"pe.wim";
    pe.localState = kLocalVerified;
    // The script's image when it gives one (the boot files come out of it), else bytes of a pattern.
    const std::wstring image = Environment(L"TARVIK_STICK_PE_IMAGE");
    if (image.empty()) {
        std::ofstream(std::filesystem::path(work + L"\\pe.wim"), std::ios::binary) << Pattern(3 << 20);
    } else {
        ASSERT_TRUE(CopyFileW(image.c_str(), (work + L"\\pe.wim").c_str(), FALSE)) << WideToUtf8(image);
    }
    app.peEntries.assign(2, COnlinefileinfo{});
    app.peEntries.push_back(pe);
    app.usbPeIndex = 2;

    OpenPage();
    ASSERT_EQ(1, page->DiskList().RowCount()) << "the machine's one stick is listed";
    gui_test::Click(GetDlgItem(page->Handle(), CUsbMaker::kMakeId));
    ASSERT_TRUE(gui_test::WaitFor([&] { return page->usbJobRunning == 1; }, 10000));
    ASSERT_TRUE(gui_test::WaitFor(
        [&] { return page->ViewState() == 1 && page->makerThreadActive == 0 && page->usbJobRunning == 0; },
        kJobDeadlineMs));
    gui_test::LetPostedMessagesRun(page->Handle());

    bool done = false;
    for (const Box& box : Boxes()) {
        EXPECT_NE(static_cast<UINT>(MB_ICONERROR), box.type & MB_ICONMASK) << WideToUtf8(box.text);
        done = done || box.text == RevealLiteralW(lit::UmMakeDone);
    }
    EXPECT_TRUE(done) << "the job did not say the stick was made";
}

}  // namespace
