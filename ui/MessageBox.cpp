// ShowMessageBox: the program's skinned message box, owned by the main window.
#include "ui/MessageBox.h"

#include "app/TarvikApp.h"
#include "framework/UiTask.h"
#include "ui/CMyMessageBox.h"
#include "ui/LongJobIndicator.h"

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

    // A question may wait while the user works in another program.
    LongJobIndicator::CallUserBack(owner);
    if (app.messageBoxHook) return app.messageBoxHook(text, type, autoClose);
    return CMyMessageBox::Show(owner, text, type, autoClose, 10, app.countdownTickMs);
}
