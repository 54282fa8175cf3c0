#pragma once
// The main window's pages with their long work held back, on the demo PC with a USB stick (usb-pc):
// what the layout and keyboard tests need to bring every view of every page on screen.
#include <windows.h>
#include <process.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../foundation/TempFolder.h"
#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "catalog/CatalogueRecords.h"
#include "tests/catalog/DownloadQueueFixture.h"
#include "machine/SimulatedMachine.h"
#include "tests/harness/GuiTest.h"

namespace page_fixtures {

class QuietOsSelect : public COsSelectDlg {
public:
    void RefreshOsList() override {}
};

// Started by the main window, the job does nothing; FailWithoutEngine runs the real one where no
// download engine can be loaded, so it ends in its failed state.
class QuietDownload : public COsDownloadDlg {
public:
    void ShowWorkDir() override {}
    void StopDownload() override {}
    bool FailWithoutEngine() {
        TheApp().downloadEngine.reset();
        const auto thread = _beginthreadex(nullptr, 0, &RealJob, this, 0, nullptr);
        if (!thread) return false;
        UniqueHandle job(reinterpret_cast<HANDLE>(thread));
        return gui_test::WaitFor([&] { return WaitForSingleObject(job.Get(), 0) == WAIT_OBJECT_0; }, 30000) &&
               gui_test::WaitFor([&] { return downloadState == 0 && !gui_test::IsVisible(GetDlgItem(Handle(), kPauseId)); },
                                 30000);
    }

protected:
    unsigned RunDownload() override { return 0; }

private:
    static unsigned __stdcall RealJob(void* page) { return static_cast<QuietDownload*>(page)->COsDownloadDlg::RunDownload(); }
};

// Nothing ticked; FailForWantOfAnImage runs the real preparation on the window thread, which stops at
// once when no image was chosen and offers Back and Retry.
class QuietReboot : public CRebootDlg {
public:
    bool FailForWantOfAnImage() {
        TheApp().selectedOsIndex = -1;
        CRebootDlg::RunRebootPrep();
        return gui_test::WaitFor([&] { return FailureButtonsShown(); });
    }

protected:
    unsigned RunRebootPrep() override { return 0; }
    bool BackupOptionTicked(int) override { return false; }
};

class QuietUsb : public CUsbMaker {
public:
    void StopUsbJob() override {}
};

// The job under way on request: the real job, whose installer environment is fetched by an engine
// that stays at a quarter until the job is ended.
class QuietGhost : public CGhostDlg {
public:
    void RefreshBackupPath() override {}
    void StopGhostJob() override {}

    // A backup into the work folder, or a restore from an image there, showing its progress. The work
    // folder moves to the demo PC's D: (images on the system drive are refused).
    bool ShowJobUnderWay(CTarvikApp& app, bool restore) {
        app.workDir = L"D:\\TarvikWork";
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(app.workDir), ignored);
        app.downloadEngine = std::make_shared<download_test::ScriptedEngine>([](const std::wstring&, int, DownloadTaskInfo& info) {
            info.status = kTaskTransferring;
            info.fraction = 0.25;
            info.speed = 1 << 20;
        });
        COnlinefileinfo pe;
        pe.id = L"pe";
        pe.title = L"Windows PE \u5b89\u88c5\u73af\u5883";
        pe.fileName = L"pe.wim";
        pe.expectedDigests = L"0123456789abcdef0123456789abcdef";
        pe.verifyMode = 1;
        pe.links[pe.linkCount++] = static_cast<int>(app.linkTable.size());
        app.linkTable.push_back(CFileLinkInfo{kLinkPlain, L"https://files.example/pe/boot.wim"});
        app.peEntries = {pe};
        app.reinstallPeIndex = 0;

        const auto answer = app.messageBoxHook;
        app.messageBoxHook = [](const std::wstring&, UINT, bool) { return IDYES; };
        if (restore) {
            restoreImage_ = app.workDir + L"\\backup.gho";
            std::ofstream(std::filesystem::path(restoreImage_), std::ios::binary) << "image";
            gui_test::Click(GetDlgItem(Handle(), kChooseRestoreId));
            StartRestore();
        } else {
            CGhostDlg::RefreshBackupPath();
            StartBackup();
        }
        app.messageBoxHook = answer;
        return CurrentView() == kProgressView && gui_test::WaitFor([&] {
                   return StatusText().find(L"25%") != std::wstring::npos;
               }, 30000);
    }
    // Ends the job under way; true once the normal view is back and the job's threads are done.
    bool EndJob() {
        CGhostDlg::StopGhostJob();
        return gui_test::WaitFor([&] { return CurrentView() == kNormalView && JobThreadsIdle(); }, 30000);
    }

protected:
    bool AskRestoreFile(const std::wstring&, std::wstring& path) override {
        path = restoreImage_;
        return true;
    }

private:
    std::wstring restoreImage_;
};

