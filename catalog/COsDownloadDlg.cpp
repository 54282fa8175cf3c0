/*
 * Runs the reinstall flow's download page, which checks and fetches the files the reinstall needs
 * and then leads on to the restart page. OnInitDialog builds the controls and gives the queue this
 * page's window. WM_DOWNLOAD_STEP messages that reach the window are handed back to queue_.Step. A
 * thread started by the main window enters through DownloadThread, RunDownload and PrepareJob,
 * asks the queue which reinstall files still need fetching, and starts the queue's job with them.
 * The queue reports through OnDownloadEvent; each event is copied into a task that OnWindowThread
 * runs on the window thread, where ShowEvent updates the lines, the progress bar, the job
 * indicator and the buttons. Pause, resume and back act on queue_.State(), and the queue is shut
 * down once, on WM_DESTROY or in the destructor.
 */
#include "catalog/COsDownloadDlg.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/UiTask.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/download_texts.h"
#include "ui/CMyMemDC.h"
#include "ui/MessageBox.h"

namespace {

constexpr COLORREF kBandColour = RGB(245, 245, 245);
constexpr COLORREF kBorderColour = RGB(40, 47, 53);
constexpr COLORREF kHeadingColour = RGB(33, 33, 33);
constexpr COLORREF kFrameColour = RGB(0xD9, 0xDE, 0xE3);
constexpr COLORREF kTextColour = RGB(0x33, 0x33, 0x33);
constexpr RECT kHeadingRect = {245, 50, 365, 70};
constexpr RECT kFrameRect = {240, 185, 880, 305};

// Each call turns a lit:: constant into a fresh wide string through RevealLiteralW, so texts are
// made where they are used and are not kept in members.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

}  // namespace

// joinTimeoutMs_ is declared before queue_, so it is set before the queue is built. The queue gets
// this page as its owner, so its events come back through OnDownloadEvent.
COsDownloadDlg::COsDownloadDlg()
    : TarvikPage(kTemplateId), joinTimeoutMs_(TheApp().workerJoinTimeoutMs), queue_(*this) {
    // downloadState follows the queue's state (0, 1 or 2) without the queue being asked, for code
    // that only holds the public member.
    queue_.MirrorStateInto(&downloadState);
}

// Usually done when the window went; a page kept past the application object has nothing left to do.
COsDownloadDlg::~COsDownloadDlg() { ShutDownQueue(); }

void COsDownloadDlg::ShutDownQueue() {
    // The IsShutDown check lets both WM_DESTROY and the destructor call this; whichever comes
    // second does nothing.
    if (!queue_.IsShutDown()) queue_.Shutdown(joinTimeoutMs_);
}

bool COsDownloadDlg::OnInitDialog() {
    CreateControls();
    // Done after the controls exist, so no step can reach the page before there is something to
    // show it on.
    queue_.SetStepWindow(Handle());
    return true;
}

