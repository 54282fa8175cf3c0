#pragma once
// How many connections a segmented download runs.
//
// More connections help where each one is held back (a server that limits every request, a long
// path), and hurt where one connection already takes all there is: on a fast local link every extra
// connection only adds work for the same bytes. So a download starts on one connection. When that
// one is slow (below kFastConnectionRate), all the task's connections start at once; when it is fast,
// they double while the last doubling paid. Once the latest connections are all receiving, the rate
// over the next window is compared with the rate before them: a step that brought less than half of
// what the new connections should have brought ends the growth, and one that made the download slower
// is taken back. A window in which nothing arrives at all always grows (a silent connection gains from
// company). Receivers held back by the digest end the growth: the download then goes as fast as the
// digest is computed, and more connections would only take processor time from it. Not thread-safe:
// the run's watch loop calls it. Times are milliseconds of any steady clock.
#include <cstdint>

class ConnectionGrowth {
public:
    static constexpr std::uint64_t kWindowMs = 500;
    // How long new connections may take to start receiving before the window starts anyway.
    static constexpr std::uint64_t kStartAllowanceMs = 3000;
    // A single connection slower than this is held back by something more connections get around.
    static constexpr double kFastConnectionRate = 64.0 * 1024 * 1024;

    // `most`: the task's connection count. Starts with one connection at `now`.
    ConnectionGrowth(int most, std::uint64_t now) : most_(most < 1 ? 1 : most), phaseStart_(now) {}

    // Called every few hundred milliseconds with the bytes received so far, how many of the wanted
    // connections are receiving and whether a receiver waited for the digest since the last call;
    // returns how many connections should run.
    int Update(std::uint64_t now, std::uint64_t bytes, int receiving, bool heldBack = false);
    int Wanted() const { return wanted_; }

private:
    int most_;
    int wanted_ = 1;
    bool settled_ = false;
    bool heldBack_ = false;         // a receiver waited for the digest
    bool measuring_ = false;        // the window of the current count has begun
    std::uint64_t phaseStart_;      // when the current count was chosen
    std::uint64_t windowStart_ = 0;
    std::uint64_t windowBytes_ = 0;
    int previousCount_ = 0;         // the count before the latest doubling
    double previousRate_ = -1;      // its rate (bytes per second); < 0 before the first window
};
