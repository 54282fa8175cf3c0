#include "backup/CGhostDlg.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <cstdarg>
#include <cwchar>
#include <set>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "backup/GhostFlow.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/SystemFolders.h"
#include "foundation/TextUtils.h"
#include "framework/Dpi.h"
#include "framework/Handles.h"
#include "framework/UiTask.h"
#include "machine/Machine.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/HandoffSession.h"
#include "texts/ghost_texts.h"
#include "texts/handoff_texts.h"
#include "ui/CMyMemDC.h"
#include "ui/MessageBox.h"

namespace {

constexpr COLORREF kTextColour = 0x333333;
constexpr COLORREF kFrameColour = 0x999999;
constexpr COLORREF kLineColour = 0xF5F5F5;
constexpr COLORREF kBorderColour = 0x352F28;
constexpr std::size_t kStatusHistoryLimit = 256;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

std::wstring Upper(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && SameTextIgnoringCase(text.substr(text.size() - end.size()), end);
}

std::wstring Extension(int format) { return GhostImageExtension(format); }

// A dialog filter "name|pattern|..." in the dialog's form: parts separated and ended by NULs.
std::wstring DialogFilter(const std::wstring& filter) {
    std::wstring result = filter;
    for (wchar_t& c : result)
        if (c == L'|') c = L'\0';
    result.push_back(L'\0');
    return result;
}
}  // namespace

// The job's events on the page: every step and progress a status line (from the worker: SetStatus
// posts), the share on the taskbar. The Ghost job asks nothing once it runs; the question before it is
// the page's own.
class CGhostDlg::JobView : public FlowView {
public:
    JobView(CGhostDlg& page, const std::atomic<bool>& stop) : page_(page), stop_(stop) {}
    void StepBegan(const std::wstring& text) override { page_.SetStatus(text); }
    void Progress(int percent, const std::wstring& text) override {
        page_.SetStatus(text);
        if (percent < 0) return;
        CGhostDlg& page = page_;
        page.OnWindowThread([&page, percent] { page.jobIndicator_.Progress(percent); });
    }
    FlowAnswer Ask(FlowQuestion, const std::wstring&, bool) override { return FlowAnswer::kUnanswered; }
    void Warning(const std::wstring& text) override { page_.SetStatus(text); }
    bool Cancelled() const override { return stop_ || page_.stopRequested_; }
    void Armed() override { page_.HandoffWritten(); }

private:
    CGhostDlg& page_;
    const std::atomic<bool>& stop_;
};

CGhostDlg::CGhostDlg() : TarvikPage(kTemplateId) {}

CGhostDlg::~CGhostDlg() { JoinThreads(); }

void CGhostDlg::JoinThreads() {
    jobThread_.RequestStop();
    jobThread_.Join();
}

bool CGhostDlg::OnInitDialog() {
    CreateControls();
    return true;
}