void COsDownloadDlg::CreateControls() {
    const HWND page = Handle();
    steps_.Create(page, kFlowStep);
    titlePicture_.CreatePicture(page, 0, RECT{240, 5, 380, 35});
    titlePicture_.SetImageName(Text(lit::DlTitleImage));
    // A negative height asks GDI for the character height rather than the cell height; this font
    // is used only by Paint for the heading.
    headingFont_.Reset(CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, Text(lit::DlFontFace).c_str()));

    const std::wstring face = Text(lit::DlFontFace);
    // Every text line gets the same font, flags and white background; the lines start at x 245 or
    // more, inside the white area Paint fills beside the 200-wide band.
    const auto line = [&](CColorText_Static& control, int id, const RECT& rect, COLORREF colour) {
        control.CreateText(page, id, rect, L"", WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
        control.SetFontByHeight(-13, face.c_str());
        control.SetTextColor(colour);
        control.SetBackground(RGB(255, 255, 255));
    };
    line(statusLine_, kStatusLineId, RECT{245, 150, 880, 172}, kStatusColour);
    line(itemLine_, kItemLineId, RECT{255, 197, 865, 219}, kTextColour);
    line(speedLine_, kSpeedLineId, RECT{255, 262, 455, 284}, kTextColour);
    line(remainingLine_, kRemainingLineId, RECT{460, 262, 660, 284}, kTextColour);
    line(sizeLine_, kSizeLineId, RECT{665, 262, 865, 284}, kTextColour);
    // The item line keeps this text until the preparation names the first file it checks.
    itemLine_.SetText(Text(lit::DlItemGathering));

    progress_.CreateProgress(page, kProgressId, RECT{255, 228, 865, 248});
    progress_.SetBackColour(RGB(255, 255, 255));
    progress_.SetColours(0xFF2D8CF0, 0xFFE8ECF0, 0xFFD9DEE3);
    // The range matches SetProgress, which clamps every value into 0..100.
    progress_.SetRange(0, 100);
    progress_.SetShowText(true);

    workDirLink_.CreateLink(page, kWorkDirLinkId, RECT{245, 320, 880, 342}, Text(lit::DlWorkDirLabel));
    workDirLink_.SetFontByHeight(-13, face.c_str());

    autoContinue_.CreateButton(page, kAutoContinueId, RECT{245, 415, 445, 435},
                               WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, Text(lit::DlCaptionAutoContinue));
    autoContinue_.SetSkin(Text(lit::DlAutoContinueImage1), Text(lit::DlAutoContinueImage2));
    // Checked from the start, so a finished job calls OnNext by itself; OnNext still asks before
    // restarting.
    SendMessageW(autoContinue_.Handle(), BM_SETCHECK, BST_CHECKED, 0);

    // Created without WS_VISIBLE; ShowJobButtons shows it once the job is about to start.
    pauseButton_.CreateButton(page, kPauseId, RECT{460, 405, 580, 445}, WS_TABSTOP | BS_PUSHBUTTON,
                              Text(lit::DlCaptionPause));
    ShowPauseButton(true);
    backButton_.CreateButton(page, kBackId, RECT{600, 405, 720, 445}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                             Text(lit::DlCaptionBack));
    backButton_.SetSkin(Text(lit::DlBackImage1), Text(lit::DlBackImage2), Text(lit::DlBackImage3));
    nextButton_.CreateButton(page, kNextId, RECT{760, 405, 880, 445}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                             Text(lit::DlCaptionNext));
    nextButton_.SetSkin(Text(lit::DlNextImage1), Text(lit::DlNextImage2), Text(lit::DlNextImage3),
                        Text(lit::DlNextImage4));
    // Stays disabled until the Finished event enables it.
    EnableWindow(nextButton_.Handle(), FALSE);
}

void COsDownloadDlg::ShowWorkDir() {
    const std::wstring& folder = TheApp().workDir;
    // The link text is the label followed by the folder, and clicking it opens that same folder.
    workDirLink_.SetText(Text(lit::DlWorkDirLabel) + folder);
    workDirLink_.SetTarget(folder, Text(lit::DlWorkDirTooltip));
}

void COsDownloadDlg::StopDownload() {
    queue_.Stop();
    jobIndicator_.Stopped();
}

// Runs on the preparation thread; the job itself goes on in the queue after this returns, so 0
// says nothing about its outcome.
unsigned COsDownloadDlg::RunDownload() {
    PrepareJob();
    return 0;
}

void COsDownloadDlg::PrepareJob() {
    CTarvikApp& app = TheApp();
    // This runs off the window thread, so every change to the controls goes through
    // OnWindowThread, while the queue is called directly.
    OnWindowThread([this] { EnterJobMode(); });
    queue_.BeginPreparation();

    std::vector<tagDownloadTaskItem> tasks;
    // Tasks keep the order of ReinstallFiles(); files the queue does not need to fetch are left
    // out.
    for (const ReinstallFile& file : ReinstallFiles()) AddWhenNeeded(*file.entry, file.itemPattern, tasks);

    // Shown before the first step can arrive: that step may already end the job.
    OnWindowThread([this] { ShowJobButtons(true); });
    queue_.BeginJob(std::move(tasks), app.workDir);
}

