#pragma once
// A flat push button in solid colours: one text/background pair normally, one under the mouse and one
// when disabled, an optional one-pixel border, and a font of its own.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

#include "framework/Handles.h"
#include "framework/Window.h"
#include "ui/ParentReflector.h"

class CColorButton : public Window, public ReflectionTarget {
public:
    CColorButton();

    bool CreateButton(HWND parent, UINT id, const RECT& rect, const std::wstring& caption,
                      DWORD style = WS_VISIBLE | WS_TABSTOP);
    // Takes over an existing button; it becomes owner-drawn.
    bool Subclass(HWND button);

    void SetColours(COLORREF normalText, COLORREF normalBack, COLORREF hotText, COLORREF hotBack);
    void SetDisabledColours(COLORREF text, COLORREF back);
    void SetBorderColour(COLORREF colour);
    void SetHoverEnabled(bool enabled) { hoverEnabled_ = enabled; }
    virtual void SetFontByPoints(int pointSize, const wchar_t* faceName, bool bold, bool italic);
    virtual void SetFontByHeight(int height, const wchar_t* faceName, bool bold, bool italic);

    bool IsHovering() const { return hovering_ != 0; }
    // Draws the button as the system asks it to (through the parent).
    void Draw(const DRAWITEMSTRUCT& item);

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static std::unique_ptr<Gdiplus::SolidBrush> BrushOf(COLORREF colour);

    COLORREF normalText_, normalBack_, hotText_, hotBack_, disabledText_, disabledBack_;
    COLORREF borderColour_ = 0;
    bool hasBorder_ = false;
    bool hoverEnabled_ = true;
    int hovering_ = 0;
    int leaveRequested_ = 0;
    void MakeFont();

    LOGFONTW fontAt96_{};
    bool fontSet_ = false;
    UniqueFont font_;
    std::unique_ptr<Gdiplus::SolidBrush> normalBrush_, hotBrush_, disabledBrush_, borderBrush_;
    ParentReflector reflector_;
};
