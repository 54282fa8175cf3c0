#include "ui/CMyMessageBox.h"

#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "framework/UiTask.h"
#include "texts/ui_texts.h"
#include "ui/SkinPainting.h"

namespace {

constexpr COLORREF kCaptionColour = 0x372F28;
constexpr COLORREF kBorderColour = 0x352F28;
constexpr COLORREF kBodyColour = 0xFFFFFF;
constexpr COLORREF kCaptionTextColour = 0xFFFFFF;
constexpr COLORREF kMessageTextColour = 0x000000;
constexpr COLORREF kButtonText = 0xFFFFFF;
constexpr COLORREF kButtonBack = 0x867560;
constexpr COLORREF kButtonHotBack = 0x79654C;
constexpr int kFontPoints = 10;
constexpr int kButtonFontHeight = -13;

std::wstring FormatButtonCountdown(const std::wstring& caption, int seconds) {
    std::vector<wchar_t> buffer(caption.size() + 64);
    swprintf(buffer.data(), buffer.size(), RevealLiteralW(lit::UiMessageButtonCountdown), caption.c_str(), seconds);
    return buffer.data();
}

}  // namespace

CMyMessageBox::CMyMessageBox(std::wstring text, UINT type, bool autoClose)
    : Dialog(kTemplateId), text_(std::move(text)), type_(type), autoClose_(autoClose) {}

int CMyMessageBox::Show(HWND owner, const std::wstring& text, UINT type, bool autoClose, int countdownSeconds,
                        UINT tickMilliseconds) {
    auto runOver = [&](HWND boxOwner) {
        CMyMessageBox box(text, type, autoClose);
        box.SetCountdownSeconds(countdownSeconds);
        box.SetCountdownTick(tickMilliseconds);
        return box.Run(boxOwner);
    };
    if (owner && !IsWindow(owner)) owner = nullptr;
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        // A worker asks: the box runs on the owner's thread while the worker waits.
        int result = kResultNo;
        if (SendTask(owner, [&] { result = runOver(owner); })) return result;
        return runOver(nullptr);
    }
    return runOver(owner);
}

int CMyMessageBox::Run(HWND owner) {
    const INT_PTR result = DoModal(owner);
    return result == kResultYes || result == kResultOk ? static_cast<int>(result) : kResultNo;
}

void CMyMessageBox::ChooseKind() {
    const char* title = lit::UiMessageTitleInformation;
    const char* icon = lit::UiMessageIconInformation;
    switch (type_ & MB_ICONMASK) {
        case MB_ICONERROR:
            title = lit::UiMessageTitleError;
            icon = lit::UiMessageIconError;
            break;
        case MB_ICONQUESTION:
            title = lit::UiMessageTitleQuestion;
            icon = lit::UiMessageIconQuestion;
            break;
        case MB_ICONWARNING:
            title = lit::UiMessageTitleWarning;
            icon = lit::UiMessageIconWarning;
            break;
    }
    title_ = RevealLiteralW(title);
    icon_ = LoadSkinImage(RevealLiteralW(icon));  // a missing icon leaves the box without one
}

std::vector<std::wstring> CMyMessageBox::Lines() const {
    std::vector<std::wstring> lines;
    const std::wstring separator = RevealLiteralW(lit::UiMessageLineSeparator);
    std::size_t start = 0;
    while (true) {
        const std::size_t at = separator.empty() ? std::wstring::npos : text_.find(separator, start);
        lines.push_back(text_.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) break;
        start = at + separator.size();
    }
    return lines;
}