void COsDownloadDlg::AddWhenNeeded(COnlinefileinfo& entry, const char* pattern, std::vector<tagDownloadTaskItem>& tasks) {
    // The item line shows the checking suffix while NeedsDownload runs. The text is captured by
    // value because the task may run on the window thread after this call has returned.
    const std::wstring item = FormatLiteralW(pattern, entry.title.c_str()) + Text(lit::DlItemCheckingSuffix);
    OnWindowThread([this, item] {
        SetLine(itemLine_, item);
        SetProgress(0);
    });
    if (!queue_.NeedsDownload(entry)) return;
    tagDownloadTaskItem task;
    task.entry = &entry;
    task.kind = 0;
    task.required = entry.required != 0;
    task.minimumBytes = MinimumBytesOfMiB(entry.minSizeMiB);
    tasks.push_back(task);
}

void COsDownloadDlg::OnDownloadEvent(const DownloadEvent& event) {
    // The event is copied into the task, since the reference given by the queue need not live
    // until the window thread runs it.
    OnWindowThread([this, event] { ShowEvent(event); });
}

void COsDownloadDlg::ShowEvent(const DownloadEvent& event) {
    switch (event.kind) {
        case DownloadEvent::Checking: break;  // the preparation names the file itself
        case DownloadEvent::CheckProgress:
            SetProgress(event.percent);
            jobIndicator_.Progress(event.percent);
            break;
        case DownloadEvent::FileStarting:
            SetLine(itemLine_, FormatLiteralW(lit::DlItemDownloadingPattern, event.title.c_str()));
            SetLine(statusLine_, Text(lit::DlStatusConnecting));
            break;
        case DownloadEvent::LinkEnded: SetLine(statusLine_, Text(lit::DlStatusLinkEnded)); break;
        case DownloadEvent::SizeKnown:
            // Bytes are turned into MiB as a double for the pattern: 3221225472 bytes gives
            // 3072.0.
            SetLine(sizeLine_, FormatLiteralW(lit::DlSizePattern, static_cast<double>(event.totalBytes) / 1048576.0));
            SetLine(statusLine_, Text(lit::DlStatusDownloading));
            break;
        case DownloadEvent::Progress:
            SetProgress(event.percent);
            jobIndicator_.Progress(event.percent);
            SetLine(speedLine_, FormatLiteralW(lit::DlSpeedPattern, FormatSize(static_cast<std::uint64_t>(event.speed)).c_str()));
            // A negative secondsLeft means no estimate. The line then changes only when the speed
            // is 0; with secondsLeft -1 and speed 500, the last shown estimate stays.
            if (event.secondsLeft >= 0)
                SetLine(remainingLine_,
                        FormatLiteralW(lit::DlRemainingPattern,
                               FormatDuration(static_cast<std::uint64_t>(event.secondsLeft)).c_str()));
            else if (event.speed == 0)
                SetLine(remainingLine_, Text(lit::DlRemainingUnknown));
            break;
        case DownloadEvent::Received:
            // Next and Pause stay hidden until ReceivedChecked shows them again.
            SetProgress(100);
            SetLine(statusLine_, Text(lit::DlStatusReceived));
            // The received file is being checked: nothing to pause, nowhere to go yet.
            ShowWindow(nextButton_.Handle(), SW_HIDE);
            ShowWindow(pauseButton_.Handle(), SW_HIDE);
            break;
        case DownloadEvent::Verifying:
            ShowIdleLines(lit::DlStatusVerifying);
            SetLine(itemLine_, FormatLiteralW(lit::DlItemDownloadingPattern, event.title.c_str()) + Text(lit::DlItemVerifyingSuffix));
            SetProgress(0);
            break;
        case DownloadEvent::ReceivedChecked:
            ShowWindow(nextButton_.Handle(), SW_SHOW);
            ShowWindow(pauseButton_.Handle(), SW_SHOW);
            break;
        case DownloadEvent::FileDone:
            SetProgress(0);
            ShowIdleLines(lit::DlStatusIdle);
            break;
        case DownloadEvent::FileSkipped: break;  // an optional file: the job goes on
        case DownloadEvent::Finished:
            jobIndicator_.Finished();
            SetLine(itemLine_, Text(lit::DlItemFinished));
            SetProgress(100);
            ShowIdleLines(lit::DlStatusFinished);
            EnableWindow(nextButton_.Handle(), TRUE);
            ShowWindow(nextButton_.Handle(), SW_SHOW);
            ShowWindow(pauseButton_.Handle(), SW_HIDE);
            // Runs only after Next has been enabled and shown above, exactly as a click would.
            if (autoContinue_.IsChecked()) OnNext();
            break;
        case DownloadEvent::Failed: {
            jobIndicator_.Failed();
            // What the last attempt showed no longer holds; the item line still names the file.
            SetProgress(0);
            ShowIdleLines(lit::DlStatusIdle);
            // The red stays until EnterJobMode sets kStatusColour again for the next job.
            statusLine_.SetTextColor(kFailureColour);
            ShowWindow(pauseButton_.Handle(), SW_HIDE);
            ShowWindow(nextButton_.Handle(), SW_SHOW);
            // EngineUnavailable has its own pattern with event.detail. Any other failure gets a
            // reason text, with DlFailureNoLinkLeft for every kind not named below.
            if (event.failure == DownloadFailure::EngineUnavailable) {
                SetLine(statusLine_, FormatLiteralW(lit::DlStatusEnginePattern, event.detail));
                break;
            }
            const char* why = lit::DlFailureNoLinkLeft;
            if (event.failure == DownloadFailure::EngineRefused) why = lit::DlFailureEngineRefused;
            if (event.failure == DownloadFailure::NoThread) why = lit::DlFailureNoThread;
            SetLine(statusLine_, FormatLiteralW(lit::DlStatusFailedPattern, Text(why).c_str()));
            break;
        }
    }
}


