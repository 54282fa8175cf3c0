/*
 * Runs the last page of the reinstall, which prepares the computer's handoff and then asks the
 * main window to restart. RunRebootPrep wraps Prepare, which reads the ticked backup options from
 * the main window and runs PrepareReinstallHandoff through a RebootPageView. That view forwards
 * steps and progress to the status line and the taskbar indicator. Control changes that must
 * happen on the window thread go through OnWindowThread, while SetStatus writes the status history
 * under lock_ so StatusText and StatusHistory can read it from any thread. On failure the page
 * shows Back and Retry, which do nothing while running_ is set.
 */
#include "reinstall/CRebootDlg.h"

#include <shlobj.h>

#include <cstdarg>
#include <cwchar>
#include <functional>
#include <utility>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "backup/SystemExport.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueRecords.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/FileUtils.h"
#include "framework/Dpi.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/HandoffSession.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/handoff_texts.h"
#include "texts/systemexport_texts.h"
#include "ui/CMyMemDC.h"
#include "ui/MessageBox.h"

namespace {

// Every caption, font face and message on the page is stored protected and revealed through this
// at the point of use.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

constexpr COLORREF kStatusColour = 0x333333;
constexpr COLORREF kBandColour = 0xF5F5F5;
constexpr COLORREF kBorderColour = 0x352F28;

// The shell folders of the backup options 0..2 (desktop, documents, favourites).
constexpr int kUserFolderIds[kUserFolderCount] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_FAVORITES};

// The backup options of the export (the main window's numbering).
constexpr int kOptionDrivers = 3;
constexpr int kOptionWifi = 4;
constexpr int kOptionWifiKeys = 5;

}  // namespace

// The Back and Retry buttons are created without WS_VISIBLE, so they stay hidden until a failure
// shows them.
bool CRebootDlg::OnInitDialog() {
    animation_.CreateAnimation(Handle(), 0, kAnimationRect);
    animation_.LoadAnimation(Text(lit::RebootAnimation), Text(lit::RebootAnimationDone), Text(lit::RebootAnimationFailed));
    const std::wstring first = Text(lit::RebootStatusFirst);
    status_.CreateText(Handle(), kStatusId, kStatusRect, first, WS_VISIBLE | SS_CENTER);
    status_.SetTextColor(kStatusColour);
    status_.SetFontByHeight(-14, Text(lit::RebootFontFace).c_str());
    steps_.Create(Handle(), CStepIndicator::kSteps);
    const auto button = [this](int id, const RECT& layout, const char* caption) {
        const RECT rect = LayoutRect(Handle(), layout);
        const HWND control = CreateWindowExW(0, L"BUTTON", Text(caption).c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                                             rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, Handle(),
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        // The buttons take the dialog's font; when WM_GETFONT gives none, they keep the system
        // default.
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
        if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    back_ = button(kBackId, kBackRect, lit::RebootCaptionBack);
    retry_ = button(kRetryId, kRetryRect, lit::RebootCaptionRetry);
    // The history is seeded with the first status, so StatusText returns text from here on, even
    // before any step reports.
    std::lock_guard guard(lock_);
    statusHistory_.assign(1, first);
    return true;
}

LRESULT CRebootDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kBackId: GoBack(); return 0;
                    case kRetryId: Retry(); return 0;
                }
            }
            break;
        // Returning 1 leaves the background untouched, because Paint fills the whole client area
        // through a memory DC and erasing first would only flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(); return 0;
        default: break;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}

