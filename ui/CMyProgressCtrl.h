#pragma once
// A progress bar drawn as a rounded pill: a track and over it the filled part, with the percentage
// written in the middle.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>

#include "framework/Window.h"
#include "ui/ToolTip.h"

class CMyProgressCtrl : public Window {
public:
    bool CreateProgress(HWND parent, UINT id, const RECT& rect, DWORD style = WS_VISIBLE);
    bool Subclass(HWND control);

    // GDI+ colours (0xAARRGGBB).
    void SetColours(Gdiplus::ARGB bar, Gdiplus::ARGB track, Gdiplus::ARGB outline);
    void SetShowText(bool show);
    // The colour around the pill (the system's button face unless set).
    void SetBackColour(COLORREF colour);
    void SetRange(int low, int high);
    void SetPos(int position);
    int GetPos() const;
    // Position relative to the range, 0..100.
    int Percent() const;
    void SetToolTipText(const std::wstring& text);

    bool PreTranslateMessage(MSG& message) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint();

    Gdiplus::ARGB bar_ = 0xFF0000FF;
    Gdiplus::ARGB track_ = 0xFFADD8E6;
    Gdiplus::ARGB outline_ = 0xFF808080;
    COLORREF back_ = GetSysColor(COLOR_BTNFACE);
    bool showText_ = true;
    ToolTip toolTip_;
};
