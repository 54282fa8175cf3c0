#pragma once
// Helpers for tests that drive real windows under Wine: find controls, click them, read their
// state, wait for an effect while messages flow, start the program as a process, and capture a
// window to a PNG under the screenshot folder.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Handles.h"

namespace gui_test {

// The control with `id` among the descendants of `parent` (nested pages included), or null.
HWND FindControl(HWND parent, int id);

std::wstring GetText(HWND window);
bool IsVisible(HWND window);  // the window's own WS_VISIBLE style
bool IsEnabled(HWND window);
int GetCheck(HWND button);  // BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE

// Clicks a button and returns after its handlers ran.
void Click(HWND button);
// Queues a click and returns at once, for buttons whose handler runs a modal loop.
void ClickLater(HWND button);

// Dispatches messages until `condition` holds or `timeoutMs` passes; returns the condition's value.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 5000);
// Returns once every message posted to the thread of `window` before the call has been handled (a
// task queued behind them has run), instead of waiting a fixed time for them.
bool LetPostedMessagesRun(HWND window, DWORD timeoutMs = 5000);
// Sends a message and then waits for `effect` as above.
bool SendAndWaitFor(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const std::function<bool()>& effect,
                    DWORD timeoutMs = 5000);

// The visible descendants of `window` (nested pages included) whose rectangle does not lie inside its
// parent's client area, each described by its id, class and rectangle: a clipped control.
std::vector<std::wstring> ControlsOutsideTheirParents(HWND window);

// Top-level windows of a process (visible or not).
std::vector<HWND> TopLevelWindowsOf(DWORD processId);
// The visible top-level window of the current process that is not `except`, e.g. a message box
// opened by the window under test.
HWND FindOwnPopup(HWND except, DWORD timeoutMs = 5000);

// The folder GUI tests write screenshots into (created when missing).
std::wstring ScreenshotFolder();

// A window's pixels as they were on screen when it was captured, for checks of what a control drew
// (owner-drawn rows, icons). Coordinates are the picture's own: (0, 0) is the window's top-left
// corner; FromClient maps a rectangle of any window shown in it.
class Picture {
public:
    Picture() = default;
    Picture(POINT origin, int width, int height, std::vector<std::uint32_t> pixels)
        : origin_(origin), width_(width), height_(height), pixels_(std::move(pixels)) {}

    bool Empty() const { return pixels_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The pixel at (x, y) as a GDI colour (0x00BBGGRR); CLR_INVALID outside the picture.
    COLORREF At(int x, int y) const;
    // Where `rect`, in the client coordinates of `window`, lies in the picture (clipped to it).
    RECT FromClient(HWND window, RECT rect) const;
    // How many pixels of `rect` lie within `tolerance` of `colour` in each of red, green and blue.
    int CountNear(const RECT& rect, COLORREF colour, int tolerance) const;
    // The smallest rectangle holding every such pixel of `rect`; empty when there is none.
    RECT BoundsNear(const RECT& rect, COLORREF colour, int tolerance) const;
    // How many different colours `rect` holds: 1 for a flat area, 0 for an empty rectangle.
    int ColourCount(const RECT& rect) const;
    // The pixels of `rect` row by row, to compare two areas of the same size.
    std::vector<std::uint32_t> Area(const RECT& rect) const;

private:
    RECT Clip(const RECT& rect) const;

    POINT origin_{};  // the window's top-left corner on screen at the capture
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;  // 0x00RRGGBB, top-down rows
};

// Captures the window as it is on screen into <screenshot folder>/<arch>-<name>.png once it has
// painted; returns the path, or an empty text on failure. A picture of one single colour (a window
// that never painted) is a failure: nothing is written. `picture`, when given, receives the pixels
// written (it stays empty on failure).
std::wstring CaptureWindow(HWND window, const std::wstring& name, Picture* picture = nullptr);

// A program started as a separate process, ended when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::wstring& program, const std::wstring& arguments = L"");
    DWORD Id() const { return id_; }
    HANDLE Process() const { return process_.Get(); }
    // Waits for the process to end; returns its exit code, or STILL_ACTIVE after the time-out.
    DWORD WaitForExit(DWORD timeoutMs);
    // Waits for a visible top-level window of the process.
    HWND WaitForWindow(DWORD timeoutMs);
    void Kill();

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

// Full path of a program next to the running test executable.
std::wstring BesideTestProgram(const std::wstring& fileName);

}  // namespace gui_test
