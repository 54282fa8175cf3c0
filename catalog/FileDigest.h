#pragma once
// FileDigest: the MD5 or SHA-256 digest of a file, computed by the calling page's worker, with progress
// that other threads may read and a stop request. One calculator serves one job at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class FileDigest {
  public:
    // The digest as 32 lower-case hexadecimal digits; empty when the file cannot be opened or read
    // whole, or when a stop was requested (an empty digest matches nothing).
    std::wstring Compute(const std::wstring& path);
    // The SHA-256 as 64 lower-case hexadecimal digits; empty as above.
    std::wstring ComputeSha256(const std::wstring& path);

    // Asks a running Compute to give up; later Computes give up at once until ClearStop.
    void Stop() { stop_ = true; }
    void ClearStop() { stop_ = false; }

    // Progress of the current or last Compute.
    std::uint64_t Total() const { return total_; }
    std::uint64_t Done() const { return done_; }
    bool Running() const { return running_; }

  private:
    // Reads the whole file in blocks into `feed`; false when it cannot be read whole or a stop came.
    bool ReadAll(const std::wstring& path, const std::function<bool(const std::uint8_t*, std::size_t)>& feed);

    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
};