// Resets the page for a new job, whatever the last one left behind (a red status line, a resume
// skin, an enabled Next). Back and Pause stay hidden until PrepareJob shows them.
void COsDownloadDlg::EnterJobMode() {
    jobIndicator_.Preparing();
    statusLine_.SetTextColor(kStatusColour);
    SetLine(itemLine_, Text(lit::DlItemPreparing));
    SetProgress(0);
    ShowPauseButton(true);
    ShowIdleLines(lit::DlStatusPreparing);
    ShowJobButtons(false);
    EnableWindow(nextButton_.Handle(), FALSE);
}

// Used wherever no transfer is running, so the speed, remaining and size lines never show figures
// from an earlier file.
void COsDownloadDlg::ShowIdleLines(const char* status) {
    SetLine(speedLine_, Text(lit::DlSpeedIdle));
    SetLine(remainingLine_, Text(lit::DlRemainingIdle));
    SetLine(sizeLine_, Text(lit::DlSizeIdle));
    SetLine(statusLine_, Text(status));
}

void COsDownloadDlg::ShowJobButtons(bool show) {
    ShowWindow(backButton_.Handle(), show ? SW_SHOW : SW_HIDE);
    ShowWindow(pauseButton_.Handle(), show ? SW_SHOW : SW_HIDE);
}

void COsDownloadDlg::ShowPauseButton(bool pause) {
    if (pause) {
        pauseButton_.SetSkin(Text(lit::DlPauseImage1), Text(lit::DlPauseImage2), Text(lit::DlPauseImage3));
        pauseButton_.SetToolTipText(Text(lit::DlPauseTooltip));
    } else {
        pauseButton_.SetSkin(Text(lit::DlResumeImage1), Text(lit::DlResumeImage2), Text(lit::DlResumeImage3));
        pauseButton_.SetToolTipText(Text(lit::DlResumeTooltip));
    }
    // Forces a repaint so the new skin shows at once, even if the button is not otherwise redrawn.
    InvalidateRect(pauseButton_.Handle(), nullptr, FALSE);
}

