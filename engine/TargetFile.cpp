#include "engine/TargetFile.h"

bool TargetFile::Open(const std::wstring& path) {
    std::unique_lock guard(lock_);
    if (isReleased_) return false;
    file_.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file_);
}

void TargetFile::Release() {
    std::unique_lock guard(lock_);
    if (isReleased_) return;
    isReleased_ = true;
    file_.Reset();
    SetEvent(released_.Get());
}
