#include "reinstall/CRebootDlg.h"

#include <shlobj.h>

#include <cstdarg>
#include <cwchar>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueRecords.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/BootHandoff.h"
#include "texts/handoff_texts.h"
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

}  // namespace

bool CRebootDlg::OnInitDialog() {
    animation_.CreateAnimation(Handle(), 0, kAnimationRect);
    animation_.LoadAnimation(Text(lit::RebootAnimation), Text(lit::RebootAnimationDone), Text(lit::RebootAnimationFailed));
    const std::wstring first = Text(lit::RebootStatusFirst);
    status_.CreateText(Handle(), kStatusId, kStatusRect, first, WS_VISIBLE | SS_CENTER);
    status_.SetTextColor(kStatusColour);
    status_.SetFontByHeight(-14, Text(lit::RebootFontFace).c_str());
    steps_.Create(Handle(), CStepIndicator::kSteps);
    std::lock_guard guard(lock_);
    statusHistory_.assign(1, first);
    return true;
}

LRESULT CRebootDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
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
        CMyMemDC dc(target);
        RECT client{};
        GetClientRect(Handle(), &client);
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
    const FolderBackupResult result = BackupFolderWithManifest(
        folder, destination,
        [&](BackupPhase phase, std::size_t number, std::size_t count) {
            const char* infix = phase == BackupPhase::Copying ? lit::RebootStatusBackupCopying : lit::RebootStatusBackupChecking;
            SetStatus(prefix + Text(infix) +
                      FormatLiteralW(lit::RebootStatusCounter, static_cast<unsigned>(number), static_cast<unsigned>(count)));
        },
        [&app] { return app.StopRequested(); });
    for (const BackupProblem& problem : result.problems) {
        app.programLog.Write(1, RevealLiteralW(lit::RebootLogNotSaved), problem.relativePath.c_str(), problem.reason.c_str());
        notSaved_.push_back({displayName, destination + Text(lit::BackupFailedSuffix), problem});
    }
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

unsigned CRebootDlg::Fail(const char* statusLiteral, const char* messageLiteral) {
    SetStatus(Text(statusLiteral));
    StopAnimation(CGIFControl::kFailure);
    if (messageLiteral) ShowMessageBox(Text(messageLiteral), MB_ICONERROR, false);
    return 1;
}

unsigned CRebootDlg::RunRebootPrep() {
    CTarvikApp& app = TheApp();
    animation_.Start();
    notSaved_.clear();

    for (int option = 0; option < 3; ++option) {
        if (app.StopRequested()) return 1;
        if (!BackupOptionTicked(option)) continue;
        const std::wstring folder = UserFolderPath(kUserFolders[option].shellFolderId);
        if (folder.empty()) continue;
        BackupUserFolder(folder, app.userBackupDir + Text(kUserFolders[option].subfolder),
                         Text(kUserFolders[option].displayName));
    }
    if (app.StopRequested()) return 1;
    // Nothing is changed before the user has seen what would be lost.
    if (!AskAboutNotSaved()) return Fail(lit::RebootStatusStopped, nullptr);

    SetStatus(Text(lit::RebootStatusPreparing));
    const bool peKnown = app.reinstallPeIndex >= 0 && static_cast<std::size_t>(app.reinstallPeIndex) < app.peEntries.size();
    const bool osKnown = app.selectedOsIndex >= 0 && static_cast<std::size_t>(app.selectedOsIndex) < app.osEntries.size();
    if (!peKnown || !osKnown) return Fail(lit::RebootStatusNoImage, lit::RebootNoImageMessage);
    WriteSettingsPeChoice();
    SetImageLocation(EntryLocalPath(app.peEntries[static_cast<std::size_t>(app.reinstallPeIndex)]));
    // Without an entry the restart would only start this Windows again.
    if (PrepareBootMenus() == 0) return Fail(lit::RebootStatusNoBootEntry, lit::RebootNoBootEntryMessage);

    SetStatus(Text(lit::RebootStatusHandoff));
    CreateMarkerFile(ReinstallMarkerName());
    WriteHandoffFile(ReinstallHandoffValues(app.osEntries[static_cast<std::size_t>(app.selectedOsIndex)]));

    if (WaitForSingleObject(app.readyEvent.Get(), 0) == WAIT_TIMEOUT) {
        SetStatus(Text(lit::RebootStatusWaiting));
        if (!app.WaitForReady(INFINITE)) return 1;  // the program ends
    }
    SetStatus(Text(lit::RebootStatusFinal));
    StopAnimation(CGIFControl::kAnimation);
    RequestRestart();
    return 0;
}
