#pragma once
// One download task: its parameters, what it has received so far (kept across pauses), and the run
// that a StartTask begins. A run executes on its own thread (TaskRun.cpp) with one thread per
// connection; StopTask asks it to end and waits a bounded time.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/DownloadEngine.h"
#include "engine/HttpClient.h"
#include "engine/RangeSet.h"
#include "engine/TargetFile.h"
#include "foundation/StreamDigests.h"
#include "framework/Handles.h"

// What a run and the one who stops it share.
struct RunControl {
    RunControl() : wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    std::atomic<bool> stop{false};
    UniqueHandle wake;  // set together with `stop`
    TargetFile file;    // released by the run when it sees the stop, or by the stopper after its wait
};

class Task {
public:
    // Null when the parameters cannot make a download (no http or https address, a file name that is
    // not a plain name, a folder that is not absolute, paths too long).
    static std::shared_ptr<Task> Create(const DownloadTaskParams& params);

    // Starts a run (or continues after Stop). False when no thread could be started.
    bool Start(const std::shared_ptr<Task>& self);
    // Asks the current run to stop and waits up to `waitMs` for it to end or to let go of its files;
    // then its files are released in any case, so another task may write the same target at once.
    void Stop(DWORD waitMs);

    // A stop asked for: the run's thread (to wait for) and what it shares with the stopper.
    struct StopRequest {
        UniqueHandle thread;
        std::shared_ptr<RunControl> control;
        // Waits up to `waitMs` for the run to end or to let go of its files.
        void Wait(DWORD waitMs) const;
        // Takes the files away from a run that still holds them (one waiting for a silent server).
        void ReleaseFiles() const;
    };
    // Asks the current run to stop without waiting.
    StopRequest RequestStop();
    void Fill(DownloadTaskInfo& info);
    bool Digest(std::uint8_t digest[16]);
    bool Sha256Digest(std::uint8_t digest[32]);

    // Fixed at creation.
    HttpAddress address;
    std::wstring folder;
    std::wstring savedName;
    std::wstring finalPath;
    std::wstring partialPath;
    std::wstring statePath;
    std::wstring stateTempPath;
    int connectionCount = 8;
    int retryCount = 5;
    DWORD stallMs = 10000;
    bool resumeAcrossRuns = true;

private:
    friend class TaskRun;

    std::mutex lock_;
    // Report.
    int status_ = kTaskWaiting;
    int error_ = kEngineOk;
    std::atomic<std::uint64_t> totalBytes_{0};
    std::atomic<std::uint64_t> doneBytes_{0};
    std::atomic<std::int32_t> speed_{0};
    std::atomic<std::int32_t> receiving_{0};
    std::uint64_t runStartTick_ = 0;
    std::uint64_t endTick_ = 0;  // when the last run ended (0 while running)
    std::uint32_t digestLagMs_ = 0;
    bool digestKnown_ = false;
    std::uint8_t digest_[16] = {};
    bool sha256Known_ = false;
    std::uint8_t sha256_[32] = {};
    // What the partial file holds, kept between runs of this process.
    bool progressKnown_ = false;
    std::uint64_t size_ = 0;
    std::wstring entityTag_;
    std::wstring lastModified_;
    RangeSet received_;
    // The digests (MD5 and SHA-256) of the partial file's first `hashed_` bytes.
    StreamDigests digests_;
    std::uint64_t hashed_ = 0;
    // The current run.
    std::shared_ptr<RunControl> control_;
    std::shared_ptr<UniqueHandle> thread_;
};

// Starts `body` on a new thread. With `holdModule` the thread keeps the module that contains this
// code loaded until it ends, so a run outliving Uninit and the library's release never runs in
// unloaded code. Null when no thread could be started.
HANDLE StartEngineThread(std::function<void()> body, bool holdModule);
