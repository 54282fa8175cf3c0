/*
 * Runs the protected-volume dialog. OnInitDialog builds a custom caption, two radio choices, a
 * checkbox list and buttons, then starts the listing worker. That worker appends to rows_ under
 * lock_ and has each change shown on the UI thread through SendTask, where ShowRow copies rows_
 * into the list view; checkbox and radio clicks write back into rows_ and choice_. The remove
 * button disables the choices and starts the removal worker, which takes the checked rows and
 * reports progress through UpdateRow. Finish and WM_CLOSE both set the application's readyEvent,
 * when it exists, before the window goes.
 */
#include "reinstall/CAdInfo.h"

#include <commctrl.h>
#include <objbase.h>

#include <cstdarg>
#include <cwchar>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "framework/UiTask.h"
#include "inspect/DiskInventory.h"
#include "inspect/MachineProfile.h"
#include "machine/Machine.h"
#include "reinstall/ProtectedVolumes.h"
#include "texts/handoff_texts.h"
#include "ui/CMyMemDC.h"

namespace {

// Turns a protected literal into a wide string; captions, states and fonts come through here.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// The skin of the program's boxes: a dark caption band with the title and a close button, a white
// body with margins, a one-pixel border. Everything lies inside kWidth x kHeight.
constexpr int kCaption = CAdInfo::kCaptionHeight;
// Layout rectangles are design coordinates, handed to LayoutRect or to the control helpers. The
// close button covers x 310..350 over the full caption height, and the title in Paint stops 8
// pixels before it.
constexpr RECT kCloseRect = {CAdInfo::kWidth - 40, 0, CAdInfo::kWidth, kCaption};
constexpr RECT kWarningRect = {16, kCaption + 8, CAdInfo::kWidth - 16, kCaption + 46};
constexpr RECT kSuspendRect = {16, kCaption + 48, CAdInfo::kWidth - 16, kCaption + 82};
constexpr RECT kDecryptRect = {16, kCaption + 84, CAdInfo::kWidth - 16, kCaption + 118};
constexpr RECT kListRect = {25, kCaption + 122, CAdInfo::kWidth - 25, kCaption + 202};
// The remove button spans 85..209 around the middle (175); the skip link spans 225..285 and starts
// 9 lower, so its 20-pixel height is centred against the 38-pixel button.
constexpr RECT kRemoveRect = {CAdInfo::kWidth / 2 - 90, kCaption + 210, CAdInfo::kWidth / 2 + 34, kCaption + 248};
constexpr RECT kSkipRect = {CAdInfo::kWidth / 2 + 50, kCaption + 219, CAdInfo::kWidth / 2 + 110, kCaption + 239};
// COLORREF values are in 0x00BBGGRR order, the reverse of HTML colour codes.
constexpr COLORREF kCaptionColour = 0x372F28;
constexpr COLORREF kCaptionTextColour = 0xFFFFFF;
constexpr COLORREF kCloseHotColour = 0x2B2BD0;
constexpr COLORREF kBodyColour = 0xFFFFFF;
constexpr COLORREF kBodyTextColour = 0x333333;
constexpr COLORREF kBorderColour = 0x352F28;
// The subitem that OnCustomDraw paints as a bar; it must match the column order inserted in
// OnInitDialog (drive, progress, state).
constexpr int kProgressColumn = 1;

// Creates a visible child at the rectangle LayoutRect gives, passing the control id through the
// HMENU slot as child windows require.
HWND CreateChild(HWND parent, const wchar_t* className, DWORD style, const RECT& layout, int id, const std::wstring& text = L"") {
    const RECT rect = LayoutRect(parent, layout);
    return CreateWindowExW(0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// Enters a single-threaded COM apartment for the life of a worker function. It leaves only when
// entry succeeded (S_FALSE counts as success), so a failed or mismatched init does not unbalance
// the count.
class ComForThread {
public:
    ComForThread() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComForThread() {
        if (initialised_) CoUninitialize();
    }
    ComForThread(const ComForThread&) = delete;
    ComForThread& operator=(const ComForThread&) = delete;

private:
    bool initialised_;
};

}  // namespace

// Both workers are asked to stop before either is joined, so they wind down together rather than
// one after the other.
CAdInfo::~CAdInfo() {
    listing_.RequestStop();
    removal_.RequestStop();
    listing_.Join();
    removal_.Join();
}

int CAdInfo::PercentEncrypted(const std::wstring& statusOutput) { return PercentEncryptedIn(statusOutput); }

bool CAdInfo::OnInitDialog() {
    SetWindowPos(Handle(), nullptr, 0, 0, ScaleToDpi(kWidth, LayoutDpi()), ScaleToDpi(kHeight, LayoutDpi()),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The caption font uses a fixed height of -14 while choiceFont_ is scaled with ScaleToDpi; the
    // custom controls get raw heights through SetFontByHeight.
    titleFont_.Reset(CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                                 Text(lit::AdInfoFontFace).c_str()));
    closeButton_.CreateButton(Handle(), kCloseId, kCloseRect, L"\u00D7", WS_VISIBLE);
    closeButton_.SetColours(kCaptionTextColour, kCaptionColour, kCaptionTextColour, kCloseHotColour);
    closeButton_.SetFontByHeight(-18, Text(lit::AdInfoFontFace).c_str(), false, false);

    warning_.CreateText(Handle(), kWarningId, kWarningRect, Text(lit::AdInfoWarning));
    warning_.SetTextColor(kBodyTextColour);
    warning_.SetBackground(kBodyColour);
    warning_.SetFontByHeight(-13, Text(lit::AdInfoFontFace).c_str());

    choiceFont_.Reset(CreateFontW(ScaleToDpi(-13, LayoutDpi()), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                                  Text(lit::AdInfoFontFace).c_str()));
    suspendChoice_ = CreateChild(Handle(), L"BUTTON", BS_AUTORADIOBUTTON | BS_MULTILINE | WS_GROUP | WS_TABSTOP, kSuspendRect,
                                 kSuspendChoiceId, Text(lit::AdInfoChoiceSuspend));
    decryptChoice_ = CreateChild(Handle(), L"BUTTON", BS_AUTORADIOBUTTON | BS_MULTILINE, kDecryptRect, kDecryptChoiceId,
                                 Text(lit::AdInfoChoiceDecrypt));
    for (const HWND choice : {suspendChoice_, decryptChoice_})
        SendMessageW(choice, WM_SETFONT, reinterpret_cast<WPARAM>(choiceFont_.Get()), FALSE);
    // Suspend starts checked, matching choice_'s initial value; choice_ changes only on later
    // radio clicks.
    SendMessageW(suspendChoice_, BM_SETCHECK, BST_CHECKED, 0);

    // A tab stop of its own (the volumes are ticked with Space) that also ends the choices' group.
    const RECT listRect = LayoutRect(Handle(), kListRect);
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, listRect.left,
                            listRect.top, listRect.right - listRect.left, listRect.bottom - listRect.top, Handle(),
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), GetModuleHandleW(nullptr), nullptr);
    // The checkboxes are how volumes are picked; LVN_ITEMCHANGED copies their state into rows_.
    ListView_SetExtendedListViewStyle(list_, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The first two columns take 11/40 and 10/40 of the usable width, the last the rest.
    const int usable = (listRect.right - listRect.left) - 2 - GetSystemMetrics(SM_CXVSCROLL);
    // Example: a 300-pixel list with a 17-pixel scroll bar leaves 281 usable, giving 77, 70 and
    // 134. The last column takes the rounding remainder, so the three always add up to usable.
    const int widths[3] = {usable * 11 / 40, usable * 10 / 40, usable - usable * 11 / 40 - usable * 10 / 40};
    const char* titles[3] = {lit::AdInfoColumnDrive, lit::AdInfoColumnProgress, lit::AdInfoColumnState};
    for (int i = 0; i < 3; ++i) {
        std::wstring title = Text(titles[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        // pszText points into title, which lives until the column is inserted in the same pass.
        column.pszText = title.data();
        column.cx = widths[i];
        column.iSubItem = i;
        ListView_InsertColumn(list_, i, &column);
    }

    removeButton_.CreateButton(Handle(), kRemoveId, kRemoveRect, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, Text(lit::AdInfoButton));
    removeButton_.SetSkin(Text(lit::AdInfoButtonNormal), Text(lit::AdInfoButtonDown), Text(lit::AdInfoButtonOver),
                          Text(lit::AdInfoButtonDisabled));
    skipLink_.CreateText(Handle(), kSkipId, kSkipRect, Text(lit::AdInfoSkip), WS_VISIBLE | SS_NOTIFY);
    skipLink_.SetTextColor(0xEE0000);
    skipLink_.SetHoverColor(0x0000FF);
    skipLink_.SetFontByHeight(-13, Text(lit::AdInfoFontFace).c_str());

    // If the listing thread cannot start, the dialog finishes at once so readyEvent is still set.
    if (!listing_.Start([this](const std::atomic<bool>& stop) { ListVolumes(stop); })) Finish();
    return true;
}

// Escape becomes a posted close-button click. Enter is swallowed unless the focus is on the remove
// or close button, so the default dialog handling cannot start the removal from the list or the
// radios.
bool CAdInfo::PreTranslateMessage(MSG& message) {
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
        PostMessageW(Handle(), WM_COMMAND, MAKEWPARAM(kCloseId, BN_CLICKED), reinterpret_cast<LPARAM>(closeButton_.Handle()));
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
        const HWND focus = GetFocus();
        return !(focus && (focus == removeButton_.Handle() || focus == closeButton_.Handle()));
    }
    return false;
}

LRESULT CAdInfo::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The close button only posts WM_CLOSE, so the stop requests and readyEvent are
            // handled in one place.
            if (LOWORD(wParam) == kCloseId && HIWORD(wParam) == BN_CLICKED) {
                PostMessageW(Handle(), WM_CLOSE, 0, 0);
                return 0;
            }
            if (LOWORD(wParam) == kRemoveId && HIWORD(wParam) == BN_CLICKED) {
                StartRemoval();
                return 0;
            }
            if (LOWORD(wParam) == kSkipId && HIWORD(wParam) == STN_CLICKED) {
                Finish();
                return 0;
            }
            // Either radio's notification reads the decrypt button's check, so choice_ follows
            // what is shown. It is written under lock_ because the removal thread reads it.
            if (LOWORD(wParam) == kSuspendChoiceId || LOWORD(wParam) == kDecryptChoiceId) {
                std::lock_guard guard(lock_);
                choice_ = SendMessageW(decryptChoice_, BM_GETCHECK, 0, 0) == BST_CHECKED ? Removal::Decrypt : Removal::Suspend;
                return 0;
            }
            break;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == kListId && header->code == NM_CUSTOMDRAW)
                return OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
            if (header->idFrom == kListId && header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                // Only state changes are copied, and only for indexes inside rows_. This also
                // fires when ShowRow sets the check state, which writes back the same value.
                if (change->uChanged & LVIF_STATE) {
                    std::lock_guard guard(lock_);
                    if (change->iItem >= 0 && static_cast<std::size_t>(change->iItem) < rows_.size())
                        rows_[static_cast<std::size_t>(change->iItem)].checked = ListView_GetCheckState(list_, change->iItem) != 0;
                }
            }
            break;
        }
        case WM_CLOSE:
            // Closed from outside (or by a worker when done): the reboot preparation goes on.
            listing_.RequestStop();
            removal_.RequestStop();
            // Setting readyEvent here as well as in Finish means a close from outside also
            // releases the waiter; setting it a second time has no further effect.
            if (TheApp().readyEvent) SetEvent(TheApp().readyEvent.Get());
            DestroyWindow(Handle());
            return 0;
        // Background erase is skipped because Paint fills the whole client area through a memory
        // DC.
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: Paint(); return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            // The choices (system radio buttons) on the white body.
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, kBodyTextColour);
            SetBkColor(dc, kBodyColour);
            // The stock white brush needs no freeing.
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        case WM_LBUTTONDOWN:
            // A press anywhere on the dialog's own surface drags it.
            ReleaseCapture();
            // A faked caption hit starts the system move loop; capture is released first so that
            // loop can take the mouse.
            SendMessageW(Handle(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
            return 0;
        default: break;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
}

void CAdInfo::Paint() {
    PAINTSTRUCT paint;
    const HDC target = BeginPaint(Handle(), &paint);
    {
        CMyMemDC dc(target, Handle());
        const RECT client = dc.Client();
        UniqueBrush body(CreateSolidBrush(kBodyColour));
        FillRect(dc, &client, body.Get());
        const RECT caption{0, 0, client.right, kCaption};
        UniqueBrush captionBrush(CreateSolidBrush(kCaptionColour));
        FillRect(dc, &caption, captionBrush.Get());
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        const COLORREF oldColour = SetTextColor(dc, kCaptionTextColour);
        const HGDIOBJ oldFont = SelectObject(dc, titleFont_.Get());
        RECT title{16, 0, kCloseRect.left - 8, kCaption};
        const std::wstring text = Text(lit::AdInfoTitle);
        DrawTextW(dc, text.c_str(), -1, &title, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
        // Font, text colour and background mode are restored before the border is framed, so the
        // DC leaves as it came.
        SelectObject(dc, oldFont);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
        UniqueBrush border(CreateSolidBrush(kBorderColour));
        FrameRect(dc, &client, border.Get());
    }
    EndPaint(Handle(), &paint);
}

LRESULT CAdInfo::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
    // Asks for item and then subitem notifications. Only the progress cell of a row whose progress
    // is 0..100 is drawn by hand; everything else is drawn by default.
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            if (draw->iSubItem != kProgressColumn) return CDRF_DODEFAULT;
            Row row;
            {
                std::lock_guard guard(lock_);
                if (draw->nmcd.dwItemSpec >= rows_.size()) return CDRF_DODEFAULT;
                // The row is copied under lock_ and drawn outside it, because a worker may replace
                // it meanwhile.
                row = rows_[draw->nmcd.dwItemSpec];
            }
            if (row.progress < 0) return CDRF_DODEFAULT;
            RECT cell{};
            ListView_GetSubItemRect(list_, static_cast<int>(draw->nmcd.dwItemSpec), kProgressColumn, LVIR_BOUNDS, &cell);
            const HDC dc = draw->nmcd.hdc;
            FillRect(dc, &cell, GetSysColorBrush(COLOR_WINDOW));
            RECT bar = {cell.left + 3, cell.top + 3, cell.right - 3, cell.bottom - 3};
            FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
            // Example: a bar 100 pixels wide has 98 inside its frame, so 40% fills 98*40/100 = 39
            // pixels (integer division).
            RECT filled = {bar.left + 1, bar.top + 1, bar.left + 1 + (bar.right - bar.left - 2) * row.progress / 100, bar.bottom - 1};
            UniqueBrush green(CreateSolidBrush(RGB(0x3C, 0xB3, 0x71)));
            FillRect(dc, &filled, green.Get());
            const std::wstring percent = std::to_wstring(row.progress) + L"%";
            SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DrawTextW(dc, percent.c_str(), -1, &bar, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            return CDRF_SKIPDEFAULT;
        }
        default: return CDRF_DODEFAULT;
    }
}