void CRebootDlg::Paint() {
    PAINTSTRUCT paint;
    const HDC target = BeginPaint(Handle(), &paint);
    {
        CMyMemDC dc(target, Handle());
        const RECT client = dc.Client();
        UniqueBrush white(CreateSolidBrush(RGB(255, 255, 255)));
        UniqueBrush band(CreateSolidBrush(kBandColour));
        UniqueBrush border(CreateSolidBrush(kBorderColour));
        // The client is split at kBandWidth: the left band is grey and the rest white. Border
        // lines are drawn on the left, bottom and right edges only, each one pixel wide.
        RECT right = client;
        right.left = kBandWidth;
        FillRect(dc, &right, white.Get());
        RECT left = client;
        left.right = kBandWidth;
        FillRect(dc, &left, band.Get());
        const RECT lines[3] = {{client.left, client.top, client.left + 1, client.bottom},
                               {client.left, client.bottom - 1, client.right, client.bottom},
                               {client.right - 1, client.top, client.right, client.bottom}};
        for (const RECT& line : lines) FillRect(dc, &line, border.Get());
    }
    EndPaint(Handle(), &paint);
}

// May be called from the preparation's thread. The history is appended under the lock, and the
// control is set directly.
void CRebootDlg::SetStatus(const std::wstring& text) {
    {
        std::lock_guard guard(lock_);
        statusHistory_.push_back(text);
    }
    status_.SetText(text);
}

// Gives an empty string only while the history is empty, which is before OnInitDialog has run.
std::wstring CRebootDlg::StatusText() const {
    std::lock_guard guard(lock_);
    return statusHistory_.empty() ? std::wstring() : statusHistory_.back();
}

std::vector<std::wstring> CRebootDlg::StatusHistory() const {
    std::lock_guard guard(lock_);
    return statusHistory_;
}

std::wstring CRebootDlg::UserFolderPath(int shellFolderId) {
    wchar_t path[MAX_PATH] = {};
    // A folder the shell cannot resolve gives an empty path, not an error.
    if (FAILED(SHGetFolderPathW(nullptr, shellFolderId, nullptr, 0, path))) return {};
    return path;
}

bool CRebootDlg::BackupOptionTicked(int option) {
    const HWND main = TheApp().mainWindow.load();
    // The call is synchronous, so the caller waits for the main window's answer. With no main
    // window every option counts as unticked.
    return main && SendMessageW(main, WM_QUERY_BACKUP_OPTION, static_cast<WPARAM>(option), 0) != 0;
}

void CRebootDlg::RequestRestart() {
    const HWND main = TheApp().mainWindow.load();
    if (main) SendMessageW(main, WM_RESTART_AND_EXIT, 0, 0);
}

void CRebootDlg::StopAnimation(int mode) {
    animation_.Stop(mode);
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CRebootDlg::ShowFailureButtons(bool show) {
    // Posted: the worker never waits for the window thread here, which may be waiting for the worker.
    OnWindowThread([this, show] {
        if (back_) ShowWindow(back_, show ? SW_SHOW : SW_HIDE);
        if (retry_) ShowWindow(retry_, show ? SW_SHOW : SW_HIDE);
    });
}

bool CRebootDlg::FailureButtonsShown() const { return retry_ && IsWindowVisible(retry_); }

void CRebootDlg::RequestBack() {
    const HWND main = TheApp().mainWindow.load();
    if (main) PostMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, static_cast<LPARAM>(-1));
}

void CRebootDlg::RequestRetry() {
    const HWND main = TheApp().mainWindow.load();
    if (main) PostMessageW(main, WM_START_REBOOT_PREP, 0, 0);
}

void CRebootDlg::GoBack() {
    // Ignored while a preparation runs, so Back cannot navigate away in the middle of one; Retry
    // below follows the same rule.
    if (running_) return;
    ShowFailureButtons(false);
    RequestBack();
}

void CRebootDlg::Retry() {
    if (running_) return;
    ShowFailureButtons(false);
    RequestRetry();
}

// Always returns 1, so Prepare can return Fail's result as its own. A null messageLiteral skips
// the message box, and the Back and Retry buttons are shown only after the box call returns.
unsigned CRebootDlg::Fail(const char* statusLiteral, const char* messageLiteral, const std::wstring& detail) {
    SetStatus(Text(statusLiteral));
    StopAnimation(CGIFControl::kFailure);
    OnWindowThread([this] { jobIndicator_.Failed(); });
    if (messageLiteral) ShowMessageBox(FormatLiteralW(messageLiteral, detail.c_str()), MB_ICONERROR, false);
    ShowFailureButtons(true);
    return 1;
}

