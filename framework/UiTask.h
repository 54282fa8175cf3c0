#pragma once
// Handing work to the user-interface thread from a worker.
//
// PostTask queues a function for the thread that owns `window` (any window bound to a framework
// object) and returns at once; SendTask runs it there and waits. Payload messages carry an owned
// object in lParam: the receiver takes it with TakePayload and owns it from then on.
#include <windows.h>

#include <functional>
#include <memory>

inline constexpr UINT kRunTaskMessage = WM_APP + 1;

// False when the window is gone: the task is then dropped without running.
bool PostTask(HWND window, std::function<void()> task);
// False when the window is gone. Never call it from the window's own thread with a lock the
// window's handlers need.
bool SendTask(HWND window, const std::function<void()>& task);

template <typename T>
bool PostPayload(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
    if (!PostMessageW(window, message, wParam, reinterpret_cast<LPARAM>(payload.get()))) return false;
    payload.release();
    return true;
}

template <typename T>
std::unique_ptr<T> TakePayload(LPARAM lParam) {
    return std::unique_ptr<T>(reinterpret_cast<T*>(lParam));
}
