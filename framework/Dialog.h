#pragma once
// Dialogs from in-resource templates, modal or modeless.
//
// Modal dialogs run our own message loop, so that every window on the path from a message's target
// up to its top-level window sees the message first in PreTranslateMessage (this is how a class
// swallows Escape and Enter). Modeless dialogs live inside whatever loop runs.
#include <windows.h>

#include "framework/Window.h"

class Dialog : public Window {
public:
    explicit Dialog(UINT templateId, HINSTANCE module = nullptr);

    UINT TemplateId() const { return templateId_; }

    // Runs the dialog modally with `owner` disabled; returns the EndDialog result, -1 on failure.
    INT_PTR DoModal(HWND owner);
    // Creates the dialog as a modeless window (a child page when its template says WS_CHILD).
    bool CreateModeless(HWND parent);
    // Modal: ends the loop with `result`. Modeless: destroys the window.
    void EndDialog(INT_PTR result);
    bool IsModalRunning() const { return modal_ && !ending_; }
    // The DPI the dialog's layout is placed at now (its monitor's, followed through WM_DPICHANGED).
    UINT LayoutDpi() const { return layoutDpi_; }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Return true to let the system give the first control the focus.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    HINSTANCE module_;
    // A top-level dialog that moved to a monitor of another DPI: the suggested rectangle, every
    // descendant scaled.
    void OnDpiChanged(UINT dpi, const RECT* suggested);

    UINT layoutDpi_ = 96;
    bool modal_ = false;
    bool ending_ = false;
    INT_PTR result_ = -1;
};

// One step of a message loop: pre-translation along the window chain, dialog keyboard handling for
// our dialogs, then translation and dispatch. Public so that loops elsewhere behave the same.
void DispatchLoopMessage(MSG& message);
// Dispatches queued messages until `done` returns true, WM_QUIT arrives (re-posted) or `timeoutMs` passes.
// Returns the final value of `done()`.
template <typename Predicate>
bool PumpMessagesUntil(Predicate done, DWORD timeoutMs);
bool PumpMessagesFor(DWORD milliseconds);

template <typename Predicate>
bool PumpMessagesUntil(Predicate done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return done();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50),
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            DispatchLoopMessage(message);
        }
    }
    return true;
}
