#pragma once
// The Ghost backup and restore page.
#include <atomic>

#include "app/pages/TarvikPage.h"

class CGhostDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 132;
    CGhostDlg() : TarvikPage(kTemplateId) {}

    // The work folder is chosen: show where the backup goes.
    virtual void RefreshBackupPath() {}
    virtual void StopGhostJob() {}

    std::atomic<int> ghostJobRunning{0};  // non-zero while a Ghost job runs
};
