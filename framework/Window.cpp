#include "framework/Window.h"

#include <commctrl.h>

#include <exception>
#include <functional>

#include "framework/UiTask.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x54524B;

// The bound object is also kept as a window property, so any window can be asked for it.
constexpr wchar_t kObjectProperty[] = L"Tarvik.WindowObject";

// Tasks still queued when a window goes away are freed, not run.
void DropQueuedTasks(HWND window) {
    MSG message;
    while (PeekMessageW(&message, window, kRunTaskMessage, kRunTaskMessage, PM_REMOVE)) {
        if (message.wParam == 0) delete reinterpret_cast<std::function<void()>*>(message.lParam);
    }
}

}  // namespace

Window::~Window() { Destroy(); }

bool Window::Create(const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, const RECT& rect,
                    HWND parent, UINT id) {
    if (hwnd_) return false;
    const HWND window = CreateWindowExW(exStyle, className, text, style, rect.left, rect.top,
                                        rect.right - rect.left, rect.bottom - rect.top, parent,
                                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                        GetModuleHandleW(nullptr), nullptr);
    if (!window) return false;
    if (!Attach(window)) {
        DestroyWindow(window);
        return false;
    }
    return true;
}

bool Window::Attach(HWND window) {
    if (hwnd_ || !window || FromHandle(window)) return false;
    if (!SetWindowSubclass(window, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) return false;
    SetPropW(window, kObjectProperty, this);
    hwnd_ = window;
    return true;
}

void Window::Detach() {
    if (!hwnd_) return;
    RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
    RemovePropW(hwnd_, kObjectProperty);
    hwnd_ = nullptr;
}

void Window::Destroy() {
    if (hwnd_) DestroyWindow(hwnd_);  // WM_NCDESTROY unbinds
    hwnd_ = nullptr;
}

Window* Window::FromHandle(HWND window) {
    if (!window) return nullptr;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != GetCurrentProcessId()) return nullptr;  // another program's property means nothing here
    return static_cast<Window*>(GetPropW(window, kObjectProperty));
}

bool Window::PreTranslateMessage(MSG&) { return false; }

LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Default(message, wParam, lParam);
}

LRESULT Window::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefSubclassProc(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Window::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR selfPointer) {
    auto* self = reinterpret_cast<Window*>(selfPointer);
    if (message == kRunTaskMessage) {
        // wParam 0: posted, we own the function; 1: sent, the sender owns it.
        auto* task = reinterpret_cast<std::function<void()>*>(lParam);
        try {
            (*task)();
        } catch (const std::exception& error) {
            OutputDebugStringA(error.what());
        }
        if (wParam == 0) delete task;
        return 0;
    }
    if (message == WM_NCDESTROY) {
        DropQueuedTasks(window);
        RemoveWindowSubclass(window, SubclassProc, kSubclassId);
        RemovePropW(window, kObjectProperty);
        self->hwnd_ = nullptr;
        const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        self->OnWindowGone();
        return result;
    }
    try {
        return self->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& error) {
        // Exceptions must not cross the system's window procedure.
        OutputDebugStringA(error.what());
        return DefSubclassProc(window, message, wParam, lParam);
    }
}

bool PostTask(HWND window, std::function<void()> task) {
    auto owned = std::make_unique<std::function<void()>>(std::move(task));
    if (!IsWindow(window) || !PostMessageW(window, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(owned.get())))
        return false;
    owned.release();
    return true;
}

bool SendTask(HWND window, const std::function<void()>& task) {
    if (!IsWindow(window)) return false;
    auto copy = task;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, kRunTaskMessage, 1, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, INFINITE,
                               &result) != 0;
}
