#pragma once
// The main window: header, tab buttons, the eight pages below the header, and the hub that turns
// the pages' workflow messages into calls on the target page.
#include <memory>
#include <string>

#include "app/pages/CAdInfo.h"
#include "app/pages/CGhostDlg.h"
#include "app/pages/CManualDlg.h"
#include "app/pages/COsDownloadDlg.h"
#include "app/pages/CRebootDlg.h"
#include "app/pages/CUsbMaker.h"
#include "backup/CbackupDlg.h"
#include "catalog/COsSelectDlg.h"
#include "reinstall/COsinfoDlg.h"
#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CxSkinButton.h"

// The page objects the main window owns. Standard() gives the program's pages; tests hand in others.
struct MainPages {
    std::unique_ptr<COsinfoDlg> osinfo;
    std::unique_ptr<COsSelectDlg> osSelect;
    std::unique_ptr<CbackupDlg> backup;
    std::unique_ptr<COsDownloadDlg> download;
    std::unique_ptr<CRebootDlg> reboot;
    std::unique_ptr<CUsbMaker> usb;
    std::unique_ptr<CGhostDlg> ghost;
    std::unique_ptr<CManualDlg> manual;

    static MainPages Standard();
};

class CTarvikDlg : public Dialog {
public:
    static constexpr UINT kTemplateId = 102;
    static constexpr int kBannerId = 10100;
    static constexpr int kCloseId = 10101;
    static constexpr int kMinimiseId = 10102;
    static constexpr int kLink1Id = 10103;
    static constexpr int kTabReinstallId = 10104;
    static constexpr int kTabUsbId = 10105;
    static constexpr int kTabGhostId = 10106;
    static constexpr int kTabManualId = 10107;
    static constexpr int kLink2Id = 10108;
    static constexpr int kWidth = 920;
    static constexpr int kHeight = 580;
    static constexpr int kHeaderHeight = 120;
    static constexpr std::size_t kHeaderButtonCount = 8;
    // The system menu's (Alt+Space, the taskbar button's menu) item that opens the log's folder.
    static constexpr UINT kOpenLogFolderCommand = 0x0110;

    explicit CTarvikDlg(MainPages pages = MainPages::Standard());
    ~CTarvikDlg() override;

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }

    // Shows `page` in the page area instead of the current one.
    void ShowPage(TarvikPage* page);
    // Selects a tab, unless the current tab's job is running.
    void SwitchTab(int id);

    // Pages, in the order of the reinstall flow first.
    std::unique_ptr<COsinfoDlg> osinfoPage;
    std::unique_ptr<COsSelectDlg> osSelectPage;
    std::unique_ptr<CbackupDlg> backupPage;
    std::unique_ptr<COsDownloadDlg> downloadPage;
    std::unique_ptr<CRebootDlg> rebootPage;
    std::unique_ptr<CUsbMaker> usbPage;
    std::unique_ptr<CGhostDlg> ghostPage;
    std::unique_ptr<CManualDlg> manualPage;
    std::unique_ptr<CAdInfo> adInfoWindow;

    TarvikPage* currentPage = nullptr;
    TarvikPage* flowPage = nullptr;
    int activeTab = kTabReinstallId;

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Opens a web address with the shell (link buttons, mandatory update); any other target is
    // refused, as the targets come from the configuration and the catalogue.
    void OpenWithShell(const std::wstring& target);
    // The shell call itself, for a target that passed the rule.
    virtual void LaunchWithShell(const std::wstring& target);
    // Opens one of the program's own folders in the file manager.
    virtual void OpenFolderWithShell(const std::wstring& folder);

private:
    void CreateHeader();
    void CreatePages();
    void CheckTab(int id);
    void OnCloseCommand();
    void OnPageNavigate(WPARAM fromPageId, LPARAM step);
    LRESULT OnQueryBackupOption(WPARAM option);
    void OnTabState(WPARAM tab, LPARAM state);
    void OnInstallSelfCopy();
    void OnCheckVersion();
    void OnWorkDirReady();
    void PrepareBackupFolder();
    void OnShowAdInfo();
    LRESULT OnDeviceChange(WPARAM event, LPARAM data);
    void OnToolWindowSwitch(LPARAM position);
    void OnPaint();
    // Starts a page's thread with the page itself (as its own class) for the procedure.
    void StartPageThread(UINT pageId, void* page, unsigned(__stdcall* procedure)(void*), UniqueHandle& handle);
    // Waits for a page's thread at the end; false when it still runs (the page must then stay).
    bool JoinPageThread(UniqueHandle& thread);
    TarvikPage* FlowPageAt(int index) const;
    int FlowIndexOf(UINT pageId) const;

    HICON icon_ = nullptr;
    CPicStaticCtrl banner_;
    CPicStaticCtrl logo_;
    CxSkinButton headerButtons_[kHeaderButtonCount];  // in the order of the header table
    UniqueDeviceNotification usbNotification_;
    UniqueDeviceNotification diskNotification_;
};