void CGhostDlg::CreateControls() {
    const HWND page = Handle();
    const auto picture = [page](CPicStaticCtrl& control, const RECT& rect, const char* image) {
        control.CreatePicture(page, 0, rect);
        control.SetImageName(Text(image));
    };
    picture(backupTitle_, RECT{70, 30, 245, 79}, lit::GhostBackupTitleImage);
    picture(backupTips_, RECT{70, 94, 570, 109}, lit::GhostBackupTipsImage);
    picture(backupPathLabel_, RECT{70, 125, 170, 150}, lit::GhostBackupPathImage);
    picture(formatLabel_, RECT{70, 171, 140, 196}, lit::GhostFormatImage);
    picture(restoreTitle_, RECT{70, 260, 245, 309}, lit::GhostRestoreTitleImage);
    picture(restoreTips_, RECT{70, 324, 570, 339}, lit::GhostRestoreTipsImage);
    picture(restorePathLabel_, RECT{70, 357, 170, 382}, lit::GhostRestorePathImage);
    picture(restoreNote_, RECT{70, 401, 341, 426}, lit::GhostRestoreNoteImage);

    const auto edit = [page](int id, const RECT& layout) {
        const RECT rect = LayoutRect(page, layout);
        return CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, rect.left,
                               rect.top, rect.right - rect.left, rect.bottom - rect.top, page,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    };
    backupPathEdit_ = edit(kBackupPathId, RECT{177, 130, 437, 145});
    restorePathEdit_ = edit(kRestorePathId, RECT{177, 361, 437, 376});
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(page, WM_GETFONT, 0, 0));
    if (font) {
        SendMessageW(backupPathEdit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SendMessageW(restorePathEdit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    editBrush_.Reset(CreateSolidBrush(RGB(255, 255, 255)));

    const DWORD push = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    chooseBackup_.CreateButton(page, kChooseBackupId, RECT{450, 127, 500, 152}, push);
    chooseBackup_.SetSkin(Text(lit::GhostChooseImage1), Text(lit::GhostChooseImage2));
    chooseRestore_.CreateButton(page, kChooseRestoreId, RECT{450, 357, 500, 382}, push);
    chooseRestore_.SetSkin(Text(lit::GhostChooseImage1), Text(lit::GhostChooseImage2));
    startBackup_.CreateButton(page, kStartBackupId, RECT{760, 129, 850, 159}, push);
    startBackup_.SetSkin(Text(lit::GhostStartBackupImage1), Text(lit::GhostStartBackupImage2));
    startRestore_.CreateButton(page, kStartRestoreId, RECT{760, 355, 850, 385}, push);
    startRestore_.SetSkin(Text(lit::GhostStartRestoreImage1), Text(lit::GhostStartRestoreImage2));
    format1_.CreateButton(page, kFormat1Id, RECT{146, 171, 221, 196}, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON);
    format1_.SetSkin(Text(lit::GhostFormat1Image1), Text(lit::GhostFormat1Image2));
    format2_.CreateButton(page, kFormat2Id, RECT{281, 171, 356, 196}, WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON);
    format2_.SetSkin(Text(lit::GhostFormat2Image1), Text(lit::GhostFormat2Image2));
    SendMessageW(format1_.Handle(), BM_SETCHECK, BST_CHECKED, 0);

    animation_.CreateAnimation(page, 0, RECT{420, 180, 500, 260}, 0);
    animation_.LoadAnimation(Text(lit::GhostAnimation), Text(lit::GhostAnimationDone), Text(lit::GhostAnimationFailed));
    status_.CreateText(page, kStatusId, RECT{260, 300, 660, 320}, L"", SS_CENTER | SS_NOPREFIX);
    status_.SetTextColor(kTextColour);
    status_.SetBackground(RGB(255, 255, 255));
    status_.SetFontByHeight(-14, Text(lit::GhostFontFace).c_str());
}

// --- Paths and formats ---

std::wstring CGhostDlg::DefaultBackupName() const {
    const CTarvikApp& app = TheApp();
    return app.shortPrefix + Text(lit::GhostNameInfix) + app.osName +
           Text(app.os64Bit ? lit::GhostBits64 : lit::GhostBits32);
}

std::wstring CGhostDlg::BackupFolder() const { return WithoutTrailingSeparators(TheApp().workDir) + Text(lit::GhostSubfolder); }

void CGhostDlg::RefreshBackupPath() {
    const std::wstring workDir = WithoutTrailingSeparators(TheApp().workDir);
    if (workDir.empty()) return;
    std::wstring folder = BackupFolder();
    if (!IsFolder(folder)) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (!IsFolder(folder)) folder = workDir;
    {
        std::lock_guard guard(lock_);
        backupPath_ = Upper(folder + Text(lit::GhostSeparator) + DefaultBackupName() + Extension(imageFormat_));
    }
    ShowBackupPath();
}

void CGhostDlg::SetImageFormat(int format) {
    if (format != 1 && format != 2) return;
    if (format == imageFormat_) return;
    {
        std::lock_guard guard(lock_);
        const std::wstring old = Extension(imageFormat_);
        if (EndsWith(backupPath_, old)) backupPath_.resize(backupPath_.size() - old.size());
        if (!backupPath_.empty()) backupPath_ += Extension(format);
    }
    imageFormat_ = format;
    if (format1_.Handle()) {
        SendMessageW(format1_.Handle(), BM_SETCHECK, format == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
        SendMessageW(format2_.Handle(), BM_SETCHECK, format == 2 ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ShowBackupPath();
}

void CGhostDlg::ShowBackupPath() {
    if (backupPathEdit_) SetWindowTextW(backupPathEdit_, BackupPath().c_str());
}

std::wstring CGhostDlg::BackupPath() const {
    std::lock_guard guard(lock_);
    return backupPath_;
}

std::wstring CGhostDlg::RestorePath() const {
    std::lock_guard guard(lock_);
    return restorePath_;
}

namespace {

// The common file dialogs' settings for an image file; `file` holds the proposed name and the choice.
OPENFILENAMEW ImageFileDialog(HWND owner, const std::wstring& filter, wchar_t (&file)[MAX_PATH], const std::wstring& folder,
                              const std::wstring& title, DWORD flags) {
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | flags;
    return dialog;
}

}  // namespace

bool CGhostDlg::AskBackupFile(const std::wstring& folder, const std::wstring& defaultName, std::wstring& path) {
    wchar_t file[MAX_PATH] = {};
    wcsncpy(file, defaultName.c_str(), MAX_PATH - 1);
    const std::wstring filter = DialogFilter(Text(imageFormat_ == 2 ? lit::GhostSaveFilter2 : lit::GhostSaveFilter1));
    const std::wstring title = Text(lit::GhostSaveTitle);
    const std::wstring extension = Text(imageFormat_ == 2 ? lit::GhostDefaultExtension2 : lit::GhostDefaultExtension1);
    OPENFILENAMEW dialog = ImageFileDialog(GetAncestor(Handle(), GA_ROOT), filter, file, folder, title, OFN_OVERWRITEPROMPT);
    dialog.lpstrDefExt = extension.c_str();
    if (!GetSaveFileNameW(&dialog)) return false;
    path = file;
    return true;
}

bool CGhostDlg::AskRestoreFile(const std::wstring& folder, std::wstring& path) {
    wchar_t file[MAX_PATH] = {};
    const std::wstring filter = DialogFilter(Text(lit::GhostOpenFilter));
    const std::wstring title = Text(lit::GhostOpenTitle);
    OPENFILENAMEW dialog = ImageFileDialog(GetAncestor(Handle(), GA_ROOT), filter, file, folder, title, OFN_FILEMUSTEXIST);
    if (!GetOpenFileNameW(&dialog)) return false;
    path = file;
    return true;
}

void CGhostDlg::ChooseBackupFile() {
    std::wstring path;
    if (!AskBackupFile(BackupFolder(), DefaultBackupName(), path) || path.empty()) return;
    if (GhostPathOnSystemDrive(path)) {
        ShowMessageBox(FormatLiteralW(lit::GhostBackupOnSystem, TheApp().systemDrive.c_str()), MB_ICONERROR, false);
        return;
    }
    {
        std::lock_guard guard(lock_);
        backupPath_ = WithGhostImageExtension(path, imageFormat_);
    }
    ShowBackupPath();
}

void CGhostDlg::ChooseRestoreFile() {
    std::wstring path;
    if (!AskRestoreFile(BackupFolder(), path) || path.empty()) return;
    if (GhostPathOnSystemDrive(path)) {
        ShowMessageBox(FormatLiteralW(lit::GhostRestoreOnSystem, TheApp().systemDrive.c_str()), MB_ICONERROR, false);
        return;
    }
    {
        std::lock_guard guard(lock_);
        restorePath_ = path;
    }
    if (restorePathEdit_) SetWindowTextW(restorePathEdit_, path.c_str());
}

// --- Starting and ending a job ---

bool CGhostDlg::Refused(int job, const std::wstring& path) {
    const FlowResult check = CheckGhostJob({job == kRestoreJob ? GhostJob::kRestore : GhostJob::kBackup, path});
    if (check.outcome == FlowOutcome::kDone) return false;
    ShowMessageBox(GhostFailureText(check), MB_ICONERROR, false);
    return true;
}

void CGhostDlg::StartBackup() {
    if (view_ != kNormalView) return;
    // The default path lies in the work folder, which may be on the system partition itself.
    const std::wstring path = BackupPath();
    if (Refused(kBackupJob, path)) return;
    if (ShowMessageBox(FormatLiteralW(lit::GhostAskBackup, TheApp().systemDrive.c_str(), path.c_str()),
                       MB_YESNO | MB_ICONQUESTION, false) != IDYES)
        return;
    StartJob(kBackupJob);
}

void CGhostDlg::StartRestore() {
    if (view_ != kNormalView) return;
    const std::wstring path = RestorePath();
    if (Refused(kRestoreJob, path)) return;
    if (ShowMessageBox(FormatLiteralW(lit::GhostAskRestore, TheApp().systemDrive.c_str(), GhostSystemPartitionSize().c_str(),
                                      path.c_str()),
                       MB_YESNO | MB_ICONWARNING, false) != IDYES)
        return;
    StartJob(kRestoreJob);
}

void CGhostDlg::StartJob(int job) {
    // A stopped job's thread is done before a new one begins; the window thread never waits for it.
    if (!JobThreadsIdle()) {
        ShowMessageBox(Text(lit::GhostStillStopping), MB_ICONINFORMATION, false);
        return;
    }
    jobThread_.Join();
    job_ = job;
    stopRequested_ = false;
    {
        std::lock_guard guard(lock_);
        statusHistory_.clear();
    }
    SwitchView(kProgressView);
    if (!jobThread_.Start([this](const std::atomic<bool>& stop) { RunJob(stop); })) SwitchView(kNormalView);
}

void CGhostDlg::RunJob(const std::atomic<bool>& stop) {
    JobView view(*this, stop);
    const bool restore = job_ == kRestoreJob;
    const FlowResult result =
        RunGhostAfterCheck({restore ? GhostJob::kRestore : GhostJob::kBackup, restore ? RestorePath() : BackupPath()}, view);
    switch (result.outcome) {
        case FlowOutcome::kDone:
            animation_.Stop(CGIFControl::kSuccess);
            OnWindowThread([this] { jobIndicator_.Finished(); });
            RequestRestart();
            return;
        case FlowOutcome::kStopped:
            // Stopped while armed: what was armed is undone now. Stopped before, the view went back
            // at the stop already.
            if (static_cast<GhostCode>(result.code) == GhostCode::kArmStopped) SetStatus(Text(lit::GhostStatusStopped));
            OnWindowThread([this] { SwitchView(kNormalView); });
            return;
        default: EndJob(GhostFailureText(result)); return;
    }
}

void CGhostDlg::EndJob(const std::wstring& message) {
    // Called on the job's thread: the box and the view belong to the window thread, which may be
    // waiting for this very thread.
    OnWindowThread([this, message] {
        jobIndicator_.Failed();
        animation_.Stop(CGIFControl::kFailure);
        if (!message.empty()) ShowMessageBox(message, MB_ICONERROR, false);
        SwitchView(kNormalView);
    });
}

void CGhostDlg::StopGhostJob() {
    {
        std::lock_guard guard(lock_);
        stopRequested_ = true;
    }
    jobThread_.RequestStop();
    // Never waits here: a hand-off in progress undoes what it made and then brings the normal view
    // back itself; without one the view goes back now.
    if (jobThread_.IsRunning() && HandoffSession::Holder() == HandoffJob::kGhost) {
        SetStatus(Text(lit::GhostStatusStopping));
        return;
    }
    animation_.Stop(CGIFControl::kAnimation);
    SwitchView(kNormalView);
}

void CGhostDlg::RequestRestart() {
    const HWND main = TheApp().mainWindow.load();
    if (main) SendMessageW(main, WM_RESTART_AND_EXIT, 0, 0);
}

bool CGhostDlg::JobThreadsIdle() const { return !jobThread_.IsRunning(); }

// --- Views and painting ---

void CGhostDlg::SwitchView(int view) {
    if (view == view_) return;
    const HWND normal[] = {backupTitle_.Handle(),   backupTips_.Handle(),      backupPathLabel_.Handle(),
                           formatLabel_.Handle(),   restoreTitle_.Handle(),    restoreTips_.Handle(),
                           restorePathLabel_.Handle(), restoreNote_.Handle(),  chooseBackup_.Handle(),
                           chooseRestore_.Handle(), startBackup_.Handle(),     startRestore_.Handle(),
                           format1_.Handle(),       format2_.Handle(),         backupPathEdit_,
                           restorePathEdit_};
    if (view == kProgressView) {
        for (HWND control : normal)
            if (control) ShowWindow(control, SW_HIDE);
        ghostJobRunning = 1;
        jobIndicator_.Preparing();
        ShowWindow(status_.Handle(), SW_SHOW);
        ShowWindow(animation_.Handle(), SW_SHOW);
        animation_.Start();
    } else {
        if (animation_.IsRunning()) animation_.Stop(CGIFControl::kAnimation);
        ShowWindow(status_.Handle(), SW_HIDE);
        ShowWindow(animation_.Handle(), SW_HIDE);
        for (HWND control : normal)
            if (control) ShowWindow(control, SW_SHOW);
        ghostJobRunning = 0;
        // A failure keeps its mark on the taskbar; any other end takes the progress away.
        if (jobIndicator_.Running()) jobIndicator_.Stopped();
    }
    view_ = view;
    if (Handle()) InvalidateRect(Handle(), nullptr, TRUE);
}

void CGhostDlg::SetStatus(const std::wstring& text) {
    {
        // A long download reports many times a second: the history keeps the recent texts only.
        std::lock_guard guard(lock_);
        if (statusHistory_.size() >= kStatusHistoryLimit) statusHistory_.erase(statusHistory_.begin());
        statusHistory_.push_back(text);
    }
    // A worker never sends to the window thread (SetWindowText would wait for it, and the window thread
    // may be waiting for the worker while it stops the queue): it posts the text instead.
    if (Handle() && GetWindowThreadProcessId(Handle(), nullptr) != GetCurrentThreadId())
        OnWindowThread([this, text] { status_.SetText(text); });
    else
        status_.SetText(text);
}

std::wstring CGhostDlg::StatusText() const {
    std::lock_guard guard(lock_);
    return statusHistory_.empty() ? std::wstring() : statusHistory_.back();
}

std::vector<std::wstring> CGhostDlg::StatusHistory() const {
    std::lock_guard guard(lock_);
    return statusHistory_;
}


void CGhostDlg::Paint() {
    PAINTSTRUCT paint;
    const HDC target = BeginPaint(Handle(), &paint);
    {
        CMyMemDC dc(target, Handle());
        const RECT client = dc.Client();
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (view_ == kNormalView) {
            UniqueBrush frame(CreateSolidBrush(kFrameColour));
            const RECT frames[] = {{176, 127, 446, 152}, {176, 357, 446, 382}};
            for (const RECT& rect : frames) FrameRect(dc, &rect, frame.Get());
            UniqueBrush line(CreateSolidBrush(kLineColour));
            const RECT divider{70, 230, 850, 231};
            FillRect(dc, &divider, line.Get());
        }
        UniqueBrush border(CreateSolidBrush(kBorderColour));
        const RECT edges[] = {{0, 0, 1, client.bottom},
                              {0, client.bottom - 1, client.right, client.bottom},
                              {client.right - 1, 0, client.right, client.bottom}};
        for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
    }
    EndPaint(Handle(), &paint);
}

LRESULT CGhostDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kStartBackupId: StartBackup(); return 0;
                    case kStartRestoreId: StartRestore(); return 0;
                    case kChooseBackupId: ChooseBackupFile(); return 0;
                    case kChooseRestoreId: ChooseRestoreFile(); return 0;
                    case kFormat1Id: SetImageFormat(1); return 0;
                    case kFormat2Id: SetImageFormat(2); return 0;
                }
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT: {
            const HWND control = reinterpret_cast<HWND>(lParam);
            if (control == backupPathEdit_ || control == restorePathEdit_) {
                const HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, kTextColour);
                SetBkColor(dc, RGB(255, 255, 255));
                return reinterpret_cast<LRESULT>(editBrush_.Get());
            }
            break;
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(); return 0;
        case WM_DESTROY:
            // No thread of the job reports to this window any more.
            {
                std::lock_guard guard(lock_);
                stopRequested_ = true;
            }
            JoinThreads();
            break;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
