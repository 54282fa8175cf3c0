#pragma once
// The download queue that every page fetching catalogue files uses (the download page, the Ghost page,
// the USB maker): a list of files fetched one after another through the download engine, each link
// of a file tried in turn, every transfer watched once per poll for stalls and slowness, every
// finished file checked for its minimum size and verified by MD5.
//
// The owner drives it with one window message, WM_DOWNLOAD_STEP, that the queue posts to the owner's
// window and the owner's handler hands back with Step(); each step runs on a worker thread of its own,
// each started transfer is watched by a monitor thread. The owner learns what happens through
// DownloadQueueOwner::OnDownloadEvent, called on those worker threads.
//
// Threads: every worker keeps the queue's state alive by itself, and the owner's window thread never
// waits for a transfer. Stop() ends the job at once; Shutdown() (the owner going away) also waits for
// the workers, with a time-out, and cuts the owner off so that no event reaches it afterwards.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/CatalogueRecords.h"

class DownWrapper;
struct DownloadQueueCore;

// wParam: step code; lParam: detail.
inline constexpr UINT WM_DOWNLOAD_STEP = WM_USER + 200;

// Step codes (wParam of WM_DOWNLOAD_STEP).
inline constexpr int kStepStart = 0;     // start the current file (detail 0)
inline constexpr int kStepFailed = 1;    // the current attempt failed (detail below, or the engine's code)
inline constexpr int kStepNextLink = 2;  // the engine ended the attempt: the current file's next link
inline constexpr int kStepFileDone = 4;  // the current file is downloaded and verified

// Details of kStepFailed besides the engine's own error codes.
inline constexpr int kDetailEngineUnavailable = -1;
inline constexpr int kDetailResumeFailed = 0;   // also: no link of the file could be started
inline constexpr int kDetailEngineRefused = 1;  // the engine's error 1: no other link can help
inline constexpr int kDetailFileRejected = 6;   // missing, too small or not verified
inline constexpr int kDetailStalled = 64;       // stalled, too slow, or never began to transfer

// One file of a job.
struct tagDownloadTaskItem {
    COnlinefileinfo* entry = nullptr;  // owned by the application's tables
    int kind = 0;                      // the owner's own sort of file (the USB maker's events)
    bool required = true;              // when all links fail: true ends the job, false skips the file
    std::uint64_t minimumBytes = 0;    // a finished file below this size is rejected
};

// A minimum size of `mebibytes` MiB.
inline std::uint64_t MinimumBytesOfMiB(int mebibytes) {
    return mebibytes > 0 ? static_cast<std::uint64_t>(mebibytes) * 1024 * 1024 : 0;
}

// Why a job ended without its files.
enum class DownloadFailure {
    None,
    EngineUnavailable,  // the download engine could not be loaded
    EngineRefused,      // the engine's error 1 (the target cannot be written): no link can help
    NoLinkLeft,         // every link of a required file failed (or it has none)
    NoThread,           // no worker thread could be started
};

// What the queue tells its owner. Texts the owner shows come from the entry's title.
struct DownloadEvent {
    enum Kind {
        Checking,         // a copy of `entry` already on disk is looked for and checked
        CheckProgress,    // `percent` of the check or verification that runs
        FileStarting,     // the queue turns to `entry` (also after a failed attempt, for its next link)
        LinkEnded,        // the engine gave up on the current link (`detail`: its code); the next follows
        SizeKnown,        // the file's size: `totalBytes`
        Progress,         // `percent`, `speed` (bytes/s), `secondsLeft` (-1 unknown), `totalBytes`, `doneBytes`
        Received,         // the whole file arrived; it is checked next
        Verifying,        // its MD5 is computed and compared
        ReceivedChecked,  // the check of the received file is over (accepted or not)
        FileDone,         // `entry` is in place and verified (`itemKind`)
        FileSkipped,      // an optional file was given up (`itemKind`, `failure`)
        Finished,         // every file of the job is in place
        Failed,           // the job ended without its files (`failure`, `entry` when a file caused it)
    };
    Kind kind = Checking;
    const COnlinefileinfo* entry = nullptr;
    std::wstring title;  // the entry's title
    int itemKind = 0;
    int percent = 0;
    int speed = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    long long secondsLeft = -1;
    int detail = 0;
    DownloadFailure failure = DownloadFailure::None;
};

class DownloadQueueOwner {
public:
    // Called on the queue's worker threads, one event at a time and in order. It must not wait for
    // the owner's window thread (post to it instead) and must not call back into the queue.
    virtual void OnDownloadEvent(const DownloadEvent& event) = 0;

protected:
    ~DownloadQueueOwner() = default;
};

// How an owner's queue differs from the others.
struct DownloadQueueSettings {
    // The engine's addresses on the older Windows family are rewritten (their scheme prefix) only when
    // the application's osFamilyFlag is set; with `rewriteAlways` on every system.
    bool rewriteAlways = false;
    // Connections per transfer; 0 lets the engine choose.
    int connections = 0;
};

class DownloadQueue {
public:
    explicit DownloadQueue(DownloadQueueOwner& owner, DownloadQueueSettings settings = {});
    // Shutdown with the application's worker time-out, unless it already ran (the application object
    // may be gone by then).
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // The window that receives WM_DOWNLOAD_STEP (the owner's), and an optional flag that always
    // holds the job's state (for readers that cannot ask the queue).
    void SetStepWindow(HWND window);
    void MirrorStateInto(std::atomic<int>* flag);

    // --- The owner's preparation thread ---
    // Makes way for a new job: a job left paused is dropped (its engine task deleted; the partial file
    // stays for the next attempt) and the workers of earlier jobs are waited for.
    void BeginPreparation();
    // Whether the entry must be downloaded: false when it was accepted earlier or a copy on disk is
    // accepted now (Checking and CheckProgress events while it is checked).
    bool NeedsDownload(COnlinefileinfo& entry);
    // Starts the job with these files, fetched into `targetFolder`: the state becomes 1 and the first
    // step is posted ((1, -1) when the engine cannot be had). An empty list finishes at the first step.
    void BeginJob(std::vector<tagDownloadTaskItem> tasks, const std::wstring& targetFolder);

    // --- The owner's window thread ---
    // The owner's handler of WM_DOWNLOAD_STEP. A step the queue did not post is ignored.
    void Step(WPARAM code, LPARAM detail);
    // 1 -> 2: the transfer stops, its bytes are kept. False when the job does not run, or while a
    // received file is being checked.
    bool Pause();
    // 2 -> 1: the transfer continues (or the job, where it was when paused).
    bool Resume();
    // Ends the job: the transfer is stopped and its engine task deleted; state 0.
    void Stop();

    // 0 idle, 1 downloading, 2 paused.
    int State() const;
    // The current file's index in the list; -1 when there is none.
    int TaskIndex() const;
    // The engine task of the current attempt; 0 when there is none.
    int EngineTask() const;

    // The owner goes: Stop, no more events, and the workers are waited for up to `timeoutMs`. Workers
    // still running then are handed to the application (the process ends before what they use goes).
    // True when every worker ended.
    bool Shutdown(DWORD timeoutMs);
    // Whether Shutdown ran and every worker has ended (nothing is left to wait for).
    bool IsShutDown() const;

private:
    std::shared_ptr<DownloadQueueCore> core_;
};
