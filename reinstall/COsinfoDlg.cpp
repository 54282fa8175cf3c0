/*
 * Drives the machine-check page. The page owns a caption, value and icon per check row, a progress
 * bar, an activity animation and the recheck and next buttons, and StartCheck runs
 * RunEnvironmentCheck on a thread of its own. That thread reports through CheckWorker::Report,
 * which turns each event into page changes and messages to the parent window, run on the page's
 * thread through SendTask. Page and thread share a CheckRun through shared pointers, so it lives
 * as long as either side holds it. closing_ and the stop flag make late reports change nothing,
 * and StopCheck hands a thread that outlasts its wait to the application.
 */
#include "reinstall/COsinfoDlg.h"

#include <commctrl.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueLoader.h"
#include "catalog/FileDigest.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Settings.h"
#include "foundation/TextUtils.h"
#include "framework/Dpi.h"
#include "framework/UiTask.h"
#include "framework/WorkerThread.h"
#include "inspect/DiskInventory.h"
#include "inspect/InspectText.h"
#include "inspect/MachineProfile.h"
#include "inspect/WmiQuery.h"
#include "reinstall/EnvironmentCheck.h"
#include "texts/checkpage_texts.h"
#include "texts/inspect_texts.h"
#include "texts/ui_texts.h"
#include "ui/CMyMemDC.h"
#include "ui/MessageBox.h"
#include "ui/SkinPainting.h"

