/*
 * Runs the main window: a header of skinned buttons and radio tabs above eight modeless pages.
 * Five of the pages form the reinstall flow shown under the first tab, and one page each sits
 * under the USB, ghost and manual tabs. Pages talk to the window through private messages handled
 * in HandleMessage: they step through the flow, enable or click tabs, ask for backup options,
 * report that data is ready and ask for their worker threads to start. The window tracks the
 * active tab, the page shown and the flow page the reinstall tab returns to, and it refuses a tab
 * switch or asks before closing while the active tab's job runs. Device notifications refresh the
 * USB page's disks once watching is switched on, and the destructor stops and joins the page
 * threads before freeing the pages.
 */
#include "app/TarvikDlg.h"

#include <dbt.h>
#include <process.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdint>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/ShellTargets.h"
#include "foundation/TextUtils.h"
#include "framework/Dpi.h"
#include "framework/WorkerThread.h"
#include "reinstall/HandoffSession.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/app_texts.h"
#include "texts/shell_texts.h"
#include "texts/ui_texts.h"
#include "ui/MessageBox.h"

namespace {

// Resource id of the window icon; the constructor falls back to the stock application icon when
// the module has none under this id.
constexpr int kIconId = 128;
// Client-area square, in layout units, where a right double-click toggles the tool windows; it is
// scaled with LayoutDpi before the hit test.
constexpr RECT kToolWindowSwitchArea = {850, 40, 910, 100};

// Device interface classes whose arrivals and removals may change the USB disks.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// One header control: its id, its client rectangle in layout units, its button style and the
// protected literals for its caption and its normal, pressed and hover images, revealed only when
// the button is created.
struct HeaderButton {
    int id;
    RECT rect;
    DWORD style;
    const char* caption;
    const char* normalImage;
    const char* downImage;
    const char* overImage;
};

// In the order they are created; the first tab starts the radio group. The tabs are tab stops (Space
// opens one), reached after the shown page's controls; the window's own buttons are not.
constexpr HeaderButton kHeaderButtons[] = {
    {CTarvikDlg::kMinimiseId, {860, 0, 890, 26}, BS_PUSHBUTTON, lit::AppCaptionMinimise, lit::UiHeaderMinimise1,
     lit::UiHeaderMinimise2, lit::UiHeaderMinimise3},
    {CTarvikDlg::kCloseId, {890, 0, 920, 26}, BS_PUSHBUTTON, lit::AppCaptionClose, lit::UiHeaderClose1,
     lit::UiHeaderClose2, lit::UiHeaderClose3},
    {CTarvikDlg::kLink1Id, {782, 0, 860, 26}, BS_PUSHBUTTON, lit::AppCaptionLink1, lit::UiHeaderLink1_1,
     lit::UiHeaderLink1_2, lit::UiHeaderLink1_3},
    {CTarvikDlg::kTabReinstallId, {10, 39, 210, 119}, BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_GROUP | WS_TABSTOP,
     lit::AppCaptionTabReinstall, lit::UiHeaderTabReinstall1, lit::UiHeaderTabReinstall2,
     lit::UiHeaderTabReinstall3},
    {CTarvikDlg::kTabUsbId, {210, 39, 410, 119}, BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_TABSTOP, lit::AppCaptionTabUsb,
     lit::UiHeaderTabUsb1, lit::UiHeaderTabUsb2, lit::UiHeaderTabUsb3},
    {CTarvikDlg::kTabGhostId, {410, 39, 610, 119}, BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_TABSTOP, lit::AppCaptionTabGhost,
     lit::UiHeaderTabGhost1, lit::UiHeaderTabGhost2, lit::UiHeaderTabGhost3},
    {CTarvikDlg::kLink2Id, {610, 39, 760, 119}, BS_PUSHBUTTON | WS_GROUP, lit::AppCaptionLink2, lit::UiHeaderLink2_1,
     lit::UiHeaderLink2_2, lit::UiHeaderLink2_3},
    {CTarvikDlg::kTabManualId, {736, 39, 862, 115}, BS_AUTORADIOBUTTON | BS_PUSHLIKE | WS_TABSTOP, lit::AppCaptionTabManual,
     lit::UiHeaderTabManual1, lit::UiHeaderTabManual2, lit::UiHeaderTabManual3},
};
// CreateHeader fills headerButtons_[i] from kHeaderButtons[i], so the table and that array must
// have the same length.
static_assert(std::size(kHeaderButtons) == CTarvikDlg::kHeaderButtonCount);

// The radio tabs that CheckTab sets; CheckTab never touches the window's own buttons or the two
// link buttons.
constexpr int kTabIds[] = {CTarvikDlg::kTabReinstallId, CTarvikDlg::kTabUsbId, CTarvikDlg::kTabGhostId,
                           CTarvikDlg::kTabManualId};

// Asks for WM_DEVICECHANGE arrivals and removals of one interface class to be sent to window; the
// handle it returns is held by a notification member that WM_DESTROY resets.
HDEVNOTIFY RegisterDeviceInterface(HWND window, const GUID& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// True only when CompareVersions returns 1; an equal or older candidate, or any other result,
// counts as not newer.
bool IsNewerVersion(const std::wstring& candidate, const std::wstring& current) {
    return CompareVersions(candidate.c_str(), current.c_str()) == 1;
}

// Shows a page and gives it the keyboard focus; every page change goes through here, which is why
// OnInitDialog returns false.
void ShowAndFocus(Window& page) {
    ShowWindow(page.Handle(), SW_SHOW);
    SetFocus(page.Handle());
}

}  // namespace

// Fills every slot with a new page of its concrete type; CreatePages and the handlers dereference
// every slot without checks, so none may be left empty.
MainPages MainPages::Standard() {
    MainPages pages;
    pages.osinfo = std::make_unique<COsinfoDlg>();
    pages.osSelect = std::make_unique<COsSelectDlg>();
    pages.backup = std::make_unique<CbackupDlg>();
    pages.download = std::make_unique<COsDownloadDlg>();
    pages.reboot = std::make_unique<CRebootDlg>();
    pages.usb = std::make_unique<CUsbMaker>();
    pages.ghost = std::make_unique<CGhostDlg>();
    pages.manual = std::make_unique<CManualDlg>();
    return pages;
}

// Takes ownership of each page from pages, whose slots are left moved-from.
CTarvikDlg::CTarvikDlg(MainPages pages)
    : Dialog(kTemplateId),
      osinfoPage(std::move(pages.osinfo)),
      osSelectPage(std::move(pages.osSelect)),
      backupPage(std::move(pages.backup)),
      downloadPage(std::move(pages.download)),
      rebootPage(std::move(pages.reboot)),
      usbPage(std::move(pages.usb)),
      ghostPage(std::move(pages.ghost)),
      manualPage(std::move(pages.manual)) {
    icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
    if (!icon_) icon_ = LoadIconW(nullptr, IDI_APPLICATION);
}

CTarvikDlg::~CTarvikDlg() {
    Destroy();
    // The page threads use their page: they are asked to stop and waited for before the pages go. A
    // page whose thread does not end in time is never freed (the process ends before it could be).
    TheApp().RequestStop();
    // release() drops ownership without deleting, so a thread still running keeps a live page;
    // JoinPageThread has already handed that thread's handle to the app.
    if (downloadPage && !JoinPageThread(downloadPage->downloadThread)) (void)downloadPage.release();
    if (rebootPage && !JoinPageThread(rebootPage->rebootPrepThread)) (void)rebootPage.release();
    // A hand-off whose restart was not committed is never left armed: its worker undid it on the stop,
    // and one left by a worker that did not end in time is undone here.
    HandoffSession::UndoActive(TheApp().workerJoinTimeoutMs);
    // The remaining pages are freed only after their threads are dealt with; a released pointer is
    // already null, so its reset does nothing.
    osinfoPage.reset();
    backupPage.reset();
    osSelectPage.reset();
    downloadPage.reset();
    rebootPage.reset();
    usbPage.reset();
    ghostPage.reset();
    manualPage.reset();
    adInfoWindow.reset();
}

bool CTarvikDlg::OnInitDialog() {
    CTarvikApp& app = TheApp();
    // Published for code that needs the main window; WM_DESTROY clears it only while it still
    // names this window.
    app.mainWindow = Handle();
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    SetWindowTextW(Handle(), app.identityText.c_str());

    // Registered here and not in the constructor because Handle() must already exist; WM_DESTROY
    // releases both registrations.
    usbNotification_.Reset(RegisterDeviceInterface(Handle(), kUsbDeviceInterface));
    diskNotification_.Reset(RegisterDeviceInterface(Handle(), kDiskInterface));

    // Out of the way of the pages: support asks for the log, and this is where it is found.
    if (const HMENU menu = GetSystemMenu(Handle(), FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        // WM_SYSCOMMAND compares this id after masking wParam with 0xFFF0, so it only matches if
        // its low four bits are clear.
        AppendMenuW(menu, MF_STRING, kOpenLogFolderCommand, RevealLiteralW(lit::AppMenuOpenLogFolder));
    }

    // Puts the window at the screen's top-left corner at kWidth by kHeight scaled to the layout
    // DPI; CreatePages sizes the pages from the resulting client area, so this must come first.
    MoveWindow(Handle(), 0, 0, ScaleToDpi(kWidth, LayoutDpi()), ScaleToDpi(kHeight, LayoutDpi()), TRUE);
    CreateHeader();
    CreatePages();

    // CreateHeader made the osinfo page the flow page; it is shown here unless a page was already
    // shown during creation.
    if (!currentPage && flowPage) {
        ShowAndFocus(*flowPage);
        currentPage = flowPage;
    }
    return false;  // the focus is set
}

void CTarvikDlg::CreateHeader() {
    // Pictures: the banner is disabled so that clicks on it reach the window (dragging). It lies under
    // the other header controls and never paints over them.
    banner_.CreatePicture(Handle(), kBannerId, RECT{0, 0, 920, 120}, WS_VISIBLE | WS_CLIPSIBLINGS);
    banner_.SetImageName(RevealLiteralW(lit::UiHeaderBanner));
    EnableWindow(banner_.Handle(), FALSE);
    // The logo gets id 0 because nothing looks it up or sends it commands.
    logo_.CreatePicture(Handle(), 0, RECT{5, 5, 112, 22});
    logo_.SetImageName(RevealLiteralW(lit::UiHeaderLogo));

    // The order of the table is the creation order and so the order in which Tab visits the header
    // controls.
    for (std::size_t i = 0; i < std::size(kHeaderButtons); ++i) {
        const HeaderButton& button = kHeaderButtons[i];
        CxSkinButton& skin = headerButtons_[i];
        skin.CreateButton(Handle(), button.id, button.rect, WS_VISIBLE | button.style, RevealLiteralW(button.caption));
        skin.SetSkin(RevealLiteralW(button.normalImage), RevealLiteralW(button.downImage),
                     RevealLiteralW(button.overImage), RevealLiteralW(lit::UiHeaderDisabled));
        const HWND window = skin.Handle();
        // The reinstall tab starts checked and active, with the first flow page as the page it
        // shows.
        if (button.id == kTabReinstallId) {
            SendMessageW(window, BM_SETCHECK, BST_CHECKED, 0);
            activeTab = kTabReinstallId;
            flowPage = osinfoPage.get();
        }
        // The manual tab is created but hidden, so it cannot be clicked until something shows it;
        // CheckTab still sets its state.
        if (button.id == kTabManualId) ShowWindow(window, SW_HIDE);
    }
    // Sent to the bottom of the z-order only after every button exists, so the banner never covers
    // them.
    SetWindowPos(banner_.Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CTarvikDlg::CreatePages() {
    // Each page is created modeless as a child of this window; a null slot here would be
    // dereferenced.
    TarvikPage* const creationOrder[] = {osinfoPage.get(), osSelectPage.get(), backupPage.get(), downloadPage.get(),
                                         rebootPage.get(),  usbPage.get(),      ghostPage.get(),  manualPage.get()};
    for (TarvikPage* page : creationOrder) page->CreateModeless(Handle());

    RECT client = {};
    GetClientRect(Handle(), &client);
    // Each page fills the client area below the header: with a 600-pixel high client and a header
    // that scales to 120, a page gets y 120 and height 480.
    for (TarvikPage* page : creationOrder) {
        const int header = ScaleToDpi(kHeaderHeight, LayoutDpi());
        SetWindowPos(page->Handle(), nullptr, 0, header, client.right, client.bottom - header,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Hides the page shown and shows page; a null page or the page already shown does nothing, so the
// focus stays where it is.
void CTarvikDlg::ShowPage(TarvikPage* page) {
    if (!page || page == currentPage) return;
    if (currentPage) ShowWindow(currentPage->Handle(), SW_HIDE);
    ShowAndFocus(*page);
    currentPage = page;
}

// Leaves exactly one tab checked, or none if id is not a tab.
void CTarvikDlg::CheckTab(int id) {
    for (int tab : kTabIds) CheckDlgButton(Handle(), tab, tab == id ? BST_CHECKED : BST_UNCHECKED);
}

// A tab is left only when its page's job is idle: for the reinstall tab that means no download in
// state 1, no reboot preparation and no hand-off held by the reinstall job.
void CTarvikDlg::SwitchTab(int id) {
    if (id == activeTab) return;

    const char* stillRunning = nullptr;
    if (activeTab == kTabReinstallId && downloadPage->downloadState == 1)
        stillRunning = lit::AppJobRunningDownload;
    else if (activeTab == kTabReinstallId &&
             (rebootPage->PreparationRunning() || HandoffSession::Holder() == HandoffJob::kReinstall))
        stillRunning = lit::AppJobRunningReboot;
    else if (activeTab == kTabUsbId && usbPage->usbJobRunning != 0)
        stillRunning = lit::AppJobRunningUsb;
    else if (activeTab == kTabGhostId && ghostPage->ghostJobRunning != 0)
        stillRunning = lit::AppJobRunningGhost;
    if (stillRunning) {
        // The clicked radio button checked itself: put the selection back, also after the box.
        CheckTab(activeTab);
        ShowMessageBox(RevealLiteralW(stillRunning), MB_ICONINFORMATION, true);
        CheckTab(activeTab);
        return;
    }

    // The reinstall tab returns to flowPage, the flow page last navigated to, not to the first
    // page.
    TarvikPage* next = nullptr;
    switch (id) {
        case kTabReinstallId: next = flowPage; break;
        case kTabUsbId: next = usbPage.get(); break;
        case kTabGhostId: next = ghostPage.get(); break;
        case kTabManualId: next = manualPage.get(); break;
        default: return;
    }
    // Unlike ShowPage, this shows and focuses next even when it is already the current page.
    if (currentPage && currentPage != next) ShowWindow(currentPage->Handle(), SW_HIDE);
    ShowAndFocus(*next);
    currentPage = next;
    // activeTab changes only after a switch has gone through, so the job checks above always look
    // at the tab being left.
    activeTab = id;
    CheckTab(id);
}

// Asks before closing; when the active tab's job runs, the question names that job and a yes stops
// it before the dialog ends.
void CTarvikDlg::OnCloseCommand() {
    const char* question = lit::AppAskExit;
    enum class Job { None, Download, Usb, Ghost };
    Job job = Job::None;
    if (activeTab == kTabReinstallId && downloadPage->downloadState == 1) {
        job = Job::Download;
        question = lit::AppAskStopDownload;
    } else if (activeTab == kTabReinstallId && rebootPage->PreparationRunning()) {
        // The preparation sees the program's stop and undoes what it armed (see the destructor).
        question = lit::AppAskStopReboot;
    } else if (activeTab == kTabUsbId && usbPage->usbJobRunning != 0) {
        job = Job::Usb;
        question = lit::AppAskStopUsb;
    } else if (activeTab == kTabGhostId && ghostPage->ghostJobRunning != 0) {
        job = Job::Ghost;
        question = lit::AppAskStopGhost;
    }

    // A no, or a box closed any other way, keeps the window open and the job running.
    if (ShowMessageBox(RevealLiteralW(question), MB_YESNO | MB_ICONQUESTION, false) != IDYES) return;
    switch (job) {
        case Job::Download: downloadPage->StopDownload(); break;
        case Job::Usb: usbPage->StopUsbJob(); break;
        case Job::Ghost: ghostPage->StopGhostJob(); break;
        case Job::None: break;
    }
    EndDialog(IDCANCEL);
}

// Maps a flow position from 0 to 4 to its page; any other index gives null.
TarvikPage* CTarvikDlg::FlowPageAt(int index) const {
    switch (index) {
        case 0: return osinfoPage.get();
        case 1: return osSelectPage.get();
        case 2: return backupPage.get();
        case 3: return downloadPage.get();
        case 4: return rebootPage.get();
        default: return nullptr;
    }
}

// The inverse of FlowPageAt by template id: CbackupDlg's id gives 2, and any page outside the flow
// gives -1.
int CTarvikDlg::FlowIndexOf(UINT pageId) const {
    switch (pageId) {
        case COsinfoDlg::kTemplateId: return 0;
        case COsSelectDlg::kTemplateId: return 1;
        case CbackupDlg::kTemplateId: return 2;
        case COsDownloadDlg::kTemplateId: return 3;
        case CRebootDlg::kTemplateId: return 4;
        default: return -1;
    }
}

// Moves the flow from the sending page by step, which may be negative: from the backup page (2) a
// step of -1 shows the OS selection page (1), and a step of 3 would give 5 and is ignored.
void CTarvikDlg::OnPageNavigate(WPARAM fromPageId, LPARAM step) {
    const int from = FlowIndexOf(static_cast<UINT>(fromPageId));
    if (from < 0) return;
    // Computed as unsigned 32-bit, so a step below the first page wraps to a large index.
    const std::uint32_t index = static_cast<std::uint32_t>(from) + static_cast<std::uint32_t>(step);
    // From page 0 a step of -1 gives 0xFFFFFFFF, which is above 4 and so dropped.
    if (index > 4) return;
    flowPage = FlowPageAt(static_cast<int>(index));
    ShowPage(flowPage);
}

// Returns the check state of the backup page's control for option; an option at or past
// kOptionCount returns 0, the same value as BST_UNCHECKED.
LRESULT CTarvikDlg::OnQueryBackupOption(WPARAM option) {
    if (option >= static_cast<WPARAM>(CbackupDlg::kOptionCount)) return 0;
    return SendDlgItemMessageW(backupPage->Handle(), CbackupDlg::OptionControlId(static_cast<int>(option)), BM_GETCHECK, 0, 0);
}

// Tab 2 is the USB tab: state 0 disables it, 1 enables it and 2 posts a click so SwitchTab runs
// after the current message; tab 3 is the ghost tab, enabled by any non-zero state, and other tab
// numbers are ignored.
void CTarvikDlg::OnTabState(WPARAM tab, LPARAM state) {
    if (tab == 2) {
        const HWND button = GetDlgItem(Handle(), kTabUsbId);
        switch (state) {
            case 0: EnableWindow(button, FALSE); break;
            case 1: EnableWindow(button, TRUE); break;
            case 2: PostMessageW(button, BM_CLICK, 0, 0); break;
            default: break;
        }
    } else if (tab == 3) {
        EnableWindow(GetDlgItem(Handle(), kTabGhostId), state != 0);
    }
}

void CTarvikDlg::OnInstallSelfCopy() {
    const CTarvikApp& app = TheApp();
    // The copy goes to the work folder's sub-path under the program's own name; when a file
    // already exists there, it is left as it is.
    const std::wstring target = app.workDir + RevealLiteralW(lit::AppSelfCopySubPath) + app.programName;
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    CopyFileChecked(app.programPath, target, true);
}

// Two thresholds: a newer latest version only shows a notice on the osinfo page, while a minimum
// version above this one stops a running download, tells the user, opens the update target and
// ends the window without the close question.
void CTarvikDlg::OnCheckVersion() {
    const CTarvikApp& app = TheApp();
    if (IsNewerVersion(app.latestVersion, app.ownVersion)) osinfoPage->ShowUpdateNotice();
    if (!IsNewerVersion(app.minimumVersion, app.ownVersion)) return;

    // This version may no longer be used.
    if (downloadPage->downloadState == 1) downloadPage->StopDownload();
    ShowMessageBox(RevealLiteralW(lit::AppMandatoryUpdate), MB_ICONQUESTION, true);
    // OpenWithShell opens only targets that IsWebAddress accepts; the window ends either way.
    OpenWithShell(app.updateTarget);
    EndDialog(IDCANCEL);
}

// Prepares the user's backup folder, then shows it on the backup page as a link whose label ends
// with the folder's path.
void CTarvikDlg::PrepareBackupFolder() {
    CTarvikApp& app = TheApp();
    PrepareUserBackupFolder();
    backupPage->SetFolderLink(RevealLiteralW(lit::AppBackupLinkLabel) + app.userBackupDir, app.userBackupDir,
                              RevealLiteralW(lit::AppBackupLinkTooltip));
}

// Both steps need the work folder, so they wait for this message.
void CTarvikDlg::OnWorkDirReady() {
    PrepareBackupFolder();
    downloadPage->ShowWorkDir();
}

// Replaces any earlier info window, so at most one exists; the new one has no owner and sits with
// its left edge on the main window's right edge and its bottom on the main window's bottom.
void CTarvikDlg::OnShowAdInfo() {
    adInfoWindow.reset();
    adInfoWindow = std::make_unique<CAdInfo>();
    if (!adInfoWindow->CreateModeless(nullptr)) return;
    RECT main = {};
    GetWindowRect(Handle(), &main);
    const int width = ScaleToDpi(CAdInfo::kWidth, LayoutDpi());
    const int height = ScaleToDpi(CAdInfo::kHeight, LayoutDpi());
    SetWindowPos(adInfoWindow->Handle(), nullptr, main.right, main.bottom - height, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(adInfoWindow->Handle(), SW_SHOW);
}

// Until WM_USB_WATCH_ON sets usbWatchEnabled the message is answered FALSE; after that every event
// is answered TRUE, and only arrivals or removals of a volume or a device interface refresh the
// disk list.
LRESULT CTarvikDlg::OnDeviceChange(WPARAM event, LPARAM data) {
    if (!TheApp().usbWatchEnabled) return FALSE;
    if ((event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) && data) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (header->dbch_devicetype == DBT_DEVTYP_VOLUME || header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
            usbPage->RefreshUsbDisks();
    }
    return TRUE;
}

void CTarvikDlg::OnToolWindowSwitch(LPARAM position) {
    // position is the client point of the double-click; the casts to short keep coordinates left
    // of or above the client area negative.
    const POINT point = {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    const RECT area = ScaleToDpi(kToolWindowSwitchArea, LayoutDpi());
    if (!PtInRect(&area, point)) return;
    CTarvikApp& app = TheApp();
    // Each hit flips showToolWindows and tells the user which way it went.
    const bool show = !app.showToolWindows;
    app.showToolWindows = show;
    ShowMessageBox(RevealLiteralW(show ? lit::AppToolWindowsShown : lit::AppToolWindowsHidden), MB_ICONINFORMATION,
                   false);
}

// Draws the icon centred in the client area; HandleMessage calls this only while the window is
// minimised.
void CTarvikDlg::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(Handle(), &paint);
    SendMessageW(Handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client = {};
    GetClientRect(Handle(), &client);
    // The +1 rounds an odd difference up: a 33-pixel-wide area and a 32-pixel icon give x = (33 -
    // 32 + 1) / 2 = 1.
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(Handle(), &paint);
}

void CTarvikDlg::OpenWithShell(const std::wstring& target) {
    // Targets that IsWebAddress rejects are dropped without a message.
    if (IsWebAddress(target)) LaunchWithShell(target);
}

void CTarvikDlg::LaunchWithShell(const std::wstring& target) {
    // The program folder is the working directory of whatever is launched.
    ShellExecuteW(Handle(), nullptr, target.c_str(), nullptr, TheApp().programDir.c_str(), SW_SHOWDEFAULT);
}

void CTarvikDlg::OpenFolderWithShell(const std::wstring& folder) {
    // An empty folder opens nothing.
    if (!folder.empty()) ShellExecuteW(Handle(), nullptr, folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// handle is the page's own thread handle field; it is replaced only when it is empty or its
// earlier thread has ended.
void CTarvikDlg::StartPageThread(UINT pageId, void* page, unsigned(__stdcall* procedure)(void*), UniqueHandle& handle) {
    // One job per page: a start while the earlier thread still runs is ignored.
    if (handle.IsValid() && WaitForSingleObject(handle.Get(), 0) == WAIT_TIMEOUT) return;
    handle.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, page, 0, nullptr)));
    // _beginthreadex returns 0 on failure and sets errno, which the log line records with the page
    // id.
    if (handle) return;
    // Without its thread the page's job would never start: the user must know.
    TheApp().programLog.Write(1, RevealLiteralW(lit::ShellWorkerNoThread), pageId, errno);
    ShowMessageBox(RevealLiteralW(lit::ShellWorkerNoThreadMessage), MB_ICONERROR, false);
}

// Returns true when there is no thread or it ended within workerJoinTimeoutMs; a thread still
// running is logged and its handle passed to the app to keep until exit, and false tells the
// caller not to free the page.
bool CTarvikDlg::JoinPageThread(UniqueHandle& thread) {
    if (!thread) return true;
    CTarvikApp& app = TheApp();
    if (WaitForObjectPumpingSentMessages(thread.Get(), app.workerJoinTimeoutMs)) {
        thread.Reset();
        return true;
    }
    app.programLog.Write(1, RevealLiteralW(lit::ShellWorkerStillRunning), GetThreadId(thread.Get()),
                         app.workerJoinTimeoutMs);
    app.KeepUntilExit(std::move(thread));
    return false;
}

LRESULT CTarvikDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The probe of a second instance: come to the front and answer with the probe's own number.
    const UINT probe = TheApp().instanceProbeMessage;
    // A probe of 0 means no probe message exists, so no message is taken for one.
    if (probe != 0 && message == probe) {
        SetForegroundWindow(Handle());
        return probe;
    }

    switch (message) {
        case WM_COMMAND:
            // Only clicks are handled; other notifications from the same controls go on to the
            // dialog.
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kCloseId: OnCloseCommand(); return 0;
                    case kMinimiseId: ShowWindow(Handle(), SW_SHOWMINIMIZED); return 0;
                    case kLink1Id: OpenWithShell(TheApp().linkTarget1); return 0;
                    case kLink2Id: OpenWithShell(TheApp().linkTarget2); return 0;
                    case kTabReinstallId:
                    case kTabUsbId:
                    case kTabGhostId:
                    case kTabManualId: SwitchTab(LOWORD(wParam)); return 0;
                }
            }
            break;
        case WM_SYSCOMMAND:
            // Alt+F4, the taskbar's and the system menu's close ask the close button's question, so a
            // running job is never cut without one.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                OnCloseCommand();
                return 0;
            }
            // Masked the same way as SC_CLOSE; the menu item is added in OnInitDialog.
            if ((wParam & 0xFFF0) == kOpenLogFolderCommand) {
                OpenFolderWithShell(TheApp().LogFolder());
                return 0;
            }
            break;
        case WM_PAGE_NAVIGATE: OnPageNavigate(wParam, lParam); return 0;
        case WM_QUERY_BACKUP_OPTION: return OnQueryBackupOption(wParam);
        case WM_TAB_STATE: OnTabState(wParam, lParam); return 0;
        case WM_INSTALL_SELF_COPY: OnInstallSelfCopy(); return 0;
        case WM_CHECK_VERSION: OnCheckVersion(); return 0;
        case WM_USB_WATCH_ON:
            // From now on, device changes refresh the USB disks; this refresh catches disks that
            // arrived before watching started.
            TheApp().usbWatchEnabled = 1;
            usbPage->RefreshUsbDisks();
            return 0;
        case WM_CATALOGUE_READY:
            // Both OS lists are built from the catalogue, so both are refreshed.
            osSelectPage->RefreshOsList();
            usbPage->RefreshUsbOsList();
            return 0;
        case WM_GHOST_READY: ghostPage->RefreshBackupPath(); return 0;
        case WM_WORKDIR_READY: OnWorkDirReady(); return 0;
        case WM_START_DOWNLOAD:
            // The thread runs the page's static procedure with the page as argument and keeps its
            // handle in the page, where the destructor joins it.
            StartPageThread(COsDownloadDlg::kTemplateId, downloadPage.get(), &COsDownloadDlg::DownloadThread,
                            downloadPage->downloadThread);
            return 0;
        case WM_START_REBOOT_PREP:
            StartPageThread(CRebootDlg::kTemplateId, rebootPage.get(), &CRebootDlg::RebootPrepThread,
                            rebootPage->rebootPrepThread);
            return 0;
        case WM_SHOW_ADINFO: OnShowAdInfo(); return 0;
        case WM_RESTART_AND_EXIT:
            // WM_CLOSE is not the SC_CLOSE system command, so the question in OnCloseCommand is
            // not asked for this close.
            TheApp().restartOnExit = 1;
            PostMessageW(Handle(), WM_CLOSE, 0, 0);
            return 0;
        case WM_LBUTTONDOWN: {
            // The default handling of the press runs first; the posted caption press then starts
            // the drag from the point in screen coordinates.
            Default(message, wParam, lParam);
            // Pressing anywhere on the window's own surface drags the window.
            POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(Handle(), &point);
            PostMessageW(Handle(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
            return 0;
        }
        case WM_RBUTTONDBLCLK:
            // This breaks instead of returning, so the dialog's own handling also sees the
            // double-click.
            OnToolWindowSwitch(lParam);
            break;
        case WM_PAINT:
            // Only a minimised window paints its icon itself; a normal window's painting is left
            // to the dialog.
            if (IsIconic(Handle())) {
                OnPaint();
                return 0;
            }
            break;
        case WM_DEVICECHANGE: return OnDeviceChange(wParam, lParam);
        case WM_DESTROY:
            // Only this window's own handle is cleared, so a newer main window already set is left
            // alone.
            if (TheApp().mainWindow == Handle()) TheApp().mainWindow = nullptr;
            // The device notifications are released while the window handle still exists.
            usbNotification_.Reset();
            diskNotification_.Reset();
            break;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
}
