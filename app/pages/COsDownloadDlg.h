#pragma once
// The download page of the reinstall flow.
#include <atomic>

#include "app/pages/TarvikPage.h"
#include "framework/Handles.h"

class COsDownloadDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 136;
    COsDownloadDlg() : TarvikPage(kTemplateId) {}

    // The work folder is chosen: show it.
    virtual void ShowWorkDir() {}
    // Stops a running download (the close question or a mandatory update asked for it).
    virtual void StopDownload() {}

    // Thread procedure of the download job; `page` is the page.
    static unsigned __stdcall DownloadThread(void* page) { return static_cast<COsDownloadDlg*>(page)->RunDownload(); }

    std::atomic<int> downloadState{0};  // 1 while downloading
    UniqueHandle downloadThread;        // handed over by the main window

protected:
    virtual unsigned RunDownload() { return 0; }
};
