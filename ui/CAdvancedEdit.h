#pragma once
// An edit box with its own background, text and text-background colours and font.
#include <windows.h>

#include "framework/Handles.h"
#include "framework/Window.h"
#include "ui/ParentReflector.h"

class CAdvancedEdit : public Window, public ReflectionTarget {
public:
    // Text background value that means "draw the text transparently".
    static constexpr COLORREF kTransparentText = 1;

    bool CreateEdit(HWND parent, UINT id, const RECT& rect, DWORD style = WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL);
    bool Subclass(HWND control);

    void SetBackColour(COLORREF colour);
    void SetTextColour(COLORREF colour);
    void SetTextBackColour(COLORREF colour);
    // Fonts are described at 96 DPI and made for the DPI the edit is shown at.
    void SetFontIndirect(const LOGFONTW& description);
    void SetFontByHeight(int height, const wchar_t* face, bool bold = false);

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ApplyFont();

    LOGFONTW fontAt96_{};
    bool fontSet_ = false;

    COLORREF back_ = 0xFFFFFF;
    COLORREF text_ = 0x000000;
    COLORREF textBack_ = 0xFFFFFF;
    UniqueBrush brush_;
    UniqueFont font_;
    ParentReflector reflector_;
};
