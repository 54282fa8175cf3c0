#include "engine/ConnectionGrowth.h"

#include <algorithm>

int ConnectionGrowth::Update(std::uint64_t now, std::uint64_t bytes, int receiving) {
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

    const auto grow = [&] {
        previousCount_ = wanted_;
        previousRate_ = rate;
        wanted_ = std::min(most_, wanted_ * 2);
    };
    if (rate <= 0 && wanted_ < most_) {
        grow();  // nothing arrives: more connections cannot make it worse
    } else if (settled_ || wanted_ >= most_) {
        settled_ = true;
    } else if (previousRate_ < 0) {
        grow();  // one connection measured: try two
    } else {
        const double expected = previousRate_ * (wanted_ - previousCount_) / previousCount_;
        if (rate - previousRate_ >= expected / 2) {
            grow();
        } else {
            settled_ = true;
            if (rate < previousRate_) wanted_ = previousCount_;  // more connections made it slower
        }
    }
    measuring_ = false;
    phaseStart_ = now;
    return wanted_;
}
