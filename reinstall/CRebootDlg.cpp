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
#include "texts/handoff_texts.h"
#include "texts/systemexport_texts.h"
#include "ui/CMyMemDC.h"
#include "ui/MessageBox.h"

namespace {

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

constexpr COLORREF kStatusColour = 0x333333;
constexpr COLORREF kBandColour = 0xF5F5F5;
constexpr COLORREF kBorderColour = 0x352F28;

// The backed-up folders: shell folder id, destination subfolder, display name.
struct UserFolder {
    int shellFolderId;
    const char* subfolder;
    const char* displayName;
};
constexpr UserFolder kUserFolders[3] = {
    {CSIDL_DESKTOPDIRECTORY, lit::RebootFolderDesktop, lit::RebootNameDesktop},
    {CSIDL_PERSONAL, lit::RebootFolderDocuments, lit::RebootNameDocuments},
    {CSIDL_FAVORITES, lit::RebootFolderFavorites, lit::RebootNameFavorites},
};

// The backup options of the export (the main window's numbering).
constexpr int kOptionDrivers = 3;
constexpr int kOptionWifi = 4;
constexpr int kOptionWifiKeys = 5;

// The export's steps in the page's status line.
class StatusLineExportView : public ExportView {
public:
    StatusLineExportView(std::function<void(const std::wstring&)> show, std::function<bool()> stop)
        : show_(std::move(show)), stop_(std::move(stop)) {}

    void StepBegan(ExportPart part, ExportStep step, std::size_t number, std::size_t count) override {
        const std::wstring name = ExportPartName(part);
        if (step == ExportStep::kExporting) {
            show_(Text(lit::ExportStatusExporting) + name + Text(lit::RebootStatusBackupSuffix));
            return;
        }
        const char* infix = step == ExportStep::kCopying ? lit::RebootStatusBackupCopying : lit::RebootStatusBackupChecking;
        show_(Text(lit::RebootStatusBackupPrefix) + name + Text(infix) +
              FormatLiteralW(lit::RebootStatusCounter, static_cast<unsigned>(number), static_cast<unsigned>(count)));
    }
    bool StopRequested() override { return stop_(); }

private:
    std::function<void(const std::wstring&)> show_;
    std::function<bool()> stop_;
};

}  // namespace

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
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
        if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    back_ = button(kBackId, kBackRect, lit::RebootCaptionBack);
    retry_ = button(kRetryId, kRetryRect, lit::RebootCaptionRetry);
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

void CRebootDlg::SetStatus(const std::wstring& text) {
    {
        std::lock_guard guard(lock_);
        statusHistory_.push_back(text);
    }
    status_.SetText(text);
}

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
    if (FAILED(SHGetFolderPathW(nullptr, shellFolderId, nullptr, 0, path))) return {};
    return path;
}

