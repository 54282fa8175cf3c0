#include "engine/ConnectionGrowth.h"

#include <algorithm>

int ConnectionGrowth::Update(std::uint64_t now, std::uint64_t bytes, int receiving, bool heldBack) {
    if (heldBack) heldBack_ = settled_ = true;
    if (!measuring_) {
        // The window starts when every connection of the current count receives, so the time new
        // connections spend connecting does not count against them.
        if (receiving < wanted_ && now - phaseStart_ < kStartAllowanceMs) return wanted_;
        measuring_ = true;
        windowStart_ = now;
        windowBytes_ = bytes;
        return wanted_;
    }
    if (now - windowStart_ < kWindowMs) return wanted_;
    const double rate = static_cast<double>(bytes - windowBytes_) * 1000.0 / static_cast<double>(now - windowStart_);

    const auto grow = [&](int count) {
        previousCount_ = wanted_;
        previousRate_ = rate;
        wanted_ = std::min(most_, count);
    };
    if (rate <= 0) {
        // Nothing arrives: more connections cannot make it worse (unless the digest holds them back).
        if (wanted_ < most_ && !heldBack_) grow(wanted_ * 2);
    } else if (!settled_ && previousRate_ < 0) {
        // One connection measured. A slow one is held back by the server or the path: all of them
        // at once, as more cost next to nothing at such rates. A fast one may have the link to itself.
        grow(rate < kFastConnectionRate ? most_ : 2);
    } else if (!settled_) {
        const double gain = rate - previousRate_;
        const double expected = previousRate_ * (wanted_ - previousCount_) / previousCount_;
        if (gain >= expected / 2 && wanted_ < most_) {
            grow(wanted_ * 2);
        } else {
            settled_ = true;
            if (gain < 0) wanted_ = previousCount_;  // more connections made it slower
        }
    }
    measuring_ = false;
    phaseStart_ = now;
    return wanted_;
}
