// Program entry: shows the main window.
#include <windows.h>

#include "framework/Dialog.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/app_texts.h"

namespace {

constexpr UINT kMainWindowTemplate = 102;

class MainWindow : public Dialog {
public:
    MainWindow() : Dialog(kMainWindowTemplate) {}

    bool PreTranslateMessage(MSG& message) override { return IsEscapeOrEnterKey(message); }

protected:
    bool OnInitDialog() override {
        SetWindowTextW(Handle(), RevealLiteralW(lit::IdentityText));
        MoveWindow(Handle(), 0, 0, 920, 580, TRUE);
        return true;
    }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    MainWindow window;
    window.DoModal(nullptr);
    return 0;
}
