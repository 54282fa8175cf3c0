#pragma once
// The USB boot-drive maker page.
#include <atomic>

#include "app/pages/TarvikPage.h"

class CUsbMaker : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 131;
    CUsbMaker() : TarvikPage(kTemplateId) {}

    // The catalogue is loaded: fill the image list of the maker.
    virtual void RefreshUsbOsList() {}
    // USB disks may have come or gone: list them again.
    virtual void RefreshUsbDisks() {}
    virtual void StopUsbJob() {}

    std::atomic<int> usbJobRunning{0};  // non-zero while a USB job runs
};
