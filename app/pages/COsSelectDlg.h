#pragma once
// The OS selection page of the reinstall flow.
#include "app/pages/TarvikPage.h"

class COsSelectDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 135;
    COsSelectDlg() : TarvikPage(kTemplateId) {}

    // The catalogue is loaded: fill the category and image lists.
    virtual void RefreshOsList() {}
};
