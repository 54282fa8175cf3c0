#include "ui/ParentReflector.h"

#include <commctrl.h>

bool ParentReflector::Start(HWND control, ReflectionTarget* target) {
    Stop();
    const HWND parent = GetParent(control);
    if (!parent) return false;
    if (!SetWindowSubclass(parent, ParentProc, reinterpret_cast<UINT_PTR>(this), reinterpret_cast<DWORD_PTR>(this)))
        return false;
    control_ = control;
    parent_ = parent;
    target_ = target;
    return true;
}

void ParentReflector::Stop() {
    if (parent_ && IsWindow(parent_)) RemoveWindowSubclass(parent_, ParentProc, reinterpret_cast<UINT_PTR>(this));
    parent_ = nullptr;
    control_ = nullptr;
    target_ = nullptr;
}

bool ParentReflector::Concerns(UINT message, WPARAM, LPARAM lParam) const {
    switch (message) {
        case WM_DRAWITEM:
            return reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem == control_;
        case WM_MEASUREITEM: {
            // It names the control by its id only.
            const auto* measure = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
            return measure->CtlType != ODT_MENU && measure->CtlID == static_cast<UINT>(GetDlgCtrlID(control_));
        }
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORLISTBOX:
        case WM_COMMAND:
            return reinterpret_cast<HWND>(lParam) == control_;
    }
    return false;
}

LRESULT CALLBACK ParentReflector::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                             DWORD_PTR selfPointer) {
    auto* self = reinterpret_cast<ParentReflector*>(selfPointer);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ParentProc, id);
        self->parent_ = nullptr;
        return DefSubclassProc(window, message, wParam, lParam);
    }
    if (self->target_ && self->Concerns(message, wParam, lParam)) {
        LRESULT result = 0;
        if (self->target_->OnReflected(message, wParam, lParam, result)) return result;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}
