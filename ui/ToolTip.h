#pragma once
// One tooltip covering a control's client area, made on first use and destroyed with its owner.
#include <windows.h>

#include <string>

class ToolTip {
public:
    ToolTip() = default;
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    // Creates the tooltip when needed, sets the text and activates it.
    void SetText(HWND control, const std::wstring& text);
    void Activate(bool on);
    bool IsActive() const { return window_ && active_; }
    // Passes a mouse message aimed at the control on to the tooltip.
    void Relay(const MSG& message);
    HWND Handle() const { return window_; }

private:
    HWND window_ = nullptr;
    HWND control_ = nullptr;
    bool active_ = false;
    std::wstring text_;
};
