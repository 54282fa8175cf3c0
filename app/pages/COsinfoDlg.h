#pragma once
// The environment check page, first page of the reinstall flow.
#include "app/pages/TarvikPage.h"

class COsinfoDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 130;
    COsinfoDlg() : TarvikPage(kTemplateId) {}

    // A newer program version is available.
    virtual void ShowUpdateNotice() {}
};