namespace {

// Negative heights ask the font mapper for that character height.
constexpr int kRowFontHeight = -15;
constexpr int kLineFontHeight = -14;
constexpr int kUpdateFontHeight = -12;
// Rows start at y 170 and lie 25 apart; with the default offsets, RowRect gives row 2 the band
// 220..240.
constexpr int kRowTop = 170;
constexpr int kRowPitch = 25;
constexpr COLORREF kBandColour = 0xF5F5F5;
constexpr COLORREF kBorderColour = 0x352F28;
constexpr COLORREF kDottedColour = 0xC0C0C0;
constexpr COLORREF kLinkColour = 0xEE0000;
// Gdiplus::ARGB values keep alpha in the top byte, fully opaque here.
constexpr Gdiplus::ARGB kBarColour = 0xFF607585;
constexpr Gdiplus::ARGB kTrackColour = 0xFFEFF2F5;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// The width the text needs in the control's font.
int TextWidth(HWND control, const std::wstring& text) {
    // Measures with the control's own font, or with the stock GUI font when it has none.
    WindowDC dc(control);
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    SelectedObject selected(dc.Get(), font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// Makes a link as wide as its text (a little more, for the last glyph), from its left edge up to `right`.
void FitLinkWidth(HWND link, const std::wstring& text, int right) {
    const RECT rect = RectInParent(link);
    // The width is the text width plus 4, capped so the link ends at design x `right`, and never
    // below 1. Example, with no scaling: a link at left 380 with 500 pixels of text and right 755
    // gets min(504, 375) = 375.
    const int width = std::min<int>(TextWidth(link, text) + 4, LayoutRect(GetParent(link), RECT{0, 0, right, 0}).right - rect.left);
    SetWindowPos(link, nullptr, 0, 0, std::max(width, 1), rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring GetWindowTextOf(HWND window) {
    // Returns empty when there is no text; the buffer has room for the terminator and is cut to
    // the count GetWindowTextW returns.
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

RECT RowRect(int left, int row, int right, int topOffset = 0, int bottomOffset = 20) {
    const int top = kRowTop + kRowPitch * row;
    return RECT{left, top + topOffset, right, top + bottomOffset};
}

}  // namespace

// One check run: shared by the page and the check's thread, which owns a reference of its own.
struct COsinfoDlg::CheckRun {
    COsinfoDlg* page = nullptr;  // reached only inside tasks on the page's thread, while its window lives
    HWND window = nullptr;       // the page's window
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};  // the check has done its last change of the page
    FileDigest hasher;               // digests of local installer environments; stopped with the check
};

// The check's reports, shown on the page. Every change of the page and every message to the main window
// is a task on the page's thread; a task that finds the page closing changes nothing, and the check
// ends at the next step.
class CheckWorker : public CheckView {
public:
    explicit CheckWorker(COsinfoDlg::CheckRun& run) : run_(run), app_(TheApp()) {}
    void Run() { RunEnvironmentCheck(*this, run_.hasher); }

    // The check ends when either the run's stop flag, set by StopCheck, or the application's stop
    // request is set.
    bool Stopping() const override { return run_.stop || app_.StopRequested(); }
    bool Report(const CheckReport& report) override;

private:
    // Runs `change` on the page's thread and waits for it; false when the check must end.
    bool Ui(const std::function<void(COsinfoDlg&)>& change) {
        // Stopping is checked both before and after the task, so a stop that arrives while the
        // task waits still ends the check. When the page is closing, or SendTask fails, applied
        // stays false and the check is told to end.
        if (Stopping()) return false;
        bool applied = false;
        const bool ran = SendTask(run_.window, [&] {
            if (run_.page->closing_) return;
            change(*run_.page);
            applied = true;
        });
        return ran && applied && !Stopping();
    }

    COsinfoDlg::CheckRun& run_;
    CTarvikApp& app_;
};

bool CheckWorker::Report(const CheckReport& report) {
    // Each case returns what Ui returns, so any change that cannot be made ends the check; kEnded
    // always returns true.
    switch (report.event) {
        case CheckEvent::kBegun:
            // Nothing to go on with, and the tabs that need the check's results are off.
            return Ui([](COsinfoDlg& page) {
                       page.EnableNext(false);
                       page.SendToMain(WM_TAB_STATE, 2, 0);
                       page.SendToMain(WM_TAB_STATE, 3, 0);
                   }) &&
                   Ui([](COsinfoDlg& page) { page.PrepareRun(); });
        case CheckEvent::kRowDone:
            // Value, progress and end of one row, and the start of the next one (when there is one).
            return Ui([&](COsinfoDlg& page) {
                const int row = report.row;
                page.SetRowValue(row, report.value, !report.passed);
                page.SetProgress(COsinfoDlg::kRowProgress[row]);
                page.FinishRow(row, report.passed);
                if (row + 1 < COsinfoDlg::kRows) page.StartRow(row + 1);
            });
        case CheckEvent::kWorkDirDone:
            return Ui([&](COsinfoDlg& page) {
                // The link shows the folder, and its target is the folder followed by a literal
                // suffix.
                page.SetWorkDirLink(report.value, report.value + Text(lit::CheckWorkDirLinkSuffix), !report.passed);
                page.SetProgress(COsinfoDlg::kRowProgress[COsinfoDlg::kWorkDirRow]);
                page.FinishRow(COsinfoDlg::kWorkDirRow, report.passed);
                page.StartRow(COsinfoDlg::kWorkDirRow + 1);
            });
        case CheckEvent::kReady:
            return Ui([](COsinfoDlg& page) {
                page.EnableNext(true);
                page.SendToMain(WM_TAB_STATE, 2, 1);
                page.SendToMain(WM_TAB_STATE, 3, 1);
                page.SendToMain(WM_USB_WATCH_ON);
                page.SendToMain(WM_CATALOGUE_READY);
                page.SendToMain(WM_GHOST_READY);
            });
        case CheckEvent::kUsbOnlyBegun:
            return Ui([&](COsinfoDlg& page) {
                page.SendToMain(WM_TAB_STATE, 2, 1);
                page.SendToMain(WM_USB_WATCH_ON);
                page.ShowResult(report.value);
            });
        case CheckEvent::kUsbOnlyReady:
            return Ui([](COsinfoDlg& page) {
                page.EnableNext(true);
                page.SendToMain(WM_GHOST_READY);
                page.SendToMain(WM_TAB_STATE, 2, 2);  // the main window switches to the USB maker
            });
        case CheckEvent::kResult: return Ui([&](COsinfoDlg& page) { page.ShowResult(report.value); });
        case CheckEvent::kRowWarning: return Ui([&](COsinfoDlg& page) { page.WarnRow(report.row, report.value); });
        case CheckEvent::kWorkDirReady:
            return Ui([](COsinfoDlg& page) {
                page.PostToMain(WM_INSTALL_SELF_COPY);
                page.SendToMain(WM_WORKDIR_READY);
            });
        case CheckEvent::kProtectedVolumes: return Ui([](COsinfoDlg& page) { page.PostToMain(WM_SHOW_ADINFO); });
        case CheckEvent::kEnded:
            // ended is set before the final task so StartCheck can recognise a thread that is only
            // winding down. Ui's result is ignored because the check ends either way.
            run_.ended = true;
            Ui([](COsinfoDlg& page) { page.EndRun(); });
            return true;
    }
    return false;
}

COsinfoDlg::COsinfoDlg(bool checkAtStart) : TarvikPage(kTemplateId), checkAtStart_(checkAtStart) {}

COsinfoDlg::~COsinfoDlg() {
    // The window goes first, while the controls it stops the check for still exist.
    Destroy();
}

void COsinfoDlg::UseDigestCache(const std::wstring& workDir, bool onLetteredPartition) {
    UseDigestCacheFor(workDir, onLetteredPartition);
}

bool COsinfoDlg::CheckRunning() const {
    // A zero-timeout wait tells whether the thread handle is still unsignalled, that is, whether
    // the thread has not yet exited.
    return checkThread_ && WaitForSingleObject(checkThread_.Get(), 0) == WAIT_TIMEOUT;
}

bool COsinfoDlg::StartCheck() {
    // A live window is needed because the run records Handle() and every change is sent to it.
    if (!Handle()) return false;
    // A check that has made its last change may still be on its way out: it ends in a moment.
    if (CheckRunning() && run_ && run_->ended)
        WaitForObjectPumpingSentMessages(checkThread_.Get(), TheApp().workerJoinTimeoutMs);
    // A thread still running after that wait, or one still mid-check, means no second check is
    // started.
    if (CheckRunning()) return false;
    checkThread_.Reset();
    run_ = std::make_shared<CheckRun>();
    run_->page = this;
    run_->window = Handle();
    // The new thread gets a heap-held shared_ptr of its own, which RunCheck takes over. If the
    // thread cannot be created it is deleted here, because nothing else will delete it.
    auto* reference = new std::shared_ptr<CheckRun>(run_);
    const uintptr_t thread = _beginthreadex(nullptr, 0, &COsinfoDlg::RunCheck, reference, 0, nullptr);
    if (thread == 0) {
        delete reference;
        // errno holds the reason _beginthreadex failed.
        TheApp().programLog.Write(1, Text(lit::CheckLogNoThread).c_str(), errno);
        ShowMessageBox(Text(lit::CheckNoThreadMessage), MB_ICONERROR, false);
        return false;
    }
    checkThread_.Reset(reinterpret_cast<HANDLE>(thread));
    return true;
}

unsigned __stdcall COsinfoDlg::RunCheck(void* reference) {
    // The unique_ptr drops the thread's reference on every way out. Exceptions go to the debugger
    // output so none escapes the thread routine.
    const std::unique_ptr<std::shared_ptr<CheckRun>> run(static_cast<std::shared_ptr<CheckRun>*>(reference));
    try {
        CheckWorker(**run).Run();
    } catch (const std::exception& error) {
        OutputDebugStringA(error.what());
    }
    return 0;
}

void COsinfoDlg::StopCheck() {
    if (!checkThread_) return;
    if (run_) {
        // Stopping the hasher breaks off a long digest. The wait pumps sent messages because the
        // worker may be blocked in SendTask to this thread, and a plain wait would then never end.
        run_->stop = true;
        run_->hasher.Stop();
    }
    CTarvikApp& app = TheApp();
    if (WaitForObjectPumpingSentMessages(checkThread_.Get(), app.workerJoinTimeoutMs)) {
        checkThread_.Reset();
        return;
    }
    // On timeout the thread handle is handed to the application to keep until exit; the thread
    // still holds its own reference to the CheckRun.
    app.programLog.Write(1, Text(lit::CheckLogStillRunning).c_str(), app.workerJoinTimeoutMs);
    app.KeepUntilExit(std::move(checkThread_));
}

bool COsinfoDlg::OnInitDialog() {
    CreateControls();
    CTarvikApp& app = TheApp();
    // The built-in PE list is built only when it is empty.
    if (app.peEntries.empty()) app.BuildBuiltinPeList();
    app.DecipherCatalogueUrls();
    if (checkAtStart_) StartCheck();
    return true;
}

void COsinfoDlg::CreateControls() {
    const HWND page = Handle();
    const wchar_t* face = RevealLiteralW(lit::UiFontFace);

    progress_.CreateProgress(page, kProgressId, RECT{320, 35, 880, 50});
    progress_.SetColours(kBarColour, kTrackColour, 0);
    progress_.SetBackColour(RGB(255, 255, 255));
    progress_.SetShowText(false);
    progress_.SetRange(0, 100);

    activity_.CreateAnimation(page, 0, RECT{230, 30, 290, 90});
    activity_.LoadAnimation(Text(lit::CheckActivityImage), L"", L"");

    recheck_.CreateButton(page, kRecheckId, RECT{800, 80, 880, 106}, BS_PUSHBUTTON | WS_TABSTOP,
                          Text(lit::CheckRecheckCaption));
    recheck_.SetSkin(Text(lit::CheckRecheckNormal), Text(lit::CheckRecheckDown));
    next_.CreateButton(page, kNextId, RECT{760, 380, 880, 420}, WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP,
                       Text(lit::CheckNextCaption));
    next_.SetSkin(Text(lit::CheckNextNormal), Text(lit::CheckNextDown), Text(lit::CheckNextOver),
                  Text(lit::CheckNextDisabled));
    // Next starts disabled; only the check's ready events enable it.
    EnableWindow(next_.Handle(), FALSE);

    activityLine_.CreateText(page, kActivityId, RECT{320, 75, 670, 95}, L"", WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    activityLine_.SetFontByHeight(kLineFontHeight, face);
    activityLine_.SetTextColor(kLineColour);
    result_.CreateText(page, kResultId, RECT{240, 135, 590, 155}, L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    result_.SetFontByHeight(kRowFontHeight, face);
    result_.SetTextColor(kLineColour);

    updateNotice_.CreateLink(page, kUpdateNoticeId, RECT{410, 435, 510, 455},
                             Text(lit::CheckUpdateInitial) + TheApp().ownVersion, SS_LEFTNOWORDWRAP | SS_NOPREFIX);

    const char* const captions[kRows] = {lit::CheckCaption0, lit::CheckCaption1, lit::CheckCaption2,
                                         lit::CheckCaption3, lit::CheckCaption4, lit::CheckCaption5,
                                         lit::CheckCaption6, lit::CheckCaption7, lit::CheckCaption8};
    for (int i = 0; i < kRows; ++i) {
        CheckRow& row = rows_[i];
        // The caption's box reaches under the icon: it must not paint over it.
        row.caption.CreateText(page, kCaptionBaseId + i, RowRect(240, i, 340), Text(captions[i]),
                               WS_VISIBLE | WS_CLIPSIBLINGS | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
        row.caption.SetFontByHeight(kRowFontHeight, face);
        row.caption.SetTextColor(kTextColour);
        // The work-directory row has a link instead of a value text, fitted to its text up to x
        // 755, the right edge the other values use.
        if (i == kWorkDirRow) {
            workDirLink_.CreateLink(page, kValueBaseId + i, RowRect(380, i, 480), Text(lit::CheckWorkDirPlaceholder),
                                    WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
            workDirLink_.SetFontByHeight(kRowFontHeight, face);
            FitLinkWidth(workDirLink_.Handle(), Text(lit::CheckWorkDirPlaceholder), 755);
        } else {
            row.value.CreateText(page, kValueBaseId + i, RowRect(380, i, 755), Text(lit::CheckValuePlaceholder),
                                 WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS | SS_NOPREFIX);
            row.value.SetFontByHeight(kRowFontHeight, face);
            row.value.SetTextColor(kTextColour);
        }
        // The icon covers x 330..346 over the caption box, which reaches 340, and sits 3..19
        // inside the row band.
        row.icon.CreateAnimation(page, 0, RowRect(330, i, 346, 3, 19), 0);
        row.icon.LoadAnimation(Text(lit::CheckRowBusyImage), Text(lit::CheckRowPassedImage),
                               Text(lit::CheckRowFailedImage));
        row.icon.LoadWarningImage(Text(lit::CheckRowWarningImage));
    }
    steps_.Create(page, kStep);
}

// Resets every row to its placeholder with a hidden, stopped icon, sets the bar to 0 and starts
// row 0. The result line and the recheck button stay hidden until ShowResult or EndRun shows them.
void COsinfoDlg::PrepareRun() {
    activityLine_.SetText(Text(lit::CheckActivityRunning));
    ShowWindow(result_.Handle(), SW_HIDE);
    ShowWindow(activity_.Handle(), SW_SHOW);
    activity_.Start();
    ShowWindow(recheck_.Handle(), SW_HIDE);
    for (int i = 0; i < kRows; ++i) {
        if (i == kWorkDirRow) {
            SetWorkDirLink(Text(lit::CheckWorkDirPlaceholder), L"", false);
        } else {
            SetRowValue(i, Text(lit::CheckValuePlaceholder));
        }
        rows_[i].icon.Stop(CGIFControl::kAnimation);
        ShowWindow(rows_[i].icon.Handle(), SW_HIDE);
    }
    SetProgress(0);
    StartRow(0);
}

void COsinfoDlg::StartRow(int row) {
    ShowWindow(rows_[row].icon.Handle(), SW_SHOW);
    rows_[row].icon.Start();
}

void COsinfoDlg::FinishRow(int row, bool passed) {
    rows_[row].icon.Stop(passed ? CGIFControl::kSuccess : CGIFControl::kFailure);
}

void COsinfoDlg::SetRowValue(int row, const std::wstring& text, bool failed) {
    CColorText_Static& value = rows_[row].value;
    value.SetTextColor(failed ? kFailureColour : kTextColour);
    value.SetText(text);
}

void COsinfoDlg::WarnRow(int row, const std::wstring& reason) {
    // The row comes from a report and is range-checked. The reason is appended to the text already
    // shown, and the icon shows the warning image.
    if (row < 0 || row >= kRows) return;
    rows_[row].icon.Stop(CGIFControl::kWarning);
    if (row == kWorkDirRow) {
        const std::wstring text = GetWindowTextOf(workDirLink_.Handle()) + reason;
        workDirLink_.SetText(text);
        workDirLink_.SetTextColor(kWarningColour);
        FitLinkWidth(workDirLink_.Handle(), text, 755);
        return;
    }
    CColorText_Static& value = rows_[row].value;
    value.SetText(GetWindowTextOf(value.Handle()) + reason);
    value.SetTextColor(kWarningColour);
}

void COsinfoDlg::SetWorkDirLink(const std::wstring& folder, const std::wstring& target, bool failed) {
    workDirLink_.SetText(folder);
    workDirLink_.SetTarget(target, folder);
    workDirLink_.SetTextColor(failed ? kFailureColour : kLinkColour);
    FitLinkWidth(workDirLink_.Handle(), folder, 755);
}

void COsinfoDlg::SetProgress(int position) {
    PBRANGE range{};
    SendMessageW(progress_.Handle(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    // Clamps to the bar's current range, so with 0..100 a value of 130 becomes 100 and -5 becomes
    // 0. The clamped value is kept in progressPosition_.
    progressPosition_ = std::min(std::max(range.iLow, position), range.iHigh);
    SendMessageW(progress_.Handle(), PBM_SETPOS, progressPosition_, 0);
}

void COsinfoDlg::ShowResult(const std::wstring& text) {
    result_.SetTextColor(kFailureColour);
    result_.SetText(text);
    ShowWindow(result_.Handle(), SW_SHOW);
}

void COsinfoDlg::EnableNext(bool enable) { EnableWindow(next_.Handle(), enable ? TRUE : FALSE); }

void COsinfoDlg::EndRun() {
    activity_.Stop(CGIFControl::kAnimation);
    activityLine_.SetText(Text(lit::CheckActivityDone));
    PostToMain(WM_CHECK_VERSION);
    ShowWindow(recheck_.Handle(), SW_SHOW);
}

LRESULT COsinfoDlg::SendToMain(UINT message, WPARAM wParam, LPARAM lParam) {
    // The main window is the page's parent; without one, sending returns 0 and posting does
    // nothing.
    const HWND main = GetParent(Handle());
    return main ? SendMessageW(main, message, wParam, lParam) : 0;
}

void COsinfoDlg::PostToMain(UINT message, WPARAM wParam, LPARAM lParam) {
    if (const HWND main = GetParent(Handle())) PostMessageW(main, message, wParam, lParam);
}

void COsinfoDlg::ShowUpdateNotice() {
    const CTarvikApp& app = TheApp();
    updateNotice_.SetFontByHeight(kUpdateFontHeight, RevealLiteralW(lit::CheckUpdateFont));
    const std::wstring text = FormatLiteralW(lit::CheckUpdateNotice, app.latestVersion.c_str());
    updateNotice_.SetText(text);
    updateNotice_.SetTarget(app.updateTarget, Text(lit::CheckUpdateTooltip));
    // Unlike the row links, the notice may grow up to design x 900.
    FitLinkWidth(updateNotice_.Handle(), text, 900);
    ShowWindow(updateNotice_.Handle(), SW_SHOW);
}

void COsinfoDlg::OnNext() {
    // Offline USB mode posts the same tab state (2, 2) that kUsbOnlyReady sends; otherwise it asks
    // the main window to navigate on from this page.
    if (TheApp().offlineUsbMode) {
        PostToMain(WM_TAB_STATE, 2, 2);
    } else {
        SendToMain(WM_PAGE_NAVIGATE, kTemplateId, 1);
    }
}

void COsinfoDlg::OnPaint() {
    PaintDC paint(Handle());
    CMyMemDC dc(paint.Get(), Handle());
    const RECT client = dc.Client();
    // A 200-pixel grey band on the left and white for the rest. A dotted line at y 130 marks every
    // second pixel from 202 to 916, and the border covers the left, bottom and right edges only.
    const RECT band{0, 0, std::min<LONG>(200, client.right), client.bottom};
    const RECT rest{band.right, 0, client.right, client.bottom};
    UniqueBrush bandBrush(CreateSolidBrush(kBandColour));
    FillRect(dc, &band, bandBrush.Get());
    FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    for (int x = 202; x < 918; x += 2) SetPixel(dc, x, 130, kDottedColour);
    UniqueBrush border(CreateSolidBrush(kBorderColour));
    const RECT edges[] = {{0, 0, 1, client.bottom},
                          {0, client.bottom - 1, client.right, client.bottom},
                          {client.right - 1, 0, client.right, client.bottom}};
    for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
}

LRESULT COsinfoDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kRecheckId: StartCheck(); return 0;
                    case kNextId: OnNext(); return 0;
                }
            }
            break;
        // Background erase is skipped because OnPaint fills the whole client area.
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: OnPaint(); return 0;
        case WM_DESTROY:
            // closing_ is set before StopCheck, so any task the worker sends while StopCheck pumps
            // messages finds the page closing. That task changes nothing and the check ends.
            closing_ = true;
            StopCheck();
            break;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
