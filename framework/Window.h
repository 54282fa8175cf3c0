#pragma once
// The window base: binds a C++ object to a window by subclassing it, so standard controls, dialogs
// and windows of our own all reach one virtual HandleMessage (a `switch` in each class).
#include <windows.h>

#include <deque>
#include <memory>

struct PendingTask;  // a function handed to the window's thread (UiTask.h)

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const { return hwnd_; }

    // Creates a window of an existing class (a standard control, say) and binds it. A child's `rect`
    // is given at 96 DPI and scaled to the parent's DPI (framework/Dpi.h).
    bool Create(const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, const RECT& rect,
                HWND parent, UINT id);
    // Binds an existing window, e.g. a control of a dialog template.
    bool Attach(HWND window);
    // Unbinds without destroying the window.
    void Detach();
    // Destroys the window if it still exists.
    void Destroy();

    // The bound object of a window, or null.
    static Window* FromHandle(HWND window);

    // Called by the message loop for every queued message aimed at this window or its children,
    // innermost window first; return true to swallow the message.
    virtual bool PreTranslateMessage(MSG& message);

protected:
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // The window's own procedure (the one we subclassed).
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);
    // After the window is gone (WM_NCDESTROY); the object stays.
    virtual void OnWindowGone() {}

private:
    friend class WindowTasks;
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR self);
    HWND hwnd_ = nullptr;
    // Tasks waiting for this window's thread, oldest first. Guarded by the lock of WindowTasks, which
    // also finds a bound window by its handle from any thread.
    std::deque<std::shared_ptr<PendingTask>> tasks_;
};

// Key helpers for PreTranslateMessage overrides.
inline bool IsEscapeOrEnterKey(const MSG& message) {
    return message.message == WM_KEYDOWN && (message.wParam == VK_ESCAPE || message.wParam == VK_RETURN);
}