void CMyMessageBox::Layout() {
    WindowDC screen(nullptr);
    SelectedObject font(screen.Get(), messageFont_.Get());
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen.Get(), &metrics);
    int widest = 0;
    int linesHeight = 0;
    for (const std::wstring& line : Lines()) {
        SIZE extent{0, metrics.tmHeight};
        if (!line.empty()) GetTextExtentPoint32W(screen.Get(), line.c_str(), static_cast<int>(line.size()), &extent);
        widest = std::max(widest, static_cast<int>(extent.cx));
        linesHeight += extent.cy;
    }
    width_ = std::max(kMinimumWidth, widest + 3 * kMargin + kIconWidth);
    textHeight_ = std::max(kMinimumTextHeight, linesHeight + 5);
    height_ = kCaptionHeight + kMargin + textHeight_ + kAboveButtons + kButtonHeight + kMargin;

    // Centred over the owner (or the work area), at the new size.
    RECT area{};
    const HWND owner = GetWindow(Handle(), GW_OWNER);
    if (!owner || !IsWindowVisible(owner) || IsIconic(owner) || !GetWindowRect(owner, &area))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // The layout is at 96 DPI; the window takes it at its DPI.
    const UINT dpi = DpiOfWindow(Handle());
    const int width = ScaleToDpi(width_, dpi);
    const int height = ScaleToDpi(height_, dpi);
    const int left = area.left + ((area.right - area.left) - width) / 2;
    const int top = area.top + ((area.bottom - area.top) - height) / 2;
    SetWindowPos(Handle(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMyMessageBox::CreateButtons() {
    const int top = height_ - kMargin - kButtonHeight;
    auto prepare = [](CColorButton& button) {
        button.SetFontByHeight(kButtonFontHeight, RevealLiteralW(lit::UiFontFace), false, false);
        button.SetColours(kButtonText, kButtonBack, kButtonText, kButtonHotBack);
        button.SetBorderColour(kButtonHotBack);
    };
    if (IsYesNo()) {
        firstCaption_ = RevealLiteralW(lit::UiMessageYes);
        const RECT yes{width_ / 2 - kButtonWidth - 10, top, width_ / 2 - 10, top + kButtonHeight};
        const RECT no{width_ / 2 + 10, top, width_ / 2 + 10 + kButtonWidth, top + kButtonHeight};
        firstButton_.CreateButton(Handle(), kFirstButtonId, yes, firstCaption_);
        secondButton_.CreateButton(Handle(), kSecondButtonId, no, RevealLiteralW(lit::UiMessageNo));
        prepare(firstButton_);
        prepare(secondButton_);
        SendMessageW(Handle(), DM_SETDEFID, kSecondButtonId, 0);
    } else {
        firstCaption_ = RevealLiteralW(lit::UiMessageOk);
        const RECT ok{(width_ - kButtonWidth) / 2, top, (width_ + kButtonWidth) / 2, top + kButtonHeight};
        firstButton_.CreateButton(Handle(), kFirstButtonId, ok, firstCaption_);
        prepare(firstButton_);
        SendMessageW(Handle(), DM_SETDEFID, kFirstButtonId, 0);
    }
}

bool CMyMessageBox::OnInitDialog() {
    ChooseKind();
    titleFont_ = CreateFontByPoints(kFontPoints, RevealLiteralW(lit::UiFontFace));
    messageFont_ = CreateFontByPoints(kFontPoints, RevealLiteralW(lit::UiFontFace));
    SetWindowTextW(Handle(), (RevealLiteralW(lit::UiMessageTitlePrefix) + title_).c_str());
    Layout();
    CreateButtons();
    SetFocus(firstButton_.Handle());
    if (autoClose_ && countdownSeconds_ > 0) {
        secondsLeft_ = countdownSeconds_;
        SetWindowTextW(firstButton_.Handle(), FormatButtonCountdown(firstCaption_, secondsLeft_).c_str());
        SetTimer(Handle(), kCountdownTimer, countdownTickMs_, nullptr);
    }
    SetForegroundWindow(Handle());
    return false;  // the focus is set
}

void CMyMessageBox::Paint() {
    PaintDC paint(Handle());
    RECT pixels{};
    GetClientRect(Handle(), &pixels);
    UniqueMemoryDC memory(CreateCompatibleDC(paint.Get()));
    UniqueBitmap canvas(CreateCompatibleBitmap(paint.Get(), pixels.right, pixels.bottom));
    if (!memory || !canvas) return;
    SelectedObject selected(memory.Get(), canvas.Get());
    const HDC dc = memory.Get();
    // The box is laid out and drawn at 96 DPI.
    std::optional<DpiPaintScale> scale;
    scale.emplace(dc, Handle());
    const RECT client = scale->Client();

    UniqueBrush body(CreateSolidBrush(kBodyColour));
    FillRect(dc, &client, body.Get());
    const RECT caption{0, 0, client.right, kCaptionHeight};
    UniqueBrush captionBrush(CreateSolidBrush(kCaptionColour));
    FillRect(dc, &caption, captionBrush.Get());

    SetBkMode(dc, TRANSPARENT);
    {
        SelectedObject font(dc, titleFont_.Get());
        SetTextColor(dc, kCaptionTextColour);
        RECT titleRect{kMargin, 0, client.right - kMargin, kCaptionHeight};
        const std::wstring title = RevealLiteralW(lit::UiMessageTitlePrefix) + title_;
        DrawTextW(dc, title.c_str(), -1, &titleRect, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX |
                                                         DT_END_ELLIPSIS);
    }
    if (text_ != RevealLiteralW(lit::UiMessageHiddenText)) {
        SelectedObject font(dc, messageFont_.Get());
        SetTextColor(dc, kMessageTextColour);
        const int top = kCaptionHeight + kMargin + 5;
        RECT area{kIconWidth + 2 * kMargin, top, client.right - kMargin, top + textHeight_};
        RECT measured = area;
        const UINT flags = DT_WORDBREAK | DT_NOPREFIX | DT_LEFT | DT_EDITCONTROL;
        DrawTextW(dc, text_.c_str(), -1, &measured, flags | DT_CALCRECT);
        const int used = measured.bottom - measured.top;
        if (used < textHeight_) {
            area.top += (textHeight_ - used) / 2;
            area.bottom = area.top + used;
        }
        DrawTextW(dc, text_.c_str(), -1, &area, flags | DT_END_ELLIPSIS);
    }
    DrawImageStretched(dc, icon_.get(), RECT{kMargin, 60, kMargin + kIconWidth, 60 + kIconHeight});

    UniqueBrush border(CreateSolidBrush(kBorderColour));
    FrameRect(dc, &client, border.Get());
    scale.reset();
    BitBlt(paint.Get(), 0, 0, pixels.right, pixels.bottom, dc, 0, 0, SRCCOPY);
}

void CMyMessageBox::StopCountdown() {
    if (secondsLeft_ <= 0) return;
    KillTimer(Handle(), kCountdownTimer);
    secondsLeft_ = 0;
    SetWindowTextW(firstButton_.Handle(), firstCaption_.c_str());
}

void CMyMessageBox::OnCountdownTick() {
    if (secondsLeft_ <= 0) return;
    --secondsLeft_;
    if (secondsLeft_ > 0) {
        SetWindowTextW(firstButton_.Handle(), FormatButtonCountdown(firstCaption_, secondsLeft_).c_str());
        return;
    }
    KillTimer(Handle(), kCountdownTimer);
    Finish(IsYesNo() ? kResultYes : kResultOk);
}

void CMyMessageBox::Finish(int result) {
    KillTimer(Handle(), kCountdownTimer);
    secondsLeft_ = 0;
    EndDialog(result);
}

void CMyMessageBox::OnOK() { Finish(IsYesNo() ? kResultYes : kResultOk); }
void CMyMessageBox::OnCancel() { Finish(kResultNo); }

LRESULT CMyMessageBox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The system box's command ids are understood too: IDYES like the first button, IDNO like the second.
            if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == kFirstButtonId || LOWORD(wParam) == IDYES)) {
                OnOK();
                return 0;
            }
            if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == kSecondButtonId || LOWORD(wParam) == IDNO)) {
                OnCancel();
                return 0;
            }
            break;
        case WM_TIMER:
            if (wParam == kCountdownTimer) {
                OnCountdownTick();
                return 0;
            }
            break;
        case WM_LBUTTONDOWN: {
            StopCountdown();
            // Any press on the box drags it, as the caption bar of a normal window would.
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ClientToScreen(Handle(), &point);
            SendMessageW(Handle(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
            return 0;
        }
        case WM_ERASEBKGND:
            return TRUE;
        case WM_PAINT:
            Paint();
            return 0;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
}
