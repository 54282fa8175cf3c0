#pragma once
// The boot hot-key dialog: which key opens the boot menu (and the firmware set-up) on computers of the
// common makers, in three tabs of pictures (assembled desktops by main-board maker, brand laptops,
// brand desktops). It has no data of its own: the tables are skin pictures.
#include <windows.h>

#include "framework/Dialog.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CxSkinButton.h"

class Chotkey : public Dialog {
public:
    static constexpr UINT kTemplateId = 149;
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 400;
    static constexpr int kCloseId = 10107;
    static constexpr int kFirstTabId = 10104;  // then 10105, 10106
    static constexpr int kFirstPictureId = 10114;

    Chotkey() : Dialog(kTemplateId) {}

    int CurrentTab() const { return currentTab_; }

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnTab(int tab);

    CPicStaticCtrl background_;
    CxSkinButton close_;
    CxSkinButton tabs_[3];
    CPicStaticCtrl pictures_[3];
    int currentTab_ = 1;
};