unsigned CRebootDlg::RunRebootPrep() {
    // running_ is held for the whole of Prepare, which keeps GoBack and Retry inert until the
    // result is known.
    running_ = true;
    OnWindowThread([this] { jobIndicator_.Preparing(); });
    const unsigned result = Prepare();
    // A stop lets go too; a failure has already shown its mark.
    OnWindowThread([this] {
        if (jobIndicator_.Running()) jobIndicator_.Stopped();
    });
    running_ = false;
    return result;
}

// The reinstall's preparation shown in the page: steps and progress in the status line, the question
// in a message box.
class RebootPageView : public FlowView {
public:
    explicit RebootPageView(CRebootDlg& page) : page_(page) {}
    void StepBegan(const std::wstring& text) override { page_.SetStatus(text); }
    // Only changes in the whole percent reach the taskbar. For example, reports of 5, 5 and 6 send
    // 5 and then 6, and a negative percent sends nothing. The status text is updated on every
    // call.
    void Progress(int percent, const std::wstring& text) override {
        // The taskbar hears of whole percents only: a folder of many small files reports often.
        if (percent >= 0 && percent != shownPercent_) {
            shownPercent_ = percent;
            page_.OnWindowThread([this, percent] { page_.jobIndicator_.Progress(percent); });
        }
        page_.SetStatus(text);
    }
    // The kind of question and the flag are ignored: a Yes press gives kYes, and any other answer,
    // including closing the box, gives kNo.
    FlowAnswer Ask(FlowQuestion, const std::wstring& text, bool) override {
        return ShowMessageBox(text, MB_YESNO | MB_ICONWARNING, false) == IDYES ? FlowAnswer::kYes : FlowAnswer::kNo;
    }
    void Warning(const std::wstring&) override {}
    // The flow stops as soon as the application has been asked to stop. Prepare then returns 1
    // without showing a failure.
    bool Cancelled() const override { return TheApp().StopRequested(); }

private:
    CRebootDlg& page_;
    int shownPercent_ = -1;
};

unsigned CRebootDlg::Prepare() {
    ShowFailureButtons(false);
    animation_.Start();
    ReinstallPreparationInputs inputs;
    // Options 0 to 2 line up with kUserFolderIds, and a folder's path is looked up only when its
    // option is ticked.
    for (std::size_t option = 0; option < kUserFolderCount; ++option) {
        UserFolderChoice& folder = inputs.folders[option];
        folder.save = BackupOptionTicked(static_cast<int>(option));
        if (folder.save) folder.path = UserFolderPath(kUserFolderIds[option]);
    }
    inputs.drivers = BackupOptionTicked(kOptionDrivers);
    inputs.wifi = BackupOptionTicked(kOptionWifi);
    // The Wi-Fi keys option is not even queried unless the Wi-Fi option is ticked, so keys are
    // never saved without the networks.
    inputs.wifiKeys = inputs.wifi && BackupOptionTicked(kOptionWifiKeys);

    RebootPageView view(*this);
    const FlowResult result = PrepareReinstallHandoff(inputs, view);
    const auto code = static_cast<ReinstallCode>(result.code);
    if (result.outcome == FlowOutcome::kStopped) return 1;  // the program ends: nothing to show
    // Any outcome other than done or stopped maps the flow's code to a status and a message
    // literal, and the detail is put into that message.
    if (result.outcome != FlowOutcome::kDone)
        return Fail(ReinstallStatusLiteral(code), ReinstallMessageLiteral(code), result.detail);
    // The restart request is sent only after the success animation and the finished mark, so the
    // page shows completion before the main window acts on it.
    StopAnimation(CGIFControl::kAnimation);
    OnWindowThread([this] { jobIndicator_.Finished(); });
    RequestRestart();
    return 0;
}
