// The message box as a plain system box, with the program's titles, results and auto-close.
#include "ui/MessageBox.h"

#include <memory>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/UiTask.h"
#include "framework/Window.h"
#include "texts/app_texts.h"

namespace {

constexpr UINT kAutoCloseMilliseconds = 10000;
constexpr UINT_PTR kAutoCloseTimer = 2201;

const wchar_t* TitleFor(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR: return RevealLiteralW(lit::AppBoxTitleError);
        case MB_ICONQUESTION: return RevealLiteralW(lit::AppBoxTitleQuestion);
        case MB_ICONWARNING: return RevealLiteralW(lit::AppBoxTitleWarning);
        default: return RevealLiteralW(lit::AppBoxTitleInformation);
    }
}

// A hidden window on the calling thread whose timer presses the box's first button.
class AutoCloseTimer : public Window {
public:
    AutoCloseTimer(HWND owner, const wchar_t* title, UINT firstButton)
        : owner_(owner), title_(title), firstButton_(firstButton) {
        if (Create(L"STATIC", L"", 0, 0, RECT{}, HWND_MESSAGE, 0)) SetTimer(Handle(), kAutoCloseTimer, kAutoCloseMilliseconds, nullptr);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_TIMER:
                if (wParam == kAutoCloseTimer) {
                    KillTimer(Handle(), kAutoCloseTimer);
                    if (const HWND box = FindBox()) PostMessageW(box, WM_COMMAND, MAKEWPARAM(firstButton_, BN_CLICKED), 0);
                    return 0;
                }
                break;
        }
        return Window::HandleMessage(message, wParam, lParam);
    }

private:
    struct Search {
        const AutoCloseTimer* self;
        HWND found;
    };

    HWND FindBox() const {
        Search search{this, nullptr};
        EnumThreadWindows(GetCurrentThreadId(), &AutoCloseTimer::Check, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    static BOOL CALLBACK Check(HWND window, LPARAM context) {
        auto* search = reinterpret_cast<Search*>(context);
        wchar_t className[16] = {};
        wchar_t title[128] = {};
        GetClassNameW(window, className, 16);
        GetWindowTextW(window, title, 128);
        if (lstrcmpW(className, L"#32770") == 0 && GetWindow(window, GW_OWNER) == search->self->owner_ &&
            lstrcmpW(title, search->self->title_) == 0 && IsWindowVisible(window)) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }

    HWND owner_;
    const wchar_t* title_;
    UINT firstButton_;
};

int ShowSystemBox(HWND owner, const std::wstring& text, UINT type, bool autoClose) {
    const bool yesNo = (type & MB_TYPEMASK) == MB_YESNO;
    UINT icon = type & MB_ICONMASK;
    if (icon != MB_ICONERROR && icon != MB_ICONQUESTION && icon != MB_ICONWARNING) icon = MB_ICONINFORMATION;
    const wchar_t* title = TitleFor(type);
    std::unique_ptr<AutoCloseTimer> timer;
    if (autoClose) timer = std::make_unique<AutoCloseTimer>(owner, title, yesNo ? IDYES : IDOK);
    const int pressed = MessageBoxW(owner, text.c_str(), title, (yesNo ? MB_YESNO : MB_OK) | icon);
    switch (pressed) {
        case IDYES: return IDYES;
        case IDOK: return IDOK;
        default: return IDNO;
    }
}

}  // namespace

int ShowMessageBox(const std::wstring& text, UINT type, bool autoClose) {
    CTarvikApp& app = TheApp();
    HWND owner = app.mainWindow.load();
    if (owner && !IsWindow(owner)) owner = nullptr;

    // A worker's box runs on the main window's thread, which owns the box.
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        int result = IDNO;
        if (SendTask(owner, [&] { result = ShowMessageBox(text, type, autoClose); })) return result;
        owner = nullptr;  // the window went away meanwhile: show the box on this thread without owner
    }

    if (app.messageBoxHook) return app.messageBoxHook(text, type, autoClose);
    return ShowSystemBox(owner, text, type, autoClose);
}
