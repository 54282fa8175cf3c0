#pragma once
// A text static over a copy of the parent's pixels (taken once), whose text changes colour while the
// mouse is over it; a 100 ms timer notices the mouse leaving.
#include <windows.h>

#include "framework/Handles.h"
#include "ui/CColorText_Static.h"

class CMyStaticEx : public CColorText_Static {
public:
    static constexpr COLORREF kVisitedColour = 0x8B1A55;

    CMyStaticEx();
    void SetHoverColor(COLORREF colour) { hoverColour_ = colour; }
    bool IsHovering() const { return hovering_; }

    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    COLORREF CurrentTextColor() const override;

private:
    static constexpr UINT_PTR kHoverTimer = 1;
    void EraseWithSnapshot(HDC dc);

    COLORREF hoverColour_ = 0x0000FF;
    bool hovering_ = false;
    UniqueBitmap background_;
};