std::vector<CAdInfo::Row> CAdInfo::Rows() const {
    std::lock_guard guard(lock_);
    return rows_;
}

// Runs on the UI thread. A list item is inserted only when the list has no item at index, so later
// calls update it; the letter is written only at insertion. The check and state are then set, and
// the redraw repaints the custom-drawn progress cell.
void CAdInfo::ShowRow(std::size_t index) {
    Row row;
    {
        std::lock_guard guard(lock_);
        if (index >= rows_.size()) return;
        row = rows_[index];
    }
    const int item = static_cast<int>(index);
    if (ListView_GetItemCount(list_) <= item) {
        LVITEMW entry{};
        entry.mask = LVIF_TEXT;
        entry.iItem = item;
        entry.pszText = row.letter.data();
        ListView_InsertItem(list_, &entry);
    }
    ListView_SetCheckState(list_, item, row.checked);
    ListView_SetItemText(list_, item, 2, row.state.data());
    ListView_RedrawItems(list_, item, item);
}

// New rows start checked, with no bar and the protected state. The append and the index are taken
// under one lock, so rows_ and the list items grow in the same order.
void CAdInfo::AddRow(const std::wstring& letter) {
    Row row;
    row.letter = letter;
    row.state = Text(lit::AdInfoStateProtected);
    std::size_t index = 0;
    {
        std::lock_guard guard(lock_);
        rows_.push_back(row);
        index = rows_.size() - 1;
    }
    SendTask(Handle(), [this, index] { ShowRow(index); });
}

