// Start-up of the program: single instance, GDI+, environment, notice, main window.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include "app/SingleInstance.h"
#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/shell_texts.h"
#include "ui/CTipsDlg.h"
#include "ui/MessageBox.h"

bool CTarvikApp::InitInstance() {
    if (HandOverToRunningInstance(identityText, instanceProbeMessage, instanceMutex)) return false;
    // The log has a file from the first line on; the environment check may move it to the work folder.
    OpenFallbackLog();
    userMessageBox = &ShowMessageBox;

    // Without GDI+ the program still runs, only without its pictures.
    Gdiplus::GdiplusStartupInput gdiplusInput;
    const Gdiplus::Status gdiplus = Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    if (gdiplus != Gdiplus::Ok) {
        gdiplusToken = 0;
        programLog.Write(1, RevealLiteralW(lit::ShellGdiplusFailed), static_cast<int>(gdiplus));
    }

    PrepareEnvironment();

    INITCOMMONCONTROLSEX controls = {sizeof(controls), 0xFF};
    InitCommonControlsEx(&controls);
    // The profile key under HKCU is opened on first use (OpenProfileKey).

    {
        CTipsDlg notice;
        notice.SetCountdownTick(countdownTickMs);
        notice.DoModal(nullptr);
    }

    {
        CTarvikDlg mainDialog;
        mainDialog.DoModal(nullptr);
    }
    if (instanceMutex.IsValid()) ReleaseMutex(instanceMutex.Get());
    return false;
}
