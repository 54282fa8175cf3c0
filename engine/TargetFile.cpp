#include "engine/TargetFile.h"

bool TargetFile::Open(const std::wstring& path) {
    AcquireSRWLockExclusive(&lock_);
    if (!isReleased_)
        file_.Reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool opened = !isReleased_ && file_;
    ReleaseSRWLockExclusive(&lock_);
    return opened;
}

void TargetFile::Release() {
    AcquireSRWLockExclusive(&lock_);
    if (!isReleased_) {
        isReleased_ = true;
        file_.Reset();
        SetEvent(released_.Get());
    }
    ReleaseSRWLockExclusive(&lock_);
}
