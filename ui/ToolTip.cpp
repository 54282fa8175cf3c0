/*
 * Keeps one tooltip window owned by the control. SetText creates it on first use with a single
 * tool, id 1, covering the control's client area, and later calls only update that tool's text.
 * text_ holds the buffer the TOOLINFOW points to. Relay forwards mouse messages, and Activate
 * switches showing on or off.
 */
#include "ui/ToolTip.h"

#include <commctrl.h>

namespace {

TOOLINFOW ToolFor(HWND control, wchar_t* text) {
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = control;
    tool.uId = 1;
    tool.lpszText = text;
    // The rectangle is read on every call, so the tool follows a resized control.
    GetClientRect(control, &tool.rect);
    return tool;
}

}  // namespace

ToolTip::~ToolTip() {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

void ToolTip::SetText(HWND control, const std::wstring& text) {
    // The tooltip is owned by the control and is destroyed with it; a dead handle is dropped so a
    // new one is made.
    if (window_ && !IsWindow(window_)) window_ = nullptr;  // went with its owner
    if (!window_) {
        window_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, control, nullptr, nullptr, nullptr);
        if (!window_) return;
        control_ = control;
        // It starts inactive; the Activate(true) at the end of SetText turns it on once a text is
        // in place.
        SendMessageW(window_, TTM_ACTIVATE, FALSE, 0);
        SendMessageW(window_, TTM_SETMAXTIPWIDTH, 0, 400);
    }
    text_ = text;
    TOOLINFOW tool = ToolFor(control_, text_.data());
    // The first call adds the tool; every later one only replaces its text.
    if (SendMessageW(window_, TTM_GETTOOLCOUNT, 0, 0) == 0) {
        SendMessageW(window_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    } else {
        SendMessageW(window_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    Activate(true);
}

void ToolTip::Activate(bool on) {
    if (!window_) return;
    active_ = on;
    SendMessageW(window_, TTM_ACTIVATE, on ? TRUE : FALSE, 0);
}

void ToolTip::Relay(const MSG& message) {
    if (!window_ || !IsWindow(window_)) return;
    MSG copy = message;
    SendMessageW(window_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
}
