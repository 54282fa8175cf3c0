#pragma once
// What a long job (a download, a verification, the user-folder backup, the Ghost preparation, the
// stick making) shows outside its page: it keeps the computer from sleeping while it works, shows its
// progress on the taskbar button of the page's window, and flashes that window when the job ends or a
// question waits while another program is in front. Every page with a long job holds one and calls
// it on the window thread; the calls go through the machine (Machine::SetExecutionState and the
// taskbar functions), so the sandbox records them.
//
// The awake request is counted in the application object: the computer may sleep again once the last
// job of the process has let go. A job that ends in any way, or an indicator that goes, lets go.
#include <windows.h>

#include "framework/Window.h"

class LongJobIndicator {
public:
    // `page`: the window whose top-level window carries the taskbar button.
    explicit LongJobIndicator(const Window& page) : page_(page) {}
    ~LongJobIndicator();
    LongJobIndicator(const LongJobIndicator&) = delete;
    LongJobIndicator& operator=(const LongJobIndicator&) = delete;

    // The job starts or prepares: awake, the taskbar button busy without a value. The calls below
    // count only between this one and the end.
    void Preparing();
    // The job works and has done `percent` (0 to 100): awake, the value shown. While paused only the
    // value changes (a report already on its way when the pause came).
    void Progress(int percent);
    // The job waits for the user to go on: the computer may sleep, the value stays (paused colour).
    void Paused();
    // The user goes on after a pause: awake again at the last value.
    void Resumed();
    // The job ended well: no progress shown; the user is called back.
    void Finished();
    // The job ended with a failure: the button shows the error; the user is called back.
    void Failed();
    // The job was stopped by the user: nothing is shown any more.
    void Stopped();
    // Between Preparing and the end (Finished, Failed, Stopped).
    bool Running() const { return active_; }

    // A question waits: the user is called back when another program is in front. For every box.
    static void CallUserBack(HWND window);

private:
    void KeepAwake(bool awake);
    void Show(int state, int percent);

    const Window& page_;
    bool active_ = false;
    bool awake_ = false;
    bool paused_ = false;
    int shownState_ = -1;   // the TaskbarState last shown; -1 none yet
    int shownPercent_ = -1;
};