void CAdInfo::UpdateRow(std::size_t index, const Row& row) {
    {
        std::lock_guard guard(lock_);
        if (index >= rows_.size()) return;
        rows_[index] = row;
    }
    SendTask(Handle(), [this, index] { ShowRow(index); });
}

// Can be called from any thread: it only sets the event and posts WM_CLOSE, whose handler destroys
// the window on the UI thread.
void CAdInfo::Finish() {
    CTarvikApp& app = TheApp();
    if (app.readyEvent) SetEvent(app.readyEvent.Get());
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
}

void CAdInfo::ListVolumes(const std::atomic<bool>& stop) {
    ComForThread com;
    // Redraw is turned off before rows are added and on again afterwards, so the list repaints
    // once; a stop during the query returns before any row is added.
    SendTask(Handle(), [this] { SendMessageW(list_, WM_SETREDRAW, FALSE, 0); });
    const std::vector<std::wstring> letters = ProtectedVolumeLetters(&stop);
    if (stop) return;
    for (const std::wstring& letter : letters) AddRow(letter);
    SendTask(Handle(), [this] {
        SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list_, nullptr, TRUE);
    });
    bool none = false;
    {
        std::lock_guard guard(lock_);
        none = rows_.empty();
    }
    // With nothing protected there is nothing to offer, so the dialog finishes and releases
    // readyEvent.
    if (none) Finish();
}

