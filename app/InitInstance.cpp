// Start-up of the program: single instance, GDI+, environment, notice, main window.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include "app/SingleInstance.h"
#include "ui/CTipsDlg.h"
#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"

bool CTarvikApp::InitInstance() {
    if (HandOverToRunningInstance(identityText, instanceProbeMessage, instanceMutex)) return false;

    Gdiplus::GdiplusStartupInput gdiplusInput;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    PrepareEnvironment();

    INITCOMMONCONTROLSEX controls = {sizeof(controls), 0xFF};
    InitCommonControlsEx(&controls);
    // The profile key under HKCU is opened on first use (OpenProfileKey).

    {
        CTipsDlg notice;
        notice.DoModal(nullptr);
    }

    {
        CTarvikDlg mainDialog;
        mainDialog.DoModal(nullptr);
    }
    if (instanceMutex.IsValid()) ReleaseMutex(instanceMutex.Get());
    return false;
}