bool CRebootDlg::BackupOptionTicked(int option) {
    const HWND main = TheApp().mainWindow.load();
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

void CRebootDlg::BackupUserFolder(const std::wstring& folder, const std::wstring& destination,
                                  const std::wstring& displayName) {
    CTarvikApp& app = TheApp();
    const std::wstring prefix = Text(lit::RebootStatusBackupPrefix) + displayName;
    SetStatus(prefix + Text(lit::RebootStatusBackupSuffix));
    int shownPercent = -1;
    const FolderBackupResult result = BackupFolderWithManifest(
        folder, destination,
        [&](BackupPhase phase, std::size_t number, std::size_t count) {
            // The taskbar hears of whole percents only: a folder of many small files reports often.
            const int percent = count > 0 ? static_cast<int>(number * 100 / count) : 0;
            if (percent != shownPercent) {
                shownPercent = percent;
                OnWindowThread([this, percent] { jobIndicator_.Progress(percent); });
            }
            const char* infix = phase == BackupPhase::Copying ? lit::RebootStatusBackupCopying : lit::RebootStatusBackupChecking;
            SetStatus(prefix + Text(infix) +
                      FormatLiteralW(lit::RebootStatusCounter, static_cast<unsigned>(number), static_cast<unsigned>(count)));
        },
        [&app] { return app.StopRequested(); }, FolderWalkRules{app.machine, VolumeIdentity(app.systemDrive + L"\\")});
    for (const BackupProblem& problem : result.problems) {
        app.programLog.Write(1, RevealLiteralW(lit::RebootLogNotSaved), problem.relativePath.c_str(), problem.reason.c_str());
        notSaved_.push_back({displayName, destination + Text(lit::BackupFailedSuffix), problem});
    }
}

std::wstring CRebootDlg::ExportDriversAndWifiProfiles() {
    CTarvikApp& app = TheApp();
    ExportRequest request;
    request.backupFolder = app.userBackupDir;
    request.drivers = BackupOptionTicked(kOptionDrivers);
    request.wifi = BackupOptionTicked(kOptionWifi);
    request.wifiKeys = request.wifi && BackupOptionTicked(kOptionWifiKeys);
    request.showToolWindows = app.showToolWindows;
    if ((!request.drivers && !request.wifi) || !app.machine) return {};
    StatusLineExportView view([this](const std::wstring& text) { SetStatus(text); }, [&app] { return app.StopRequested(); });
    const ExportResult result = ExportDriversAndWifi(*app.machine, request, view);
    for (const ExportPartResult& part : result.parts) {
        const std::wstring name = ExportPartName(part.part);
        for (const BackupProblem& problem : part.problems) {
            // Wi-Fi profiles are named after the networks: only the reason is logged.
            const std::wstring logged = part.part == ExportPart::kWifi ? std::wstring() : problem.relativePath;
            app.programLog.Write(1, RevealLiteralW(lit::ExportLogNotSaved), name.c_str(), logged.c_str(), problem.reason.c_str());
            notSaved_.push_back({name, part.folder + Text(lit::BackupFailedSuffix), problem});
        }
    }
    for (const BackupProblem& problem : result.problems) {
        app.programLog.Write(1, RevealLiteralW(lit::RebootLogNotSaved), problem.relativePath.c_str(), problem.reason.c_str());
        notSaved_.push_back({Text(lit::ExportRestoreFilesName), {}, problem});
    }
    const ExportPartResult* drivers = result.Part(ExportPart::kDrivers);
    return result.Saved(ExportPart::kDrivers) && drivers ? drivers->folder : std::wstring();
}

bool CRebootDlg::AskAboutNotSaved() {
    if (notSaved_.empty()) return true;
    std::wstring text = Text(lit::RebootNotSavedIntro) + L"\n";
    for (std::size_t i = 0; i < notSaved_.size() && i < kProblemsShown; ++i) {
        const NotSaved& item = notSaved_[i];
        text += FormatLiteralW(lit::RebootNotSavedLine, item.folderName.c_str(), item.problem.relativePath.c_str(),
                       item.problem.reason.c_str()) + L"\n";
    }
    if (notSaved_.size() > kProblemsShown) {
        text += FormatLiteralW(lit::RebootNotSavedMore, static_cast<unsigned>(notSaved_.size() - kProblemsShown)) + L"\n";
        std::wstring lastList;
        for (const NotSaved& item : notSaved_) {
            if (item.listFile == lastList) continue;
            text += item.listFile + L"\n";
            lastList = item.listFile;
        }
    }
    text += L"\n" + Text(lit::RebootNotSavedQuestion);
    return ShowMessageBox(text, MB_YESNO | MB_ICONWARNING, false) == IDYES;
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
    if (running_) return;
    ShowFailureButtons(false);
    RequestBack();
}

void CRebootDlg::Retry() {
    if (running_) return;
    ShowFailureButtons(false);
    RequestRetry();
}

unsigned CRebootDlg::Fail(const char* statusLiteral, const char* messageLiteral, const std::wstring& detail) {
    SetStatus(Text(statusLiteral));
    StopAnimation(CGIFControl::kFailure);
    OnWindowThread([this] { jobIndicator_.Failed(); });
    if (messageLiteral) ShowMessageBox(FormatLiteralW(messageLiteral, detail.c_str()), MB_ICONERROR, false);
    ShowFailureButtons(true);
    return 1;
}

unsigned CRebootDlg::RunRebootPrep() {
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

unsigned CRebootDlg::Prepare() {
    CTarvikApp& app = TheApp();
    ShowFailureButtons(false);
    SetStatus(Text(lit::RebootStatusFirst));
    animation_.Start();
    notSaved_.clear();

    // 1. The user's folders, before anything changes.
    for (int option = 0; option < 3; ++option) {
        if (app.StopRequested()) return 1;
        if (!BackupOptionTicked(option)) continue;
        const std::wstring folder = UserFolderPath(kUserFolders[option].shellFolderId);
        // A ticked folder that cannot be found would be lost without a word.
        if (folder.empty() || !IsFolder(folder))
            return Fail(lit::RebootStatusFolderMissing, lit::RebootFolderMissingMessage, Text(kUserFolders[option].displayName));
        BackupUserFolder(folder, app.userBackupDir + Text(kUserFolders[option].subfolder),
                         Text(kUserFolders[option].displayName));
    }
    if (app.StopRequested()) return 1;
    const std::wstring driverFolder = ExportDriversAndWifiProfiles();
    if (app.StopRequested()) return 1;
    // Nothing is changed before the user has seen what would be lost.
    if (!AskAboutNotSaved()) return Fail(lit::RebootStatusStopped, nullptr);

    const bool peKnown = app.reinstallPeIndex >= 0 && static_cast<std::size_t>(app.reinstallPeIndex) < app.peEntries.size();
    const bool osKnown = app.selectedOsIndex >= 0 && static_cast<std::size_t>(app.selectedOsIndex) < app.osEntries.size();
    if (!peKnown || !osKnown) return Fail(lit::RebootStatusNoImage, lit::RebootNoImageMessage);

    // 2. The waits: nothing is armed while the program may still be closed.
    if (WaitForSingleObject(app.readyEvent.Get(), 0) == WAIT_TIMEOUT) {
        SetStatus(Text(lit::RebootStatusWaiting));
        if (!app.WaitForReady(INFINITE)) return 1;  // the program ends
    }
    if (app.StopRequested()) return 1;

    // 3. The boot entries and the hand-off, one hand-off at a time; any failure undoes all of it.
    SetStatus(Text(lit::RebootStatusPreparing));
    const std::shared_ptr<HandoffSession> session = HandoffSession::Begin(HandoffJob::kReinstall);
    if (!session) return Fail(lit::RebootStatusBusy, lit::RebootBusyMessage);
    HandoffPlan plan;
    plan.markerName = ReinstallMarkerName();
    plan.values = ReinstallHandoffValues(app.osEntries[static_cast<std::size_t>(app.selectedOsIndex)], driverFolder);
    const ArmResult armed = session->Arm(plan, [&app] { return app.StopRequested(); });
    switch (armed) {
        case ArmResult::kArmed: break;
        case ArmResult::kStopped: return Fail(lit::RebootStatusStopped, nullptr);
        case ArmResult::kNoImage: return Fail(lit::RebootStatusNoImage, lit::RebootNoImageMessage);
        case ArmResult::kStoresNotSaved:
        case ArmResult::kNoBootEntry: return Fail(lit::RebootStatusNoBootEntry, lit::RebootNoBootEntryMessage);
        case ArmResult::kSettingsNotWritten:
            return Fail(lit::RebootStatusHandoffFailed, lit::RebootHandoffFailedMessage, Text(lit::RebootWhatSettings));
        case ArmResult::kMarkerNotWritten:
            return Fail(lit::RebootStatusHandoffFailed, lit::RebootHandoffFailedMessage, Text(lit::RebootWhatMarker));
        default:
            return Fail(lit::RebootStatusHandoffFailed, lit::RebootHandoffFailedMessage, Text(lit::RebootWhatHandoff));
    }

    // 4. The restart: once committed, nothing is undone any more.
    if (app.StopRequested() || !session->Commit()) {
        session->Undo();
        return Fail(lit::RebootStatusStopped, nullptr);
    }
    SetStatus(Text(lit::RebootStatusFinal));
    StopAnimation(CGIFControl::kAnimation);
    OnWindowThread([this] { jobIndicator_.Finished(); });
    RequestRestart();
    return 0;
}
