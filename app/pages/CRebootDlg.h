#pragma once
// The reboot preparation page, last page of the reinstall flow.
#include "app/pages/TarvikPage.h"
#include "framework/Handles.h"

class CRebootDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 137;
    CRebootDlg() : TarvikPage(kTemplateId) {}

    // Thread procedure of the reboot preparation; `page` is the page.
    static unsigned __stdcall RebootPrepThread(void* page) { return static_cast<CRebootDlg*>(page)->RunRebootPrep(); }

    UniqueHandle rebootPrepThread;  // handed over by the main window

protected:
    virtual unsigned RunRebootPrep() { return 0; }
};