void COsDownloadDlg::SetLine(CColorText_Static& line, const std::wstring& text) { line.SetText(text); }

// For example 105 shows as 100 and -3 as 0.
void COsDownloadDlg::SetProgress(int percent) { progress_.SetPos(std::clamp(percent, 0, 100)); }

void COsDownloadDlg::OnNext() {
    if (ShowMessageBox(Text(lit::DlAskRestart), MB_YESNO | MB_ICONQUESTION, true) != IDYES) return;
    // The main window is the page's parent; without one the question was answered but nothing
    // happens. The page change is sent before the reboot preparation, and both are sent
    // synchronously.
    const HWND main = GetParent(Handle());
    if (!main) return;
    SendMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, 1);
    SendMessageW(main, WM_START_REBOOT_PREP, 0, 0);
}

void COsDownloadDlg::OnBack() {
    // A paused job is left as it is: the next job started from the selection page replaces it.
    if (queue_.State() == 1) {
        if (ShowMessageBox(Text(lit::DlAskStopForBack), MB_YESNO | MB_ICONQUESTION, false) != IDYES) return;
        StopDownload();
    }
    // Set before the navigation message; SendMessageW is synchronous, so the page that receives it
    // can already read the flag.
    TheApp().backFromDownload = 1;
    if (const HWND main = GetParent(Handle())) SendMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, static_cast<LPARAM>(-2));
}

void COsDownloadDlg::OnPauseResume() {
    switch (queue_.State()) {
        case 1:
            // When Pause or Resume refuses, the status line, skin and indicator stay as they were.
            if (!queue_.Pause()) return;  // a received file is being checked
            SetLine(statusLine_, Text(lit::DlStatusPaused));
            ShowPauseButton(false);
            jobIndicator_.Paused();
            break;
        case 2:
            if (!queue_.Resume()) return;
            SetLine(statusLine_, Text(lit::DlStatusResumed));
            ShowPauseButton(true);
            jobIndicator_.Resumed();
            break;
        default: break;
    }
}

// Paint fills the whole client area itself, which is why WM_ERASEBKGND returns TRUE without
// erasing.
void COsDownloadDlg::Paint() {
    PaintDC paint(Handle());
    CMyMemDC dc(paint.Get(), Handle());
    const RECT client = dc.Client();
    // The grey band is 200 pixels wide, or the whole width when the client area is narrower.
    const RECT band{0, 0, std::min<LONG>(200, client.right), client.bottom};
    UniqueBrush bandBrush(CreateSolidBrush(kBandColour));
    FillRect(dc, &band, bandBrush.Get());
    const RECT rest{band.right, 0, client.right, client.bottom};
    FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    RECT heading = kHeadingRect;
    // Mode, colour and font are saved here and put back after drawing, so the DC leaves Paint as
    // it came in.
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, kHeadingColour);
    const HGDIOBJ oldFont = SelectObject(dc, headingFont_.Get());
    const std::wstring title = Text(lit::DlPageHeading);
    DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &heading, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);

    UniqueBrush frame(CreateSolidBrush(kFrameColour));
    FrameRect(dc, &kFrameRect, frame.Get());
    UniqueBrush border(CreateSolidBrush(kBorderColour));
    // One-pixel border on the left, bottom and right edges only; the top edge has none.
    const RECT edges[] = {{0, 0, 1, client.bottom},
                          {0, client.bottom - 1, client.right, client.bottom},
                          {client.right - 1, 0, client.right, client.bottom}};
    for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
}

LRESULT COsDownloadDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kNextId: OnNext(); return 0;
                    case kBackId: OnBack(); return 0;
                    case kPauseId: OnPauseResume(); return 0;
                }
            }
            break;
        // Steps reach the queue here, on the window thread.
        case WM_DOWNLOAD_STEP: queue_.Step(wParam, lParam); return 0;
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: Paint(); return 0;
        // Falls through to the base handler after the queue is shut down.
        case WM_DESTROY:
            // No worker of the queue reports to this window any more.
            ShutDownQueue();
            break;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
