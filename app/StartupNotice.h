#pragma once
// The notice shown once before the main window. It closes by its button or by itself after 10
// seconds; Escape and Enter do not close it.
#include "framework/Dialog.h"

class StartupNotice : public Dialog {
public:
    static constexpr UINT kTemplateId = 153;
    static constexpr int kCloseLinkId = 2202;

    StartupNotice() : Dialog(kTemplateId) {}

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};
