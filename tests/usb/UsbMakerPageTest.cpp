// The USB maker page in a window of its own on simulated machines (the demo machine usb-pc with its
// 16 GB stick at E:), its job's files fetched through the real engine from the local test server. The
// disk step and the tools are stand-ins of the page's seams: they record what they are asked and
// answer from the test's script; the machine can lose its stick while the job runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../catalog/DownloadQueueFixture.h"
#include "foundation/ProtectedLiteral.h"
#include "../inspect/MachineFixture.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "tests/ui/ListTitleInk.h"
#include "texts/usbmaker_texts.h"
#include "ui/CMYStatic.h"
#include "usb/CUsbMaker.h"
#include "usb/Chotkey.h"

using namespace download_test;

namespace {

constexpr DWORD kJobDeadlineMs = 60000;  // a guard against a hung test, not a measurement

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// A machine whose disks can be swapped while the page runs, as a stick goes in and out.
class PluggableMachine : public Machine {
public:
    std::atomic<Machine*> current{nullptr};
    bool RestartComputer() override { return false; }
    std::unique_ptr<DiskInterfaceList> OpenDiskInterfaces() override { return current.load()->OpenDiskInterfaces(); }
    std::unique_ptr<MachineDevice> OpenDevice(const std::wstring& path, DWORD access, DWORD share) override {
        return current.load()->OpenDevice(path, access, share);
    }
    DWORD LogicalDriveStrings(DWORD length, wchar_t* buffer) override {
        return current.load()->LogicalDriveStrings(length, buffer);
    }
    UINT DriveType(const std::wstring& root) override { return current.load()->DriveType(root); }
    bool VolumeInformation(const std::wstring& root, wchar_t* label, DWORD labelSize, wchar_t* fileSystem,
                           DWORD fileSystemSize) override {
        return current.load()->VolumeInformation(root, label, labelSize, fileSystem, fileSystemSize);
    }
    // The power and taskbar calls of the page's long job, kept in order.
    EXECUTION_STATE SetExecutionState(EXECUTION_STATE state) override {
        std::lock_guard guard(lock_);
        executionStates_.push_back(state);
        return ES_CONTINUOUS;
    }
    void ShowTaskbarProgress(HWND, TaskbarState state, ULONGLONG, ULONGLONG) override {
        std::lock_guard guard(lock_);
        taskbarStates_.push_back(state);
    }
    std::vector<EXECUTION_STATE> ExecutionStates() {
        std::lock_guard guard(lock_);
        return executionStates_;
    }
    std::vector<TaskbarState> TaskbarStates() {
        std::lock_guard guard(lock_);
        return taskbarStates_;
    }

private:
    std::mutex lock_;
    std::vector<EXECUTION_STATE> executionStates_;
    std::vector<TaskbarState> taskbarStates_;
};

// The page with its outside world replaced: the disk step and every tool run are the test's.
class TestUsbMaker : public CUsbMaker {
public:
    // The disk step; by default the stick is made and its data partition is E:.
    std::function<bool(UsbPreparationHost& host, std::wstring& target)> prepare;
    std::deque<int> exitCodes;  // exit codes of the tool runs in order (0 once they run out)
    std::function<void(std::size_t run)> onRun;  // called before each tool run answers (from 1)
    std::wstring fileSystem = L"FAT32";

    std::vector<std::wstring> Runs() {
        std::lock_guard guard(lock_);
        return runs_;
    }

protected:
    bool PrepareDisk(const UsbPreparationInput&, UsbPreparationHost& host, std::wstring& target) override {
        if (prepare) return prepare(host, target);
        target = L"E:";
        return true;
    }
    int RunProgram(const std::wstring& program, const std::wstring& arguments) override {
        std::lock_guard guard(lock_);
        runs_.push_back(std::filesystem::path(program).filename().wstring() + L" " + arguments);
        if (onRun) onRun(runs_.size());
        if (exitCodes.empty()) return 0;
        const int code = exitCodes.front();
        exitCodes.pop_front();
        return code;
    }
    std::wstring VolumeFileSystem(const std::wstring&) override { return fileSystem; }

private:
    std::mutex lock_;
    std::vector<std::wstring> runs_;
};

// The demo stick's identity as the tools get it, worked out by hand: its MBR signature, its size, and
// FNV-1a of "Kingston\x1FDataTraveler 3.0\x1F" (no serial number).
const wchar_t* kDemoStickId = L" /id:M00C3B2A1-3A3B00000-BBAECD408661B536";

struct Box {
    std::wstring text;
    UINT type;
};

// Only a SATA system disk.
const char* kNoStick = R"({ "disks": [ { "number": 0, "busType": 11, "product": "SATA SSD", "sizeBytes": 256060514304,
    "partitions": [ { "start": 1048576, "length": 255000000000 } ] } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1 } ] })";