inline MainPages QuietPages() {
    MainPages pages;
    pages.osinfo = std::make_unique<COsinfoDlg>(false);
    pages.osSelect = std::make_unique<QuietOsSelect>();
    pages.backup = std::make_unique<CbackupDlg>();
    pages.download = std::make_unique<QuietDownload>();
    pages.reboot = std::make_unique<QuietReboot>();
    pages.usb = std::make_unique<QuietUsb>();
    pages.ghost = std::make_unique<QuietGhost>();
    pages.manual = std::make_unique<CManualDlg>();
    return pages;
}

// The demo PC with its 16 GB stick (E:); every volume reads protected, so the protected-volume window
// stays open once shown.
class DemoStickMachine : public Machine {
public:
    // False when the description cannot be read (`error` says why).
    bool Load(std::wstring& error) {
        const wchar_t* source = _wgetenv(L"TARVIK_SOURCE_DIR");
        if (!source) {
            error = L"TARVIK_SOURCE_DIR is not set";
            return false;
        }
        demo_ = SimulatedMachine::Load(std::wstring(source) + L"\\demo\\machines\\usb-pc.json", roots_.Path(), L"", error);
        return demo_ != nullptr;
    }
    bool RestartComputer() override { return false; }
    bool ReadVolumeProtection(const std::wstring&, ULONG* status) override {
        *status = 1;
        return true;
    }
    std::unique_ptr<DiskInterfaceList> OpenDiskInterfaces() override { return demo_->OpenDiskInterfaces(); }
    std::unique_ptr<MachineDevice> OpenDevice(const std::wstring& path, DWORD access, DWORD share) override {
        return demo_->OpenDevice(path, access, share);
    }
    DWORD LogicalDriveStrings(DWORD length, wchar_t* buffer) override { return demo_->LogicalDriveStrings(length, buffer); }
    UINT DriveType(const std::wstring& root) override { return demo_->DriveType(root); }
    bool VolumeInformation(const std::wstring& root, wchar_t* label, DWORD labelSize, wchar_t* fileSystem,
                           DWORD fileSystemSize) override {
        return demo_->VolumeInformation(root, label, labelSize, fileSystem, fileSystemSize);
    }

private:
    TempFolder roots_;
    std::unique_ptr<SimulatedMachine> demo_;
};

// A loaded catalogue with one image, also offered to the stick, whose only link leads nowhere; the
// work folder lies off the stick.
inline void OfferOneImage(CTarvikApp& app, const std::wstring& workDir) {
    COnlinefileinfo image;
    image.id = L"win10x64";
    image.title = L"Windows 10 \u4e13\u4e1a\u7248 64\u4f4d";
    image.fileName = L"win10x64.iso";
    image.expectedDigests = L"0123456789abcdef0123456789abcdef";
    image.verifyMode = 1;
    image.usbCapable = 1;
    image.kindMask = kKindMaskAlways;
    image.links[image.linkCount++] = static_cast<int>(app.linkTable.size());
    app.linkTable.push_back(CFileLinkInfo{kLinkPlain, L"http://127.0.0.1:9/win10x64.iso"});
    app.osEntries = {image};
    app.osEntryCount = 1;
    app.catalogueLoaded = 1;
    app.workDirPlacement = 1;
    app.workDir = workDir;
    app.toolsDir = workDir + L"\\no-tools";
    app.programPath = L"C:\\Program Files\\Tarvik\\tarvik.exe";
}

// The USB maker in its image-choice view: the stick chosen and "make" answered yes.
inline bool ShowUsbImageChoice(CTarvikApp& app, CUsbMaker& page) {
    page.RefreshUsbOsList();
    page.RefreshUsbDisks();
    const auto answer = app.messageBoxHook;
    app.messageBoxHook = [](const std::wstring&, UINT, bool) { return IDYES; };
    gui_test::Click(GetDlgItem(page.Handle(), CUsbMaker::kMakeId));
    app.messageBoxHook = answer;
    return page.ViewState() == 2;
}

}  // namespace page_fixtures
