#include "ui/CxSkinButton.h"

#include <commctrl.h>
#include <windowsx.h>

#include "framework/Dpi.h"
#include "ui/SkinPainting.h"

bool CxSkinButton::CreateButton(HWND parent, UINT id, const RECT& rect, DWORD style, const std::wstring& caption) {
    if (!Create(L"BUTTON", caption.c_str(), style | WS_CHILD, 0, rect, parent, id)) return false;
    return Subclass(nullptr);
}

bool CxSkinButton::Subclass(HWND button) {
    if (button && !Attach(button)) return false;
    const HWND self = Handle();
    if (!self) return false;
    const LONG_PTR style = GetWindowLongPtrW(self, GWL_STYLE);
    switch (style & BS_TYPEMASK) {
        case BS_AUTOCHECKBOX: kind_ = kCheckBox; break;
        case BS_AUTORADIOBUTTON: kind_ = kRadioButton; break;
        default: kind_ = kPushButton; break;
    }
    SetWindowLongPtrW(self, GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
    reflector_.Start(self, this);
    InvalidateRect(self, nullptr, FALSE);
    return true;
}

void CxSkinButton::SetSkin(const std::wstring& normal, const std::wstring& down, const std::wstring& over,
                           const std::wstring& disabled) {
    SetSkinImages(LoadSkinImage(normal), LoadSkinImage(down), LoadSkinImage(over), LoadSkinImage(disabled));
}

void CxSkinButton::SetSkinImages(std::unique_ptr<Gdiplus::Image> normal, std::unique_ptr<Gdiplus::Image> down,
                                 std::unique_ptr<Gdiplus::Image> over, std::unique_ptr<Gdiplus::Image> disabled) {
    normal_ = KeepIfDecoded(std::move(normal));
    down_ = KeepIfDecoded(std::move(down));
    over_ = KeepIfDecoded(std::move(over));
    disabled_ = KeepIfDecoded(std::move(disabled));
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CxSkinButton::SetToolTipText(const std::wstring& text) {
    if (Handle()) toolTip_.SetText(Handle(), text);
}

CxSkinButton::Face CxSkinButton::ChooseFace(UINT itemState) const {
    if (itemState & ODS_DISABLED) {
        if (disabled_) return Face::Disabled;
        return checked_ ? Face::Down : Face::Normal;
    }
    if ((itemState & ODS_SELECTED) || checked_) return Face::Down;
    if (hovering_) return over_ ? Face::Over : Face::Down;
    return Face::Normal;
}

Gdiplus::Image* CxSkinButton::ImageOf(Face face) const {
    switch (face) {
        case Face::Normal: return normal_.get();
        case Face::Down: return down_.get();
        case Face::Over: return over_.get();
        case Face::Disabled: return disabled_.get();
        case Face::None: break;
    }
    return nullptr;
}

bool CxSkinButton::CursorOverButton() const {
    POINT cursor{};
    GetCursorPos(&cursor);
    RECT rect{};
    GetWindowRect(Handle(), &rect);
    return PtInRect(&rect, cursor) != FALSE;
}

bool CxSkinButton::IsPushed() const {
    return (SendMessageW(Handle(), BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
}

void CxSkinButton::TakeBackgroundSnapshot() {
    if (!background_) background_ = SnapshotParentUnder(Handle());
}

void CxSkinButton::Draw(const DRAWITEMSTRUCT& item) {
    if (tracking_ && GetCapture() == Handle()) {
        const bool over = CursorOverButton();
        if (over != IsPushed()) {
            SendMessageW(Handle(), BM_SETSTATE, over ? TRUE : FALSE, 0);  // draws again
            return;
        }
    }
    const bool tipWasActive = toolTip_.IsActive();
    if (tipWasActive) toolTip_.Activate(false);

    TakeBackgroundSnapshot();
    RECT client{};
    GetClientRect(Handle(), &client);
    const int width = client.right;
    const int height = client.bottom;
    UniqueMemoryDC memory(CreateCompatibleDC(item.hDC));
    UniqueBitmap canvas(CreateCompatibleBitmap(item.hDC, width, height));
    if (memory && canvas) {
        SelectedObject selected(memory.Get(), canvas.Get());
        if (background_) {
            DrawBitmap(memory.Get(), background_.Get(), width, height);
        } else {
            FillRect(memory.Get(), &client, GetSysColorBrush(COLOR_BTNFACE));
        }
        lastFace_ = ChooseFace(item.itemState);
        DrawImageStretched(memory.Get(), ImageOf(lastFace_), client);
        DrawKeyboardFocus(memory.Get(), client, item.itemState);
        BitBlt(item.hDC, 0, 0, width, height, memory.Get(), 0, 0, SRCCOPY);
    }
    if (tipWasActive) toolTip_.Activate(true);
}

void CxSkinButton::SetChecked(bool checked) {
    const bool value = (kind_ == kCheckBox || kind_ == kRadioButton) && checked;
    const bool changed = value != checked_;
    checked_ = value;
    if (checked_ && kind_ == kRadioButton) UncheckGroupSiblings();
    if (changed) InvalidateRect(Handle(), nullptr, FALSE);
}

void CxSkinButton::ClickCheck() {
    if (kind_ == kCheckBox) SetChecked(!checked_);
    if (kind_ == kRadioButton) SetChecked(true);
}

void CxSkinButton::UncheckGroupSiblings() {
    const HWND self = Handle();
    // The group runs from the nearest control at or before this one with WS_GROUP up to the next one.
    HWND first = self;
    while (!(GetWindowLongPtrW(first, GWL_STYLE) & WS_GROUP)) {
        const HWND previous = GetWindow(first, GW_HWNDPREV);
        if (!previous) break;
        first = previous;
    }
    for (HWND control = first; control; control = GetWindow(control, GW_HWNDNEXT)) {
        if (control != first && (GetWindowLongPtrW(control, GWL_STYLE) & WS_GROUP)) break;
        if (control == self) continue;
        // Sent, not posted: a queued uncheck could arrive after a later check of that very button.
        if (dynamic_cast<CxSkinButton*>(Window::FromHandle(control))) SendMessageW(control, kUncheckMessage, 0, 0);
    }
}

bool CxSkinButton::PreTranslateMessage(MSG& message) {
    if (message.hwnd == Handle()) toolTip_.Relay(message);
    return false;
}

bool CxSkinButton::OnReflected(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_CTLCOLORBTN:
            TakeBackgroundSnapshot();
            result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
            return true;
        case WM_DRAWITEM:
            Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            result = TRUE;
            return true;
    }
    return false;
}

LRESULT CxSkinButton::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return TRUE;  // the draw covers everything
        case WM_MOUSEMOVE:
            if (tracking_ && GetCapture() == Handle()) {
                RECT client{};
                GetClientRect(Handle(), &client);
                const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                const bool over = PtInRect(&client, point) != FALSE;
                if (over != IsPushed()) SendMessageW(Handle(), BM_SETSTATE, over ? TRUE : FALSE, 0);
            } else if (!hovering_) {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
                if (TrackMouseEvent(&track)) {
                    hovering_ = true;
                    InvalidateRect(Handle(), nullptr, FALSE);
                }
            }
            break;
        case WM_MOUSELEAVE:
            hovering_ = false;
            InvalidateRect(Handle(), nullptr, FALSE);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            TRACKMOUSEEVENT cancel{sizeof(cancel), TME_CANCEL | TME_LEAVE, Handle(), 0};
            if (hovering_ && TrackMouseEvent(&cancel)) hovering_ = false;
            pressed_ = true;
            // Only a real press follows the cursor; a click made with BM_CLICK has no mouse behind it.
            tracking_ = (wParam & MK_LBUTTON) != 0;
            return Default(WM_LBUTTONDOWN, wParam, lParam);
        }
        case WM_LBUTTONUP:
            if (pressed_) {
                pressed_ = false;
                tracking_ = false;
                RECT client{};
                GetClientRect(Handle(), &client);
                const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                if (PtInRect(&client, point)) ClickCheck();
            }
            break;
        case WM_KILLFOCUS:
            if (GetCapture() == Handle()) ReleaseCapture();
            tracking_ = false;
            pressed_ = false;
            break;
        case WM_KEYUP:
            if (wParam == VK_SPACE && IsPushed()) ClickCheck();
            break;
        case BM_SETCHECK:
            SetChecked(wParam != 0);
            return 0;
        case BM_GETCHECK:
            return checked_ ? BST_CHECKED : BST_UNCHECKED;
        case kUncheckMessage:
            if (checked_) {
                checked_ = false;
                InvalidateRect(Handle(), nullptr, FALSE);
            }
            return 0;
        case WM_DPICHANGED_AFTERPARENT:
            background_.Reset();  // the parent is laid out again: take its pixels afresh
            break;
        case WM_DESTROY:
            reflector_.Stop();
            break;
    }
    return Default(message, wParam, lParam);
}