// The system disk and a USB hard disk that does not call itself removable.
const char* kUsbHardDisk = R"({ "disks": [ { "number": 0, "busType": 11, "product": "SATA SSD", "sizeBytes": 256060514304,
    "partitions": [ { "start": 1048576, "length": 255000000000 } ] },
  { "number": 1, "busType": 7, "vendor": "WD", "product": "Elements", "sizeBytes": 1000204886016,
    "partitions": [ { "start": 1048576, "length": 1000000000000 } ] } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1 }, { "letter": "P:", "disk": 1, "partition": 1 } ] })";

class UsbMakerPageTest : public ::testing::Test, public DownloadFixture {
protected:
    void SetUp() override {
        app.LoadSkinArchive();
        app.messageBoxHook = [this](const std::wstring& text, UINT type, bool) {
            std::lock_guard guard(boxLock);
            boxes.push_back({text, type});
            return boxAnswer;
        };
        app.programPath = L"C:\\Program Files\\Tarvik\\tarvik.exe";
        app.catalogueLoaded = 0;
        app.machine = &machine;
        // The demo machine: its volumes' folders become drive letters of this prefix.
        const std::wstring source = Environment(L"TARVIK_SOURCE_DIR");
        ASSERT_FALSE(source.empty());
        std::wstring error;
        demo = SimulatedMachine::Load(source + L"\\demo\\machines\\usb-pc.json", folder.Path(), L"", error);
        ASSERT_TRUE(demo) << WideToUtf8(error);
        machine.current = demo.get();
    }
    void TearDown() override {
        if (page) page->JoinWorkers();
        page.reset();
        if (main) DestroyWindow(main);
        app.machine = nullptr;
    }

    // Creates the page in a main-window stand-in; the disks are listed as WM_USB_WATCH_ON does.
    void OpenPage() {
        WNDCLASSW type{};
        type.lpfnWndProc = DefWindowProcW;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.lpszClassName = L"UsbMakerPageTestMain";
        RegisterClassW(&type);
        main = CreateWindowExW(0, type.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 920, 460, nullptr, nullptr,
                               type.hInstance, nullptr);
        ASSERT_NE(nullptr, main);
        page = std::make_unique<TestUsbMaker>();
        ASSERT_TRUE(page->CreateModeless(main));
        MoveWindow(page->Handle(), 0, 0, 920, 460, TRUE);
        ShowWindow(page->Handle(), SW_SHOW);
        page->RefreshUsbOsList();
        page->RefreshUsbDisks();
    }
    std::unique_ptr<SimulatedMachine> Load(const char* json) {
        std::wstring error;
        auto loaded = LoadDescription(folder, json, &error);
        EXPECT_TRUE(loaded) << WideToUtf8(error);
        return loaded;
    }

    HWND Control(int id) const { return GetDlgItem(page->Handle(), id); }
    void Click(int id) { gui_test::Click(Control(id)); }
    std::vector<Box> Boxes() {
        std::lock_guard guard(boxLock);
        return boxes;
    }
    bool SawBox(const std::wstring& text) {
        for (const Box& box : Boxes()) {
            if (box.text == text) return true;
        }
        return false;
    }
    // Waits until the page is back in the disk view with no worker of the job left.
    void WaitForDiskView() {
        EXPECT_TRUE(gui_test::WaitFor(
            [&] { return page->ViewState() == 1 && page->makerThreadActive == 0 && page->usbJobRunning == 0; },
            kJobDeadlineMs));
        gui_test::LetPostedMessagesRun(page->Handle());
    }
    // A PE entry table whose element 2 (the USB maker's) is `pe`.
    void UsePe(const COnlinefileinfo& pe) {
        app.peEntries.assign(2, COnlinefileinfo{});
        app.peEntries.push_back(pe);
        app.usbPeIndex = 2;
    }
    // An entry already present and verified in the work folder.
    COnlinefileinfo Present(const std::wstring& id, const std::string& bytes) {
        COnlinefileinfo entry;
        entry.id = id;
        entry.title = L"标题 " + id;
        entry.fileName = id + L".bin";
        entry.localState = kLocalVerified;
        std::ofstream(std::filesystem::path(work + L"\\" + entry.fileName), std::ios::binary) << bytes;
        return entry;
    }
    // One image offered to the stick, the image view reachable.
    void OfferImage(const COnlinefileinfo& image) {
        app.osEntries = {image};
        app.osEntries[0].usbCapable = 1;
        app.osEntries[0].kindMask = kKindMaskAlways;
        app.osEntryCount = 1;
        app.catalogueLoaded = 1;
        app.workDirPlacement = 1;
    }

