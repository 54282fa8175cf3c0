// Entry point of tarvik-sandbox.exe: the same program composed with the simulated machine, which
// records what it is asked to do instead of doing it.
#include <windows.h>

#include "app/TarvikApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The simulated machine is handed in here once it is available.
    CTarvikApp app(nullptr);
    app.InitInstance();
    return app.ExitInstance();
}