void CAdInfo::StartRemoval() {
    // The remove button and both choices stay disabled, so choice_ cannot change while the worker
    // runs; the list stays enabled.
    EnableWindow(removeButton_.Handle(), FALSE);
    EnableWindow(suspendChoice_, FALSE);
    EnableWindow(decryptChoice_, FALSE);
    if (!removal_.Start([this](const std::atomic<bool>& stop) { RemoveProtection(stop); })) Finish();
}

void CAdInfo::RemoveProtection(const std::atomic<bool>& stop) {
    ComForThread com;
    CTarvikApp& app = TheApp();
    Removal choice;
    {
        std::lock_guard guard(lock_);
        choice = choice_;
    }
    // rowOf maps a volume's position in `letters` back to its row, because only checked rows are
    // passed on. Example: rows C:, D:, E: with D: unchecked give letters {C:, E:} and rowOf {0,
    // 2}.
    std::vector<std::size_t> rowOf;
    std::vector<std::wstring> letters;
    for (std::size_t i = 0; i < Rows().size(); ++i) {
        const Row row = Rows()[i];
        if (!row.checked) continue;
        rowOf.push_back(i);
        letters.push_back(row.letter);
    }
    const ProtectionRemoval removal = choice == Removal::Decrypt ? ProtectionRemoval::kDecrypt : ProtectionRemoval::kSuspend;
    RemoveVolumeProtection(
        letters, removal, pollIntervalMs,
        [&](std::size_t index, int percent, bool done, bool off) {
            Row row = Rows()[rowOf[index]];
            row.progress = percent;
            if (done) {
                row.checked = false;
                row.done = true;
                row.state = Text(choice == Removal::Decrypt || off ? lit::AdInfoStateDone : lit::AdInfoStateSuspended);
            } else if (percent == 0) {
                row.state = Text(lit::AdInfoStateWorking);
            }
            UpdateRow(rowOf[index], row);
        },
        [&] { return stop || app.StopRequested(); });
    // Only a run that was not stopped finishes; a stopped run leaves the closing to whoever
    // stopped it.
    if (!stop) Finish();
}