    PluggableMachine machine;
    std::unique_ptr<SimulatedMachine> demo;
    std::unique_ptr<TestUsbMaker> page;
    HWND main = nullptr;
    std::mutex boxLock;
    std::vector<Box> boxes;
    int boxAnswer = IDYES;
};

TEST_F(UsbMakerPageTest, WithoutAStickThePictureShowsAndTheButtonsStayOff) {
    const auto empty = Load(kNoStick);
    ASSERT_TRUE(empty);
    machine.current = empty.get();
    OpenPage();
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kNoDiskId)));
    EXPECT_FALSE(gui_test::IsVisible(Control(CUsbMaker::kDiskListId)));
    for (const int id : {CUsbMaker::kMakeId, CUsbMaker::kDiskToolId, CUsbMaker::kVolumeToolId})
        EXPECT_FALSE(gui_test::IsEnabled(Control(id))) << id;
    EXPECT_TRUE(gui_test::IsEnabled(Control(CUsbMaker::kHotkeyId)));
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"usb-maker-no-stick").empty());

    // The stick comes: the list follows the device change.
    machine.current = demo.get();
    page->RefreshUsbDisks();
    EXPECT_FALSE(gui_test::IsVisible(Control(CUsbMaker::kNoDiskId)));
    EXPECT_EQ(1, page->DiskList().RowCount());
    EXPECT_TRUE(gui_test::IsEnabled(Control(CUsbMaker::kMakeId)));
}

TEST_F(UsbMakerPageTest, TheFixedDiskSwitchAddsAndRemovesUsbHardDisks) {
    const auto hdd = Load(kUsbHardDisk);
    ASSERT_TRUE(hdd);
    machine.current = hdd.get();
    OpenPage();
    EXPECT_EQ(0, page->DiskList().RowCount());
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kNoDiskId)));
    Click(CUsbMaker::kFixedDisksId);
    EXPECT_TRUE(page->ShowsFixedDisks());
    ASSERT_EQ(1, page->DiskList().RowCount());
    EXPECT_NE(std::wstring::npos, page->DiskList().RowCaption(page->DiskList().RowText(0)).find(L"Elements"));
    EXPECT_TRUE(gui_test::IsEnabled(Control(CUsbMaker::kMakeId)));
    Click(CUsbMaker::kFixedDisksId);
    EXPECT_FALSE(page->ShowsFixedDisks());
    EXPECT_EQ(0, page->DiskList().RowCount());
    EXPECT_FALSE(gui_test::IsEnabled(Control(CUsbMaker::kMakeId)));
}

TEST_F(UsbMakerPageTest, TheStickHoldingTheProgramOrTheWorkFolderIsNeverMade) {
    OpenPage();
    ASSERT_EQ(1, page->DiskList().RowCount());
    const struct {
        const wchar_t* program;
        const wchar_t* work;
        const char* warning;
    } cases[] = {{L"E:\\tarvik.exe", nullptr, lit::UmRefuseProgramDrive},
                 {L"C:\\tarvik.exe", L"e:\\TarvikDown", lit::UmRefuseWorkDrive}};
    const std::wstring workDir = app.workDir;
    for (const auto& c : cases) {
        app.programPath = c.program;
        app.workDir = c.work ? c.work : workDir;
        Click(CUsbMaker::kMakeId);
        const std::vector<Box> shown = Boxes();
        ASSERT_EQ(2u, shown.size());
        // The confirmation names the stick, its size, and that everything on it goes.
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), shown[0].type);
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"E:"));
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"Kingston DataTraveler 3.0"));
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"16 GB"));
        EXPECT_EQ(Text(c.warning), shown[1].text);
        EXPECT_EQ(1, page->ViewState());
        EXPECT_EQ(0, page->usbJobRunning);
        std::lock_guard guard(boxLock);
        boxes.clear();
    }
    app.workDir = workDir;
    // Any answer but Yes changes nothing.
    boxAnswer = IDNO;
    app.programPath = L"C:\\tarvik.exe";
    Click(CUsbMaker::kMakeId);
    EXPECT_EQ(1u, Boxes().size());
    EXPECT_EQ(1, page->ViewState());
    EXPECT_TRUE(page->Runs().empty());
}

