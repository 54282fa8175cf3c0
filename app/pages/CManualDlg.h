#pragma once
// The manual page: the steps of the reinstall, the USB stick and the backup flows, and where the boot
// hot keys are found, all from the program's texts.
#include "app/pages/TarvikPage.h"
#include "framework/Handles.h"
#include "ui/CColorText_Static.h"

class CManualDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 133;
    static constexpr int kHeadingId = 10160;
    static constexpr int kReinstallTitleId = 10161;
    static constexpr int kReinstallStepsId = 10162;
    static constexpr int kUsbTitleId = 10163;
    static constexpr int kUsbStepsId = 10164;
    static constexpr int kGhostTitleId = 10165;
    static constexpr int kGhostStepsId = 10166;
    static constexpr int kHotkeysId = 10167;

    CManualDlg() : TarvikPage(kTemplateId) {}

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint();

    CColorText_Static heading_;
    CColorText_Static titles_[3];
    CColorText_Static steps_[3];
    CColorText_Static hotkeys_;
};
