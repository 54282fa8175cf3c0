#pragma once
// A text static with its own text colour, font, and a solid background (grey when disabled) or none.
#include <windows.h>

#include <string>

#include "framework/Handles.h"
#include "framework/Window.h"
#include "ui/ParentReflector.h"

class CColorText_Static : public Window, public ReflectionTarget {
public:
    static constexpr COLORREF kDisabledBackground = RGB(0xC8, 0xC8, 0xC8);

    // Creates a STATIC child (SS_LEFT, SS_CENTER ... in `style`) and takes it over.
    bool CreateText(HWND parent, UINT id, const RECT& rect, const std::wstring& text, DWORD style = WS_VISIBLE);
    bool Subclass(HWND control);

    void SetTextColor(COLORREF colour);
    // Turns the solid background on with that colour.
    void SetBackground(COLORREF colour);
    // Turns the background off: the text is drawn over what the parent shows.
    void SetTransparent();
    // Fonts are described at 96 DPI and made for the DPI the static is shown at.
    void SetFontIndirect(const LOGFONTW& description);
    void SetFontByPoints(int points, const wchar_t* face, bool bold = false);
    void SetFontByHeight(int height, const wchar_t* face, bool bold = false);
    // A copy of another font.
    void SetFontFrom(HFONT font);
    void SetText(const std::wstring& text);

    COLORREF TextColor() const { return textColour_; }
    bool HasBackground() const { return background_; }

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The colour the text is drawn in now.
    virtual COLORREF CurrentTextColor() const { return textColour_; }
    // Repaints the text, with the parent's pixels under it when there is no background.
    void Repaint();

private:
    // Makes the font of `fontAt96_` for the window's DPI and hands it to the static.
    void ApplyFont();

    COLORREF textColour_ = RGB(0, 0, 0);
    COLORREF backColour_ = RGB(0xFF, 0xFF, 0xFF);
    bool background_ = true;
    UniqueBrush brush_;
    LOGFONTW fontAt96_{};
    bool fontSet_ = false;
    UniqueFont font_;
    ParentReflector reflector_;
};