TEST_F(UsbMakerPageTest, TheImageLinkWithoutAChoiceAsksAndTheImageViewStays) {
    OfferImage(Present(L"win10", "image"));
    OpenPage();
    Click(CUsbMaker::kMakeId);
    ASSERT_EQ(2, page->ViewState());
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kOsListId)));
    EXPECT_NE(std::wstring::npos, gui_test::GetText(Control(CUsbMaker::kTargetId)).find(L"E:"));
    gui_test::Picture picture;
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"usb-maker-image-view", &picture).empty());
    // The page's image list says the offered image's title and draws it.
    CMyUsbOsListbox& images = page->OsList();
    ASSERT_EQ(1u, images.ShownCount());
    EXPECT_EQ(L"标题 win10", CMyUsbOsListbox::TitleOf(images.ShownItem(0)));
    list_ink::CheckTitleDrawn(picture, images.Handle(), list_ink::UsbImageTitleBand(images.RowRect(0)), 0);
    Click(CUsbMaker::kWithOsId);
    ASSERT_EQ(2u, Boxes().size());
    EXPECT_EQ(Text(lit::UmAskPickImage), Boxes()[1].text);
    EXPECT_EQ(2, page->ViewState());
    EXPECT_EQ(0, page->usbJobRunning);
    // A link message as a skinned link sends it does the same.
    SendMessageW(page->Handle(), WM_LINK_CLICKED, CUsbMaker::kWithOsId, 0);
    EXPECT_EQ(3u, Boxes().size());
    EXPECT_EQ(2, page->ViewState());
}

TEST_F(UsbMakerPageTest, TheImageViewsBackLeadsToTheDiskListWithoutAJob) {
    OfferImage(Present(L"win10", "image"));
    OpenPage();
    EXPECT_FALSE(gui_test::IsVisible(Control(CUsbMaker::kImageBackId)));
    Click(CUsbMaker::kMakeId);
    ASSERT_EQ(2, page->ViewState());
    const std::size_t boxes = Boxes().size();
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kImageBackId)));
    EXPECT_EQ(std::vector<std::wstring>{}, gui_test::ControlsOutsideTheirParents(page->Handle()));
    Click(CUsbMaker::kImageBackId);
    EXPECT_EQ(1, page->ViewState());
    EXPECT_EQ(0, page->usbJobRunning);
    EXPECT_EQ(boxes, Boxes().size()) << "nothing to ask: nothing was started";
    EXPECT_FALSE(gui_test::IsVisible(Control(CUsbMaker::kImageBackId)));
    EXPECT_FALSE(gui_test::IsVisible(Control(CUsbMaker::kOsListId)));
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kDiskListId)));
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kMakeId)));
    // The way forward is the same as before.
    Click(CUsbMaker::kMakeId);
    EXPECT_EQ(2, page->ViewState());
}

TEST_F(UsbMakerPageTest, AJobWithoutOsImageNeverWaitsForTheImage) {
    UsePe(Present(L"pe", "pe image"));
    // The image view is offered, but the user makes the stick only.
    OfferImage(Present(L"win10", "image"));
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> inStep{false};
    OpenPage();
    page->prepare = [&](UsbPreparationHost& host, std::wstring& target) {
        inStep = true;
        host.Status(L"分区中");
        WaitForSingleObject(release, kJobDeadlineMs);
        target = L"E:";
        return true;
    };
    Click(CUsbMaker::kMakeId);
    ASSERT_EQ(2, page->ViewState());
    Click(CUsbMaker::kOnlyBootId);
    EXPECT_EQ(3, page->ViewState());
    EXPECT_EQ(1, page->usbJobRunning);
    ASSERT_TRUE(gui_test::WaitFor([&] { return inStep.load(); }, kJobDeadlineMs));
    gui_test::WaitFor([&] { return gui_test::GetText(Control(CUsbMaker::kStatus1Id)) == L"分区中"; });
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"usb-maker-progress-view").empty());
    SetEvent(release);
    WaitForDiskView();
    CloseHandle(release);
    EXPECT_EQ(1, page->makerStarts);
    EXPECT_EQ(0, page->imageWaits);
    EXPECT_TRUE(SawBox(Text(lit::UmMakeDone)));
    EXPECT_FALSE(std::filesystem::exists(folder / L"usb-pc\\e\\" + Text(lit::UmImageSubPath).substr(1)));
}

