// Entry point of tarvik.exe: the program on a real machine.
#include <windows.h>

#include "app/TarvikApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The Windows machine is handed in here once it is available; without one nothing is restarted.
    CTarvikApp app(nullptr);
    app.InitInstance();
    return app.ExitInstance();
}
