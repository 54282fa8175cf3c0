#pragma once
// A button drawn from skin images: normal, down, over and disabled pictures over a snapshot of the
// parent's pixels, so transparent parts show the page behind. Push buttons, check boxes and radio
// buttons (by the style they are created with); checked check and radio buttons show the down image.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

#include "framework/Handles.h"
#include "framework/Window.h"
#include "ui/ParentReflector.h"
#include "ui/ToolTip.h"

class CxSkinButton : public Window, public ReflectionTarget {
public:
    // Sent to the other skin buttons of a radio button's group when it is checked: uncheck.
    static constexpr UINT kUncheckMessage = WM_USER + 256;
    enum Kind { kPushButton = 0, kCheckBox = 2, kRadioButton = 4 };
    enum class Face { None, Normal, Down, Over, Disabled };

    CxSkinButton() = default;

    // Creates a BUTTON child with `style` (BS_PUSHBUTTON, BS_AUTOCHECKBOX or BS_AUTORADIOBUTTON plus
    // window styles) and takes it over.
    bool CreateButton(HWND parent, UINT id, const RECT& rect, DWORD style, const std::wstring& caption = L"");
    // Takes over an existing button: it becomes owner-drawn; its kind comes from its style.
    bool Subclass(HWND button);

    // Image names in the skin archive; an empty over or disabled name means none.
    void SetSkin(const std::wstring& normal, const std::wstring& down, const std::wstring& over = L"",
                 const std::wstring& disabled = L"");
    // The same with images already decoded.
    void SetSkinImages(std::unique_ptr<Gdiplus::Image> normal, std::unique_ptr<Gdiplus::Image> down,
                       std::unique_ptr<Gdiplus::Image> over, std::unique_ptr<Gdiplus::Image> disabled);
    void SetToolTipText(const std::wstring& text);

    int ButtonKind() const { return kind_; }
    bool IsChecked() const { return checked_; }
    bool IsHovering() const { return hovering_; }
    // Which image a draw with that item state uses.
    Face ChooseFace(UINT itemState) const;
    // The image the last draw used.
    Face LastDrawnFace() const { return lastFace_; }

    bool PreTranslateMessage(MSG& message) override;
    bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Draw(const DRAWITEMSTRUCT& item);
    Gdiplus::Image* ImageOf(Face face) const;
    bool CursorOverButton() const;
    bool IsPushed() const;
    void SetChecked(bool checked);
    void ClickCheck();  // what a click does to a check or radio button
    void UncheckGroupSiblings();
    void TakeBackgroundSnapshot();

    std::unique_ptr<Gdiplus::Image> normal_, down_, over_, disabled_;
    int kind_ = kPushButton;
    bool checked_ = false;
    bool hovering_ = false;
    bool tracking_ = false;  // a real mouse press: the pushed look follows the cursor
    bool pressed_ = false;   // a press (mouse or BM_CLICK) whose release may toggle the check
    Face lastFace_ = Face::None;
    UniqueBitmap background_;
    ToolTip toolTip_;
    ParentReflector reflector_;
};