// The computer stays awake from the job's start to its end, asked once and let go once, whatever
// the job's end; the taskbar button shows the job working, then nothing, or the error for a stick
// that was not made.
TEST_F(UsbMakerPageTest, AStickJobKeepsTheComputerAwakeOnceAndAFailedOneShowsTheErrorOnTheTaskbar) {
    UsePe(Present(L"pe", "pe image"));
    const struct {
        bool made;
        const char* box;
        TaskbarState last;
    } cases[] = {{true, lit::UmMakeDone, TaskbarState::None}, {false, lit::UmMakeFailed, TaskbarState::Error}};
    OpenPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.made ? "made" : "not made");
        const std::size_t statesBefore = machine.ExecutionStates().size();
        const std::size_t taskbarBefore = machine.TaskbarStates().size();
        page->prepare = [&](UsbPreparationHost&, std::wstring& target) {
            target = L"E:";
            return c.made;
        };
        Click(CUsbMaker::kMakeId);
        WaitForDiskView();
        EXPECT_TRUE(SawBox(Text(c.box)));
        const std::vector<EXECUTION_STATE> all = machine.ExecutionStates();
        const std::vector<EXECUTION_STATE> states(all.begin() + static_cast<std::ptrdiff_t>(statesBefore), all.end());
        EXPECT_EQ((std::vector<EXECUTION_STATE>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS}), states);
        const std::vector<TaskbarState> shown = machine.TaskbarStates();
        ASSERT_GT(shown.size(), taskbarBefore + 1);
        EXPECT_EQ(TaskbarState::Indeterminate, shown[taskbarBefore]);
        EXPECT_EQ(c.last, shown.back());
        EXPECT_EQ(0, app.awakeJobs.load());
    }
}

TEST_F(UsbMakerPageTest, TheChosenImageIsCopiedOntoTheDataPartition) {
    UsePe(Present(L"pe", "pe image"));
    const std::string bytes = Pattern(3 * 1024 * 1024);
    OfferImage(Present(L"win10", bytes));
    OpenPage();
    Click(CUsbMaker::kMakeId);
    ASSERT_EQ(2, page->ViewState());
    page->OsList().SetSelection(0);
    Click(CUsbMaker::kWithOsId);
    WaitForDiskView();
    EXPECT_EQ(1, page->imageWaits);  // present at once: signalled before the maker waited
    EXPECT_TRUE(SawBox(Text(lit::UmMakeDone)));
    const std::wstring copied = folder / (L"usb-pc\\e" + Text(lit::UmImageSubPath) + L"win10.bin");
    std::ifstream in(std::filesystem::path(copied), std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(read == bytes) << WideToUtf8(copied);
}

// Closing the page or stopping the job ends the installer image's copy (the copy asks before each of
// its pieces, tests/foundation/UtilsTest.cpp); nothing of the copy stays on the stick.
TEST_F(UsbMakerPageTest, StoppingTheJobEndsTheInstallerImageCopyAndLeavesNoPartialFile) {
    UsePe(Present(L"pe", Pattern(8 << 20)));
    const std::wstring destination = L"E:\\boot\\stopped-pe.wim";
    DeleteFileW(destination.c_str());
    std::atomic<int> copied{-1};
    OpenPage();
    page->prepare = [&](UsbPreparationHost& host, std::wstring&) {
        page->StopUsbJob();  // as the page closing does, while the job works
        copied = host.CopyEntry(2, destination) ? 1 : 0;
        return false;
    };
    Click(CUsbMaker::kMakeId);
    WaitForDiskView();
    EXPECT_EQ(0, copied.load()) << "the copy went on after the job was stopped";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(destination.c_str())) << "a copy stayed on the stick";
}

