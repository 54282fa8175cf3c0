#pragma once
// What every page of the main window shares: a modeless child dialog from its template, created
// without a parent, shown in the main window's page area; Escape and Enter never end it.
#include "framework/Dialog.h"

class TarvikPage : public Dialog {
public:
    explicit TarvikPage(UINT templateId) : Dialog(templateId) {}

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }
};
