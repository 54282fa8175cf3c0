#pragma once
// An animated picture (GIF frames with their own delays) that can stop on a success or failure image.
// Start and Stop may be called from any thread; they run on the control's own thread.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "framework/Window.h"

class CGIFControl : public Window {
public:
    enum DisplayMode { kAnimation = 0, kSuccess = 1, kFailure = 2, kWarning = 3 };

    bool CreateAnimation(HWND parent, UINT id, const RECT& rect, DWORD style = WS_VISIBLE);
    bool Subclass(HWND control);

    // Skin archive names; an empty success or failure name loads none.
    bool LoadAnimation(const std::wstring& animation, const std::wstring& success, const std::wstring& failure);
    // The same with images already decoded.
    bool SetAnimationImages(std::unique_ptr<Gdiplus::Image> animation, std::unique_ptr<Gdiplus::Image> success,
                            std::unique_ptr<Gdiplus::Image> failure);

    // A third image to stop on (skin archive name): the step passed, but it is why the whole cannot go on.
    bool LoadWarningImage(const std::wstring& warning);

    void Start();
    // Stops on the first frame, or on the success (1), failure (2) or warning (3) image when it is loaded.
    void Stop(int mode);

    bool IsRunning() const { return running_; }
    int DisplayedMode() const { return displayMode_; }
    UINT FrameCount() const { return frameCount_; }
    UINT ShownFrame() const { return shownFrame_; }
    // Milliseconds of the timer now running (0 when none).
    UINT TimerDelay() const { return timerDelay_; }
    // The delay a frame is shown for: its own delay, or 70 ms when it has none.
    UINT FrameDelayMs(UINT frame) const;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static constexpr UINT_PTR kFrameTimer = 1;
    bool OnOwnThread() const;
    void StartHere();
    void StopHere(int mode);
    void OnFrameTimer();
    void SelectFrame(UINT frame);
    void StartTimer(UINT frame);
    void Paint();

    std::unique_ptr<Gdiplus::Image> animation_, success_, failure_, warning_;
    UINT frameCount_ = 0;
    std::vector<UINT> delays_;  // hundredths of a second per frame
    UINT nextFrame_ = 0;
    UINT shownFrame_ = 0;
    UINT timerDelay_ = 0;
    bool running_ = false;
    int displayMode_ = kAnimation;
    UniqueBitmap background_;
};
