#pragma once
// What every page of the main window shares: a modeless child dialog from its template, created
// without a parent, shown in the main window's page area; Escape and Enter never end it.
#include <functional>

#include "framework/Dialog.h"
#include "framework/UiTask.h"

class TarvikPage : public Dialog {
public:
    explicit TarvikPage(UINT templateId) : Dialog(templateId) {}

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }

protected:
    // Runs `update` on the page's own thread: workers post what they show instead of sending it, so a
    // window thread that waits for them cannot deadlock. Nothing runs once the page has no window.
    void OnWindowThread(std::function<void()> update) {
        if (Handle()) PostTask(Handle(), std::move(update));
    }
};
