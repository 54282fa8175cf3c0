#pragma once
// One run of a task, from StartTask until it completes, fails or is stopped.
//
// The run probes the server with a ranged GET. A 206 answer with the file's size and a validator
// (strong ETag or Last-Modified) makes a segmented download: the pieces go to the task's connections,
// the probe's own answer being the first piece, and every later answer is checked against the size,
// the validators and the range asked for. Connections start as ConnectionGrowth asks for them (one
// first, more while more pay); a lone connection asks for all it can and reads on from piece to piece,
// and each connection's finished answers leave it open for its next request. Anything else (a 200 answer, no length, no validator,
// ranges that do not fit) makes one stream of the whole file. When the file changes on the server
// the partial file is dropped and the download starts over; two versions are never spliced.
//
// The received bytes are kept in "<name>.tkpart" and, for a segmented download, listed in
// "<name>.tkstate" (saved every few seconds after flushing the partial file), so a later run or
// process continues where this one ended once the validators still match. A hashing thread follows
// the received prefix of the file, so the MD5 is ready right after the last byte: bytes received in
// file order it takes from the receivers' buffers (HashFeed), the rest it reads back from the file.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/HashFeed.h"
#include "engine/HttpClient.h"
#include "engine/PieceScheduler.h"
#include "engine/Task.h"

class TaskRun {
public:
    TaskRun(Task& task, RunControl& control) : task_(task), control_(control), file_(control.file) {}
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;
    void Execute();

private:
    enum class Outcome { Complete, Restart, Stopped, Failed };
    // Why the connections should end before the file is complete.
    enum Flag : int { kNoFlag = 0, kFlagChanged, kFlagRangesUnusable, kFlagLocalFile, kFlagUnbelievable };
    // How one answer to a piece request fits the download.
    enum class Fit { Good, Changed, RangesUnusable, Retry, RetryOriginal, Unbelievable };

    Outcome Attempt();
    Outcome Probe();
    Outcome Segmented(HttpRequest probe, const ByteRange& served);
    Outcome SingleStream(std::optional<HttpRequest> request, HttpAnswer answer);
    Outcome Finish();
    Outcome Fail(int status, int code);

    // One connection: `slot` its place among the task's connections; `request` an answer already
    // under way for `piece` (the probe's), whose bytes `served` it carries.
    void Worker(int slot, std::optional<HttpRequest> request, int piece, ByteRange served);
    Fit CheckPieceAnswer(const HttpAnswer& answer, const ByteRange& asked, int& code) const;
    bool ValidatorsDiffer(const HttpAnswer& answer) const;
    // An answer announcing a length beyond any download of ours.
    static bool Unbelievable(const HttpAnswer& answer);
    std::wstring IfRangeValue() const;

    bool OpenPartial();
    bool WriteAt(std::uint64_t offset, const void* data, DWORD length);
    bool SetPartialSize(std::uint64_t size);
    void DiscardProgress();
    void SaveState();
    void StartHasher();
    void StopHasher();
    void Hasher();
    // After `length` bytes at `offset` were written from `buffer` and counted (under the task's lock):
    // hands the buffer to the hasher when it can take it; true when the hasher must be woken. `behind`
    // tells the receiver to WaitForHasher (outside the lock) before it reads on.
    bool FeedHasher(std::uint64_t offset, std::vector<char>& buffer, DWORD length, bool& behind);
    // Whether more than `most` received bytes wait in order for the digest (bytes it can hash now; never
    // those of an earlier run's prefix, which no receiver waits for). Under the task's lock.
    bool DigestBehind(std::uint64_t most) const;
    void WaitForHasher();
    void SampleSpeed();
    void SetStatus(int status, int code);
    // The first received byte makes the task "transferring".
    void MarkTransferring();
    void Raise(Flag flag) {
        int expected = kNoFlag;
        flag_.compare_exchange_strong(expected, flag);
    }
    bool ShouldEnd() const { return control_.stop || flag_ != kNoFlag; }
    // At a stop: saves the state and lets go of the files, without waiting for connections that
    // still wait for a silent server.
    void LetGoOfFiles();
    // Waits `ms` unless a stop is asked for; true when stopping.
    bool WaitStop(DWORD ms) const { return WaitForSingleObject(control_.wake.Get(), ms) == WAIT_OBJECT_0 || control_.stop; }

    Task& task_;
    RunControl& control_;
    HttpSession session_;
    TargetFile& file_;  // the partial file; every file operation of the run goes through it
    bool singleOnly_ = false;
    std::atomic<bool> transferring_{false};
    // The server's file as the probe found it (fixed while the connections run).
    std::uint64_t size_ = 0;
    std::wstring entityTag_;
    std::wstring lastModified_;
    // The size a ranged answer gave, which a whole-file answer must then have too.
    std::optional<std::uint64_t> expectedSize_;
    int restarts_ = 0;
    std::atomic<int> flag_{kNoFlag};
    // Connections: how many the growth rule wants now, and which slots ended because fewer were wanted.
    static constexpr int kMostConnections = 16;
    std::atomic<int> wanted_{1};
    std::atomic<bool> retired_[kMostConnections] = {};
    std::atomic<int> lastError_{kEngineConnection};

    // Shared with the connections and the hasher, under task_.lock_.
    std::optional<PieceScheduler> scheduler_;
    HttpAddress effective_;               // the address after redirects
    std::uint64_t streamPosition_ = 0;    // single stream: bytes written
    bool streamEnded_ = false;            // single stream: the whole body is written
    std::uint64_t lastByteTick_ = 0;
    std::atomic<std::uint64_t> runBytes_{0};  // bytes received by this run
    HashFeed feed_;                       // received buffers for the hasher
    std::uint64_t earlierPrefix_ = 0;     // the received prefix an earlier run left: no receiver waits for its digest

    // Hashing.
    UniqueHandle hasher_;
    UniqueHandle hashWake_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<bool> hasherStop_{false};
    std::atomic<bool> hashFailed_{false};
    std::atomic<bool> hasherRunning_{false};
    // Set when the digest moved on while receivers wait for it: it lets every one of them go (a
    // receiver that begins to wait resets it under the task's lock).
    UniqueHandle hashedMore_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> heldBack_{false};  // a receiver waited for the hasher since the watch loop looked

    // Speed over the last seconds: (tick, runBytes_).
    std::deque<std::pair<std::uint64_t, std::uint64_t>> samples_;
    std::uint64_t lastSaveTick_ = 0;
    std::vector<ByteRange> savedRanges_;
};