TEST_F(UsbMakerPageTest, TheDiskToolIsRunOnceMoreAfterAFailureAndNoMore) {
    const struct {
        std::deque<int> codes;
        std::size_t runs;
        const char* box;
    } cases[] = {
        {{5, 5}, 2, lit::UmDiskToolFailed},    // the delete fails twice: two runs, then the error
        {{5, 0, 0}, 3, lit::UmDiskToolDone},   // the second delete works, the volume is made
        {{0, 0}, 2, lit::UmDiskToolDone},
    };
    OpenPage();
    for (const auto& c : cases) {
        page->exitCodes = c.codes;
        const std::size_t before = page->Runs().size();
        Click(CUsbMaker::kDiskToolId);
        WaitForDiskView();
        const std::vector<std::wstring> runs = page->Runs();
        ASSERT_EQ(before + c.runs, runs.size());
        // Disk 1 of the machine is disk 2 for the partitioning tool; every run names the chosen stick.
        EXPECT_EQ(std::wstring(L"tkpart.exe 2 /del /all /y") + kDemoStickId, runs[before]);
        if (runs.size() > before + 1 && runs[before + 1].find(L"/cre") != std::wstring::npos) {
            EXPECT_EQ(std::wstring(L"tkpart.exe 2 /cre /pri /for /NTFS /align:1MB /q /v:U盘 /y") + kDemoStickId, runs[before + 1]);
        }
        ASSERT_FALSE(Boxes().empty());
        EXPECT_EQ(Text(c.box), Boxes().back().text);
    }
}

// The disk tool and the volume tool ask first, naming the stick, and apply the same refusals as
// making a stick; "No" runs nothing.
TEST_F(UsbMakerPageTest, TheDiskToolsAskFirstAndRefuseWhatMakingRefuses) {
    OpenPage();
    ASSERT_EQ(1, page->DiskList().RowCount());
    for (const int id : {CUsbMaker::kDiskToolId, CUsbMaker::kVolumeToolId}) {
        {
            std::lock_guard guard(boxLock);
            boxes.clear();
        }
        boxAnswer = IDNO;
        Click(id);
        std::vector<Box> shown = Boxes();
        ASSERT_EQ(1u, shown.size()) << id;
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONWARNING), shown[0].type);
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"E:")) << id;
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"DataTraveler 3.0")) << id;
        EXPECT_NE(std::wstring::npos, shown[0].text.find(L"16 GB")) << id;
        EXPECT_NE(std::wstring::npos, shown[0].text.find(id == CUsbMaker::kDiskToolId ? L"全部分区和数据" : L"全部数据"));
        EXPECT_EQ(1, page->ViewState());
        EXPECT_TRUE(page->Runs().empty());

        boxAnswer = IDYES;
        const std::wstring programPath = app.programPath;
        const std::wstring workDir = app.workDir;
        const struct {
            const wchar_t* program;
            const wchar_t* work;
            const char* warning;
        } refusals[] = {{L"E:\\tarvik.exe", nullptr, lit::UmRefuseProgramDrive},
                        {L"C:\\tarvik.exe", L"e:\\TarvikDown", lit::UmRefuseWorkDrive}};
        for (const auto& r : refusals) {
            app.programPath = r.program;
            app.workDir = r.work ? r.work : workDir;
            Click(id);
            shown = Boxes();
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(Text(r.warning), shown.back().text) << id;
            EXPECT_EQ(1, page->ViewState());
            EXPECT_TRUE(page->Runs().empty());
        }
        app.programPath = programPath;
        app.workDir = workDir;
    }
}

