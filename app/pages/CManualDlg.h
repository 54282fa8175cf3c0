#pragma once
// The manual page: one picture over the whole page.
#include "app/pages/TarvikPage.h"

class CManualDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 133;
    CManualDlg() : TarvikPage(kTemplateId) {}

protected:
    bool OnInitDialog() override {
        // The picture comes from the skin archive; disabled so the page takes no input through it.
        const HWND picture = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, 920, 460,
                                             Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
        EnableWindow(picture, FALSE);
        return true;
    }
};
