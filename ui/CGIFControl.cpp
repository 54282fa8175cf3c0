#include "ui/CGIFControl.h"

#include "framework/UiTask.h"
#include "framework/Dpi.h"
#include "ui/SkinPainting.h"

namespace {

// The time dimension of animated images.
const GUID kFrameDimensionTime = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
constexpr PROPID kFrameDelayProperty = 0x5100;
constexpr UINT kDelayWhenNone = 70;

}  // namespace

bool CGIFControl::CreateAnimation(HWND parent, UINT id, const RECT& rect, DWORD style) {
    return Create(L"STATIC", L"", style | WS_CHILD | SS_OWNERDRAW, 0, rect, parent, id);
}

bool CGIFControl::Subclass(HWND control) { return Attach(control); }

bool CGIFControl::LoadAnimation(const std::wstring& animation, const std::wstring& success,
                                const std::wstring& failure) {
    return SetAnimationImages(LoadSkinImage(animation), LoadSkinImage(success), LoadSkinImage(failure));
}

bool CGIFControl::SetAnimationImages(std::unique_ptr<Gdiplus::Image> animation,
                                     std::unique_ptr<Gdiplus::Image> success,
                                     std::unique_ptr<Gdiplus::Image> failure) {
    animation_ = KeepIfDecoded(std::move(animation));
    success_ = KeepIfDecoded(std::move(success));
    failure_ = KeepIfDecoded(std::move(failure));
    frameCount_ = 0;
    delays_.clear();
    if (animation_) {
        frameCount_ = animation_->GetFrameCount(&kFrameDimensionTime);
        if (frameCount_ == 0) frameCount_ = 1;  // a still image
        const UINT size = animation_->GetPropertyItemSize(kFrameDelayProperty);
        if (size >= sizeof(Gdiplus::PropertyItem)) {
            std::vector<std::uint8_t> buffer(size);
            auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
            if (animation_->GetPropertyItem(kFrameDelayProperty, size, item) == Gdiplus::Ok) {
                const auto* values = static_cast<const std::uint32_t*>(item->value);
                delays_.assign(values, values + item->length / sizeof(std::uint32_t));
            }
        }
    }
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
    return animation_ != nullptr;
}

bool CGIFControl::LoadWarningImage(const std::wstring& warning) {
    warning_ = LoadSkinImage(warning);
    return warning_ != nullptr;
}

UINT CGIFControl::FrameDelayMs(UINT frame) const {
    const UINT hundredths = frame < delays_.size() ? delays_[frame] : 0;
    return hundredths == 0 ? kDelayWhenNone : hundredths * 10;
}

bool CGIFControl::OnOwnThread() const {
    return GetWindowThreadProcessId(Handle(), nullptr) == GetCurrentThreadId();
}

void CGIFControl::Start() {
    if (!Handle()) return;
    if (OnOwnThread()) {
        StartHere();
    } else {
        PostTask(Handle(), [this] { StartHere(); });
    }
}

void CGIFControl::Stop(int mode) {
    if (!Handle()) return;
    if (OnOwnThread()) {
        StopHere(mode);
    } else {
        PostTask(Handle(), [this, mode] { StopHere(mode); });
    }
}

void CGIFControl::SelectFrame(UINT frame) {
    shownFrame_ = frame;
    if (animation_ && frameCount_ > 1) animation_->SelectActiveFrame(&kFrameDimensionTime, frame);
}

void CGIFControl::StartTimer(UINT frame) {
    timerDelay_ = FrameDelayMs(frame);
    SetTimer(Handle(), kFrameTimer, timerDelay_, nullptr);
}

void CGIFControl::StartHere() {
    if (running_ || !animation_) return;
    SelectFrame(0);
    displayMode_ = kAnimation;
    StartTimer(0);
    nextFrame_ = frameCount_ > 1 ? 1 : 0;
    InvalidateRect(Handle(), nullptr, FALSE);
    running_ = true;
}

void CGIFControl::StopHere(int mode) {
    KillTimer(Handle(), kFrameTimer);
    timerDelay_ = 0;
    running_ = false;
    SelectFrame(0);
    nextFrame_ = 0;
    if (mode == kSuccess && success_) {
        displayMode_ = kSuccess;
    } else if (mode == kFailure && failure_) {
        displayMode_ = kFailure;
    } else if (mode == kWarning && warning_) {
        displayMode_ = kWarning;
    } else {
        displayMode_ = kAnimation;
    }
    InvalidateRect(Handle(), nullptr, FALSE);
}

void CGIFControl::OnFrameTimer() {
    KillTimer(Handle(), kFrameTimer);
    timerDelay_ = 0;
    if (!running_) return;
    SelectFrame(nextFrame_);
    StartTimer(nextFrame_);
    nextFrame_ = (nextFrame_ + 1) % frameCount_;
    InvalidateRect(Handle(), nullptr, FALSE);
}

void CGIFControl::Paint() {
    PaintDC paint(Handle());
    RECT client{};
    GetClientRect(Handle(), &client);
    if (!background_) background_ = SnapshotParentUnder(Handle());
    UniqueMemoryDC memory(CreateCompatibleDC(paint.Get()));
    UniqueBitmap canvas(CreateCompatibleBitmap(paint.Get(), client.right, client.bottom));
    if (!memory || !canvas) return;
    SelectedObject selected(memory.Get(), canvas.Get());
    if (background_) {
        DrawBitmap(memory.Get(), background_.Get(), client.right, client.bottom);
    } else {
        FillRect(memory.Get(), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    Gdiplus::Image* image = displayMode_ == kSuccess ? success_.get()
                            : displayMode_ == kFailure ? failure_.get()
                            : displayMode_ == kWarning ? warning_.get()
                                                       : animation_.get();
    DrawImageStretched(memory.Get(), image, client);
    BitBlt(paint.Get(), 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
}

LRESULT CGIFControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kFrameTimer) {
                OnFrameTimer();
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_DPICHANGED_AFTERPARENT:
            background_.Reset();  // the parent is laid out again: take its pixels afresh
            break;
        case WM_DESTROY:
            KillTimer(Handle(), kFrameTimer);
            running_ = false;
            break;
    }
    return Default(message, wParam, lParam);
}
