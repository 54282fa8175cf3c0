#pragma once
// Hands the notifications a parent gets about one control back to that control, so a control draws
// and colours itself whatever window it sits in: WM_DRAWITEM, WM_MEASUREITEM, WM_CTLCOLOR* and WM_COMMAND
// that name the control are given to the control's OnReflected first.
#include <windows.h>

class ReflectionTarget {
public:
    virtual ~ReflectionTarget() = default;
    // Return true with `result` set to answer the parent's message; false lets the parent handle it.
    virtual bool OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
};

// Installed on the parent of one control; removed by Stop or when either window goes.
class ParentReflector {
public:
    ParentReflector() = default;
    ~ParentReflector() { Stop(); }
    ParentReflector(const ParentReflector&) = delete;
    ParentReflector& operator=(const ParentReflector&) = delete;

    bool Start(HWND control, ReflectionTarget* target);
    void Stop();

private:
    static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);
    bool Concerns(UINT message, WPARAM wParam, LPARAM lParam) const;

    HWND control_ = nullptr;
    HWND parent_ = nullptr;
    ReflectionTarget* target_ = nullptr;
};
