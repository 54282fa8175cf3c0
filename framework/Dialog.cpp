#include "framework/Dialog.h"

#include <exception>

#include "framework/Dpi.h"

namespace {

bool PreTranslateChain(MSG& message) {
    for (HWND window = message.hwnd; window; window = GetParent(window)) {
        if (Window* bound = Window::FromHandle(window); bound && bound->PreTranslateMessage(message)) return true;
        if (!(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)) break;  // stop at the top-level window
    }
    return false;
}

}  // namespace

void DispatchLoopMessage(MSG& message) {
    if (PreTranslateChain(message)) return;
    if (message.hwnd) {
        const HWND root = GetAncestor(message.hwnd, GA_ROOT);
        if (root && dynamic_cast<Dialog*>(Window::FromHandle(root)) && IsDialogMessageW(root, &message)) return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool PumpMessagesFor(DWORD milliseconds) {
    return PumpMessagesUntil([] { return false; }, milliseconds);
}

Dialog::Dialog(UINT templateId, HINSTANCE module)
    : templateId_(templateId), module_(module ? module : GetModuleHandleW(nullptr)) {}

INT_PTR Dialog::DoModal(HWND owner) {
    if (Handle()) return -1;
    modal_ = true;
    ending_ = false;
    result_ = -1;
    const HWND window = CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId_), owner, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    if (!window) {
        modal_ = false;
        return -1;
    }
    const bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner) EnableWindow(owner, FALSE);
    if (!ending_ && !IsWindowVisible(window)) ShowWindow(window, SW_SHOWNORMAL);

    MSG message;
    while (!ending_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));  // let outer loops see it too
            break;
        }
        if (got == -1) break;
        DispatchLoopMessage(message);
    }

    // Re-enable the owner before the dialog goes, so activation returns to it.
    if (disabledOwner) EnableWindow(owner, TRUE);
    if (owner && GetActiveWindow() == Handle()) SetActiveWindow(owner);
    Destroy();
    modal_ = false;
    return result_;
}

bool Dialog::CreateModeless(HWND parent) {
    if (Handle()) return false;
    modal_ = false;
    return CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId_), parent, DialogProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

void Dialog::EndDialog(INT_PTR result) {
    if (!modal_) {
        Destroy();
        return;
    }
    result_ = result;
    ending_ = true;
    if (Handle()) PostMessageW(Handle(), WM_NULL, 0, 0);  // wake the loop
}

LRESULT Dialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                if (LOWORD(wParam) == IDOK) {
                    OnOK();
                    return 0;
                }
                if (LOWORD(wParam) == IDCANCEL) {
                    OnCancel();
                    return 0;
                }
            }
            break;
        case WM_DESTROY: SetLayoutDpi(Handle(), 0); break;
        case WM_DPICHANGED:
            if (GetWindowLongPtrW(Handle(), GWL_STYLE) & WS_CHILD) break;
            // The rectangle is the system's suggestion; one sent from another thread is not read.
            OnDpiChanged(HIWORD(wParam), (InSendMessageEx(nullptr) & ISMEX_SEND) ? nullptr
                                                                              : reinterpret_cast<const RECT*>(lParam));
            return 0;
    }
    return Default(message, wParam, lParam);
}

void Dialog::OnDpiChanged(UINT dpi, const RECT* suggested) {
    if (dpi < 48 || dpi > 960 || dpi == layoutDpi_) return;
    RECT frame{};
    GetWindowRect(Handle(), &frame);
    const UINT oldDpi = layoutDpi_;
    layoutDpi_ = dpi;
    SetLayoutDpi(Handle(), dpi);
    ScaleDescendants(Handle(), oldDpi, dpi);
    // Without a usable suggestion the window keeps its corner and takes the scaled size.
    RECT target{frame.left, frame.top, frame.left + MulDiv(frame.right - frame.left, dpi, oldDpi),
                frame.top + MulDiv(frame.bottom - frame.top, dpi, oldDpi)};
    if (suggested && suggested->right - suggested->left > 0 && suggested->bottom - suggested->top > 0 &&
        suggested->right - suggested->left <= 4 * (target.right - target.left) &&
        suggested->bottom - suggested->top <= 4 * (target.bottom - target.top))
        target = *suggested;
    SetWindowPos(Handle(), nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(Handle(), nullptr, TRUE);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) return FALSE;
    auto* self = reinterpret_cast<Dialog*>(lParam);
    if (!self->Attach(window)) return TRUE;
    self->layoutDpi_ = DpiOfWindow(window);
    if (!(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)) SetLayoutDpi(window, self->layoutDpi_);
    try {
        return self->OnInitDialog() ? TRUE : FALSE;
    } catch (const std::exception& error) {
        OutputDebugStringA(error.what());
        return TRUE;
    }
}
