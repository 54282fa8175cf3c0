#include "framework/Window.h"

#include <commctrl.h>

#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "framework/Dpi.h"
#include "framework/Handles.h"
#include "framework/UiTask.h"
#include "framework/WorkerThread.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x54524B;

// The bound object is also kept as a window property, so any window can be asked for it.
constexpr wchar_t kObjectProperty[] = L"Tarvik.WindowObject";

}  // namespace

// One function on its way to a window's thread. SendTask waits on `finished` until it ran or was
// dropped; posted tasks have no event.
struct PendingTask {
    enum State { kQueued, kRunning, kRan, kDropped };

    explicit PendingTask(std::function<void()> function) : run(std::move(function)) {}
    void Finish() const {
        if (finished) SetEvent(finished.Get());
    }

    std::function<void()> run;
    State state = kQueued;  // guarded by the WindowTasks lock
    UniqueHandle finished;
};

// The task queues of the bound windows. The message kRunTaskMessage only rings a window's bell: its
// parameters are never used, so a message of that number from anywhere (any program on the desktop
// can post one) runs nothing but what this process queued itself.
class WindowTasks {
public:
    static void Register(Window& window) {
        std::lock_guard guard(Lock());
        Bound()[window.hwnd_] = &window;
    }

    // Drops the window's queue; a sender waiting for one of its tasks learns it was not run.
    static void Unregister(Window& window) {
        std::deque<std::shared_ptr<PendingTask>> dropped;
        {
            std::lock_guard guard(Lock());
            Bound().erase(window.hwnd_);
            dropped.swap(window.tasks_);
            for (const auto& task : dropped) task->state = PendingTask::kDropped;
        }
        for (const auto& task : dropped) task->Finish();
    }

    // False when `target` is no window bound in this process.
    static bool Enqueue(HWND target, const std::shared_ptr<PendingTask>& task) {
        std::lock_guard guard(Lock());
        const auto found = Bound().find(target);
        if (found == Bound().end()) return false;
        found->second->tasks_.push_back(task);
        return true;
    }

    // Takes the task out again when it has not started; true when it was still waiting.
    static bool Withdraw(HWND target, const std::shared_ptr<PendingTask>& task) {
        std::lock_guard guard(Lock());
        if (task->state != PendingTask::kQueued) return false;
        task->state = PendingTask::kDropped;
        const auto found = Bound().find(target);
        if (found != Bound().end()) {
            auto& tasks = found->second->tasks_;
            for (auto at = tasks.begin(); at != tasks.end(); ++at) {
                if (*at == task) {
                    tasks.erase(at);
                    break;
                }
            }
        }
        return true;
    }

    // Runs the window's queued tasks, oldest first, until none is left. A task may run a message
    // loop of its own, in which later bells run later tasks; it may also end the window, or its
    // object, so the window is looked up afresh for every task.
    static void RunQueued(HWND window) {
        while (const std::shared_ptr<PendingTask> task = Next(window)) {
            try {
                task->run();
            } catch (const std::exception& error) {
                OutputDebugStringA(error.what());
            }
            {
                std::lock_guard guard(Lock());
                task->state = PendingTask::kRan;
            }
            task->Finish();
        }
    }

private:
    static std::shared_ptr<PendingTask> Next(HWND window) {
        std::lock_guard guard(Lock());
        const auto found = Bound().find(window);
        if (found == Bound().end() || found->second->tasks_.empty()) return nullptr;
        auto& tasks = found->second->tasks_;
        std::shared_ptr<PendingTask> task = std::move(tasks.front());
        tasks.pop_front();
        task->state = PendingTask::kRunning;
        return task;
    }

    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::unordered_map<HWND, Window*>& Bound() {
        static std::unordered_map<HWND, Window*> windows;
        return windows;
    }
};

Window::~Window() { Destroy(); }

bool Window::Create(const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, const RECT& rect,
                    HWND parent, UINT id) {
    if (hwnd_) return false;
    // A child's rectangle is the program's layout at 96 DPI: placed at its parent's DPI.
    const RECT placed = (style & WS_CHILD) && parent ? LayoutRect(parent, rect) : rect;
    const HWND window = CreateWindowExW(exStyle, className, text, style, placed.left, placed.top,
                                        placed.right - placed.left, placed.bottom - placed.top, parent,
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
    WindowTasks::Register(*this);
    return true;
}

void Window::Detach() {
    if (!hwnd_) return;
    WindowTasks::Unregister(*this);
    RemoveWindowSubclass(hwnd_, SubclassProc, kSubclassId);
    RemovePropW(hwnd_, kObjectProperty);
    hwnd_ = nullptr;
}

void Window::Destroy() {
    if (hwnd_) DestroyWindow(hwnd_);  // WM_NCDESTROY unbinds
    // Another thread's window cannot be destroyed from here: at least unbind it from this object.
    if (hwnd_) Detach();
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
        // Only a bell: whatever wParam and lParam hold is ignored.
        WindowTasks::RunQueued(window);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        WindowTasks::Unregister(*self);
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
    auto pending = std::make_shared<PendingTask>(std::move(task));
    if (!IsWindow(window) || !WindowTasks::Enqueue(window, pending)) return false;
    if (!PostMessageW(window, kRunTaskMessage, 0, 0)) {
        // The message queue is full or the window just went: the task must not run later.
        return !WindowTasks::Withdraw(window, pending);
    }
    return true;
}

bool SendTask(HWND window, const std::function<void()>& task) {
    auto pending = std::make_shared<PendingTask>(task);
    pending->finished.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pending->finished || !IsWindow(window) || !WindowTasks::Enqueue(window, pending)) return false;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, kRunTaskMessage, 0, 0, SMTO_NORMAL, INFINITE, &result);
    // The bell ran every queued task, this one included, unless an earlier bell's run had already
    // taken it and it is still running (it has a message loop of its own): then wait for its end, as
    // the caller's references must outlive it. A task that never started is taken back.
    if (WindowTasks::Withdraw(window, pending)) return false;
    WaitForObjectPumpingSentMessages(pending->finished.Get(), INFINITE);
    return pending->state == PendingTask::kRan;
}
