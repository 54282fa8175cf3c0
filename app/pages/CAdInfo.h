#pragma once
// The protected-volume dialog: shown beside the main window when a volume is encrypted.
#include "framework/Dialog.h"

class CAdInfo : public Dialog {
public:
    static constexpr UINT kTemplateId = 159;
    CAdInfo() : Dialog(kTemplateId) {}

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }
};
