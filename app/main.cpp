// Entry point of tarvik.exe: the program on a real machine.
#include <windows.h>

#include "app/TarvikApp.h"
#include "machine/WindowsMachine.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    WindowsMachine machine;
    CTarvikApp app(&machine);
    app.InitInstance();
    return app.ExitInstance();
}