// Between the choice and each run (the retry too) the stick may be swapped for another at the same
// place and number: nothing more runs, and the user is told.
TEST_F(UsbMakerPageTest, TheDiskToolNeverWritesAStickOtherThanTheChosenOne) {
    // The same port, the same number, the same model: another stick (another signature).
    std::string other;
    {
        std::ifstream in(std::filesystem::path(Environment(L"TARVIK_SOURCE_DIR") + L"\\demo\\machines\\usb-pc.json"));
        other.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = other.find("0x00C3B2A1");
    ASSERT_NE(std::string::npos, at);
    other.replace(at, 10, "0x00C3B2A2");
    const auto swapped = Load(other.c_str());
    ASSERT_TRUE(swapped);
    const auto empty = Load(kNoStick);
    ASSERT_TRUE(empty);
    OpenPage();
    const struct {
        SimulatedMachine* after;  // the machine after the first run
        std::deque<int> codes;
        std::size_t runs;
    } cases[] = {
        {swapped.get(), {5}, 1},  // the first delete fails, the retry would meet another stick
        {swapped.get(), {0}, 1},  // the delete worked, the create would meet another stick
        {empty.get(), {5}, 1},    // pulled out before the retry
    };
    for (const auto& c : cases) {
        machine.current = demo.get();
        page->RefreshUsbDisks();
        page->exitCodes = c.codes;
        page->onRun = [&](std::size_t) { machine.current = c.after; };
        const std::size_t before = page->Runs().size();
        Click(CUsbMaker::kDiskToolId);
        WaitForDiskView();
        page->onRun = nullptr;
        EXPECT_EQ(before + c.runs, page->Runs().size());
        EXPECT_EQ(Text(lit::UmStickRemoved), Boxes().back().text);
    }
}

TEST_F(UsbMakerPageTest, TheVolumeToolConvertsOnlyWhatTheSystemConverterCan) {
    const struct {
        const wchar_t* fileSystem;
        bool runs;
        const char* box;
    } cases[] = {{L"FAT32", true, lit::UmVolumeDone}, {L"ntfs", false, lit::UmVolumeIsNtfs},
                 {L"exFAT", false, lit::UmVolumeIsExfat}};
    OpenPage();
    for (const auto& c : cases) {
        page->fileSystem = c.fileSystem;
        const std::size_t before = page->Runs().size();
        Click(CUsbMaker::kVolumeToolId);
        WaitForDiskView();
        const std::vector<std::wstring> runs = page->Runs();
        ASSERT_EQ(before + (c.runs ? 1 : 0), runs.size()) << c.fileSystem;
        if (c.runs) {
            EXPECT_EQ(L"convert.exe E: /FS:NTFS /X /NoSecurity", runs.back());
        }
        EXPECT_EQ(Text(c.box), Boxes().back().text);
    }
}

TEST_F(UsbMakerPageTest, AStickPulledOutMidJobStopsTheJobAndNoToolRunsAfterwards) {
    UsePe(Present(L"pe", "pe image"));
    const auto empty = Load(kNoStick);
    ASSERT_TRUE(empty);
    OpenPage();
    std::vector<int> codes;
    page->prepare = [&](UsbPreparationHost& host, std::wstring& target) {
        codes.push_back(host.RunTool(UsbPreparationHost::Tool::Prepare, L"/device=1 /dismount /quiet"));
        machine.current = empty.get();  // pulled out
        codes.push_back(host.RunTool(UsbPreparationHost::Tool::Partition, L"2 /del /all /y"));
        codes.push_back(host.RunTool(UsbPreparationHost::Tool::Partition, L"2 /cre /pri /y"));
        target = L"E:";
        return codes.back() == 0;
    };
    Click(CUsbMaker::kMakeId);
    WaitForDiskView();
    EXPECT_EQ((std::vector<int>{0, -1, -1}), codes);
    ASSERT_EQ(1u, page->Runs().size());
    EXPECT_EQ(std::wstring(L"tkboot.exe /device=1 /dismount /quiet") + kDemoStickId, page->Runs()[0]);
    EXPECT_TRUE(SawBox(Text(lit::UmStickRemoved)));
    EXPECT_FALSE(SawBox(Text(lit::UmMakeFailed)));
    EXPECT_FALSE(SawBox(Text(lit::UmMakeDone)));
    // Back in the disk view, the list shows what is there now.
    EXPECT_EQ(0, page->DiskList().RowCount());
    EXPECT_TRUE(gui_test::IsVisible(Control(CUsbMaker::kNoDiskId)));
}

TEST_F(UsbMakerPageTest, AMissingInstallerImageOnEveryLinkStopsTheJobBeforeTheStickIsTouched) {
    if (server.empty()) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
    UseRealEngine(app);
    COnlinefileinfo pe = MakeEntry(L"pe10", {Missing(), Missing()}, Md5Hex("x"));
    pe.requiredForUsb = 1;
    UsePe(pe);
    OpenPage();
    bool prepared = false;
    page->prepare = [&](UsbPreparationHost&, std::wstring&) { return prepared = true; };
    Click(CUsbMaker::kMakeId);
    WaitForDiskView();
    EXPECT_FALSE(prepared);
    EXPECT_EQ(0, page->makerStarts);
    EXPECT_EQ(0, page->downloadActive);
    EXPECT_TRUE(SawBox(FormatLiteralW(lit::UmRequiredFailed, L"pe10")));
    EXPECT_TRUE(page->Runs().empty());
}

TEST_F(UsbMakerPageTest, AnImageNotRequiredIsSkippedAndTheStickIsStillMade) {
    if (server.empty()) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
    UseRealEngine(app);
    UsePe(Present(L"pe", "pe image"));
    COnlinefileinfo image = MakeEntry(L"win7", {Missing(), Missing()}, Md5Hex("x"));
    image.requiredForUsb = 0;
    OfferImage(image);
    OpenPage();
    Click(CUsbMaker::kMakeId);
    ASSERT_EQ(2, page->ViewState());
    page->OsList().SetSelection(0);
    Click(CUsbMaker::kWithOsId);
    WaitForDiskView();
    EXPECT_EQ(1, page->makerStarts);
    EXPECT_EQ(1, page->imageWaits);
    EXPECT_TRUE(SawBox(Text(lit::UmMakeDone)));
    EXPECT_FALSE(std::filesystem::exists(folder / (L"usb-pc\\e" + Text(lit::UmImageSubPath) + L"win7.bin")));
}

// What the hot-key test does inside the dialog's modal loop (from a timer of the test's thread).
struct HotkeyScript {
    Chotkey* dialog = nullptr;
    int lastTab = 1;
    int seenTab = 0;
    std::vector<std::wstring> shots;
};
HotkeyScript* runningScript = nullptr;

void CALLBACK RunHotkeyScript(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HotkeyScript& s = *runningScript;
    const HWND window = s.dialog->Handle();
    const auto tab = [&](int n) { return GetDlgItem(window, Chotkey::kFirstTabId + n - 1); };
    const auto table = [&](int n) { return GetDlgItem(window, Chotkey::kFirstPictureId + n - 1); };
    EXPECT_EQ(1, s.dialog->CurrentTab());
    EXPECT_TRUE(gui_test::IsVisible(table(1)));
    s.shots.push_back(gui_test::CaptureWindow(window, L"usb-maker-hotkeys-1"));
    gui_test::Click(tab(1));  // the tab shown: nothing changes
    EXPECT_EQ(1, s.dialog->CurrentTab());
    EXPECT_TRUE(gui_test::IsVisible(table(1)));
    for (int n = 2; n <= 3; ++n) {
        gui_test::Click(tab(n));
        EXPECT_EQ(n, s.dialog->CurrentTab());
        for (int other = 1; other <= 3; ++other) EXPECT_EQ(other == n, gui_test::IsVisible(table(other))) << other;
        s.shots.push_back(gui_test::CaptureWindow(window, L"usb-maker-hotkeys-" + std::to_wstring(n)));
    }
    if (s.lastTab == 1) gui_test::Click(tab(1));
    s.seenTab = s.dialog->CurrentTab();
    gui_test::Click(GetDlgItem(window, Chotkey::kCloseId));
}

TEST_F(UsbMakerPageTest, TheHotKeyDialogSwitchesTabsAndClosesFromAnyTab) {
    OpenPage();
    for (const int lastTab : {1, 3}) {
        Chotkey dialog;
        HotkeyScript script;
        script.dialog = &dialog;
        script.lastTab = lastTab;
        runningScript = &script;
        ASSERT_NE(0u, SetTimer(nullptr, 0, 50, &RunHotkeyScript));
        EXPECT_EQ(IDOK, dialog.DoModal(main));
        EXPECT_EQ(lastTab, script.seenTab);
        ASSERT_EQ(3u, script.shots.size());
        for (const std::wstring& shot : script.shots) EXPECT_FALSE(shot.empty());
        runningScript = nullptr;
    }
}

TEST_F(UsbMakerPageTest, TheDiskViewForTheRecord) {
    OpenPage();
    ASSERT_EQ(1, page->DiskList().RowCount());
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"usb-maker-disk-view").empty());
}

}  // namespace
