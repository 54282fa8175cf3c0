#include "ui/LongJobIndicator.h"

#include <algorithm>

#include "app/TarvikApp.h"
#include "machine/Machine.h"

namespace {

HWND TopLevelOf(HWND window) { return window ? GetAncestor(window, GA_ROOT) : nullptr; }

// The window or one of the boxes it owns is the one the user works with.
bool IsInFront(HWND topLevel) {
    const HWND front = GetForegroundWindow();
    return front && (front == topLevel || GetAncestor(front, GA_ROOTOWNER) == topLevel);
}

}  // namespace

LongJobIndicator::~LongJobIndicator() { KeepAwake(false); }

void LongJobIndicator::Preparing() {
    active_ = true;
    paused_ = false;
    KeepAwake(true);
    Show(static_cast<int>(TaskbarState::Indeterminate), 0);
}

void LongJobIndicator::Progress(int percent) {
    // A report that was on its way when the job ended changes nothing.
    if (!active_) return;
    if (paused_) {
        Show(static_cast<int>(TaskbarState::Paused), std::clamp(percent, 0, 100));
        return;
    }
    KeepAwake(true);
    Show(static_cast<int>(TaskbarState::Normal), std::clamp(percent, 0, 100));
}

void LongJobIndicator::Paused() {
    if (!active_) return;
    paused_ = true;
    KeepAwake(false);
    Show(static_cast<int>(TaskbarState::Paused), std::max(shownPercent_, 0));
}

void LongJobIndicator::Resumed() {
    if (!active_) return;
    paused_ = false;
    Progress(std::max(shownPercent_, 0));
}

void LongJobIndicator::Finished() {
    const bool wasRunning = active_;
    active_ = false;
    paused_ = false;
    KeepAwake(false);
    Show(static_cast<int>(TaskbarState::None), 0);
    if (wasRunning) CallUserBack(page_.Handle());
}

void LongJobIndicator::Failed() {
    const bool wasRunning = active_;
    active_ = false;
    paused_ = false;
    KeepAwake(false);
    Show(static_cast<int>(TaskbarState::Error), 100);
    if (wasRunning) CallUserBack(page_.Handle());
}

void LongJobIndicator::Stopped() {
    active_ = false;
    paused_ = false;
    KeepAwake(false);
    Show(static_cast<int>(TaskbarState::None), 0);
}

void LongJobIndicator::KeepAwake(bool awake) {
    if (awake == awake_) return;
    awake_ = awake;
    // Always the window thread, as the state belongs to the thread that set it.
    TheApp().HoldAwake(awake);
}

void LongJobIndicator::Show(int state, int percent) {
    // The taskbar is told only what changed: a state, or a new whole percent.
    if (state == shownState_ && percent == shownPercent_) return;
    shownState_ = state;
    shownPercent_ = percent;
    const HWND topLevel = TopLevelOf(page_.Handle());
    CTarvikApp& app = TheApp();
    if (!topLevel || !app.machine) return;
    app.machine->ShowTaskbarProgress(topLevel, static_cast<TaskbarState>(state), static_cast<ULONGLONG>(percent), 100);
}

void LongJobIndicator::CallUserBack(HWND window) {
    const HWND topLevel = TopLevelOf(window);
    CTarvikApp& app = TheApp();
    if (!topLevel || !app.machine || IsInFront(topLevel)) return;
    app.machine->FlashUntilFront(topLevel);
}
