/*
 * Downloads a list of catalogue files one after another through the download engine, driven by
 * steps posted to the owner's window. BeginJob posts the first step, and the window's
 * WM_DOWNLOAD_STEP handler calls Step, which runs StepJob on a worker thread. StepJob moves to the
 * next file and TryNextLink creates and starts an engine task together with a Monitor thread. The
 * monitor polls that task until it decides the next step, verifies a complete file and posts the
 * step. All state lives in one shared DownloadQueueCore under one mutex. The job and monitor
 * counters make workers of an ended job, or a superseded monitor, do nothing. Pause and Resume
 * stop tasks and park steps, and Shutdown detaches the owner and joins the threads.
 */
#include "catalog/DownloadQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <optional>

#include "app/TarvikApp.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/DownWrapper.h"
#include "catalog/FileDigest.h"
#include "catalog/JobThreads.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/WorkerThread.h"
#include "texts/catalog_texts.h"
#include "texts/download_texts.h"

namespace {

std::wstring Reveal(const char* literal) { return RevealLiteralW(literal); }

// A step as it travels in the window message, with code in WPARAM and detail in LPARAM. Step
// accepts a message only when both values match the step on its way.
struct PendingStep {
    int code = 0;
    int detail = 0;
};

// Engine codes that would read as one of the queue's own details are passed on as a plain failure.
int DetailOfEngineCode(int code) {
    // Without this mapping, an engine error equal to kDetailEngineUnavailable would make Failure
    // end the whole job as if there were no engine.
    switch (code) {
        case kDetailEngineUnavailable:
        case kDetailFileRejected:
        case kDetailStalled: return kDetailResumeFailed;
        default: return code;
    }
}


}  // namespace

// The queue's state, shared by the owner's handle and every worker of the queue.
struct DownloadQueueCore : std::enable_shared_from_this<DownloadQueueCore> {
    // One parameter block serves every task of the core. connectionCount comes from the settings
    // here, while TryNextLink rewrites the texts and the sha256 flag for each link.
    explicit DownloadQueueCore(DownloadQueueOwner& owner, DownloadQueueSettings settings)
        : settings(settings), owner(&owner), params(std::make_unique<DownloadTaskParams>()) {
        PresetTaskParams(*params);
        params->connectionCount = settings.connections;
    }

    // --- Events to the owner: under ownerLock, so that Shutdown can cut the owner off ---
    void Emit(std::uint64_t forJob, DownloadEvent event) {
        // Callers emit without holding lock, so ownerLock alone protects the owner pointer. Once
        // Shutdown has cleared the owner under this mutex, no further event reaches it.
        std::lock_guard guard(ownerLock);
        if (!owner || job != forJob) return;  // an older job's worker tells nothing any more
        owner->OnDownloadEvent(event);
    }
    static DownloadEvent EventOf(DownloadEvent::Kind kind, const COnlinefileinfo* entry) {
        DownloadEvent event;
        event.kind = kind;
        event.entry = entry;
        if (entry) event.title = entry->title;
        return event;
    }

    // --- State changes (under lock) ---
    void SetStateLocked(int value) {
        // The mirror sees every state change so that another thread can read the state through its
        // own flag.
        state = value;
        if (mirror) *mirror = value;
    }
    // Posts a step to the owner's window as the one step on its way.
    void PostLocked(PendingStep step) {
        // posted is set before sending so that Step recognises the message when it arrives.
        // Without a window, or when PostMessageW fails, nothing is on its way, so posted is
        // cleared.
        posted = step;
        if (!stepWindow || !PostMessageW(stepWindow, WM_DOWNLOAD_STEP, static_cast<WPARAM>(step.code),
                                         static_cast<LPARAM>(step.detail)))
            posted.reset();
    }
    // Stops and forgets the engine task of the current attempt.
    void DropTaskLocked(bool stopFirst) {
        // A task that may still be running is stopped before it is deleted. With no task or no
        // engine, only the bookkeeping is reset.
        if (engineTask != 0 && engine) {
            if (stopFirst) engine->StopTask(engineTask);
            engine->DeleteTask(engineTask);
        }
        engineTask = 0;
        taskAwaitsStart = false;
    }
    // Ends whatever job there is: older workers do nothing more from here on.
    void EndJobLocked() {
        // State 1 may have a running task, so it is stopped first; in state 2 Pause already
        // stopped it or never started it. Raising job and monitor makes every existing worker fail
        // its next check, and the notify cuts short any poll wait.
        if (state != 0) DropTaskLocked(state == 1);
        SetStateLocked(0);
        ++job;
        ++monitor;
        posted.reset();
        parked.reset();
        completing = false;
        wake.notify_all();
    }
    // The monitor goes on only while the queue runs, it is still the newest monitor, and no
    // shutdown has begun.
    bool MonitorMayGoOnLocked(std::uint64_t myMonitor) const { return state == 1 && monitor == myMonitor && !closing; }

    // Waits one poll; false when the monitor is to end (paused, stopped, replaced).
    bool WaitOnePoll(std::uint64_t myMonitor) {
        // The wait ends early when the predicate turns true. The result is checked again after
        // waking, together with the app-wide stop request.
        std::unique_lock guard(lock);
        wake.wait_for(guard, std::chrono::milliseconds(TheApp().downloadPollMs),
                      [&] { return !MonitorMayGoOnLocked(myMonitor); });
        return MonitorMayGoOnLocked(myMonitor) && !TheApp().StopRequested();
    }

    // --- Checks with progress (preparation and verification) ---
    template <typename Check>
    bool RunCheck(std::uint64_t forJob, Check check) {
        // checkActive is set before the watcher starts so that its first wait does not end at
        // once. If the watcher thread cannot start, the check still runs, only without progress
        // events.
        checkActive = true;
        const bool watching = checkProgress.Start([this, forJob](const std::atomic<bool>&) { WatchCheck(forJob); });
        const bool result = check();
        {
            // Clearing the flag under lock and notifying wakes the watcher at once. The join then
            // makes sure it has ended before the result is returned.
            std::lock_guard guard(lock);
            checkActive = false;
            wake.notify_all();
        }
        if (watching) checkProgress.Join();
        return result;
    }
    // Shows the hasher's progress once a poll while the check runs; 100 at its end.
    void WatchCheck(std::uint64_t forJob) {
        // shown = -1 means nothing has been shown yet. With Done 512 of Total 2048 the percent is
        // 25, and a poll that yields 25 again emits nothing. A final 100 is sent only when some
        // other percent was shown.
        int shown = -1;
        const auto waitOnePoll = [&] {
            std::unique_lock guard(lock);
            wake.wait_for(guard, std::chrono::milliseconds(TheApp().downloadPollMs), [&] { return !checkActive; });
            return checkActive.load();
        };
        while (waitOnePoll()) {
            const std::uint64_t total = hasher.Total();
            // A zero total would divide by zero, so the watcher just waits for the next poll.
            if (!hasher.Running() || total == 0) continue;
            const int percent = static_cast<int>(std::lround(static_cast<double>(hasher.Done()) * 100.0 / total));
            if (percent == shown) continue;
            shown = percent;
            DownloadEvent event = EventOf(DownloadEvent::CheckProgress, nullptr);
            event.percent = std::clamp(percent, 0, 100);
            Emit(forJob, event);
        }
        if (shown != -1 && shown != 100) {
            DownloadEvent event = EventOf(DownloadEvent::CheckProgress, nullptr);
            event.percent = 100;
            Emit(forJob, event);
        }
    }

    // --- Steps (one step thread at a time; see Step) ---
    void RunStep(std::uint64_t myJob, int code, int detail) {
        // stepsRunning drops under lock because Resume reads it. A next step is posted only for
        // the same job and a state other than 0; in state 2, Step parks it.
        const std::optional<PendingStep> next = StepJob(myJob, code, detail);
        std::lock_guard guard(lock);
        --stepsRunning;
        if (next && job == myJob && state != 0) PostLocked(*next);
    }

    std::optional<PendingStep> StepJob(std::uint64_t myJob, int code, int detail) {
        tagDownloadTaskItem doneItem;
        bool finished = false;
        {
            std::lock_guard guard(lock);
            if (job != myJob) return std::nullopt;
            if (state == 2) {  // paused since the message came: the step waits for the resume
                parked = PendingStep{code, detail};
                return std::nullopt;
            }
            if (state != 1) return std::nullopt;
            // For kStepStart, kStepNextLink and kStepFileDone, the previous attempt's task is over
            // and is deleted without a stop. Only kStepFileDone advances the index; kStepNextLink
            // keeps the index so TryNextLink continues from the entry's nextLink. With 3 files,
            // taskIndex 2 becoming 3 ends the job with Finished.
            if (code != kStepFailed) {
                // The engine task of the attempt that led here is over (complete or ended).
                DropTaskLocked(false);
                if (code == kStepFileDone && ValidIndexLocked()) doneItem = tasks[taskIndex++];
                if (!ValidIndexLocked()) {
                    SetStateLocked(0);
                    finished = true;
                }
            }
        }
        // The failure branch takes the lock itself and runs its emits and logs outside it.
        if (code == kStepFailed) return Failure(myJob, detail);
        if (doneItem.entry) {
            DownloadEvent done = EventOf(DownloadEvent::FileDone, doneItem.entry);
            done.itemKind = doneItem.kind;
            Emit(myJob, done);
        }
        if (finished) {
            Emit(myJob, EventOf(DownloadEvent::Finished, nullptr));
            return std::nullopt;
        }
        const std::optional<tagDownloadTaskItem> item = CurrentItem(myJob);
        if (!item) return std::nullopt;
        Emit(myJob, EventOf(DownloadEvent::FileStarting, item->entry));
        // Started hands the file to the monitor, and Gone means another job or a stop took over.
        // NoLink goes through Failure, whose own TryNextLink then returns NoLink at once and
        // reports the file.
        if (TryNextLink(myJob, *item) != LinkResult::NoLink) return std::nullopt;
        return Failure(myJob, kDetailResumeFailed);
    }

    // The failure branch: the current attempt failed with `detail`.
    std::optional<PendingStep> Failure(std::uint64_t myJob, int detail) {
        CTarvikApp& app = TheApp();
        // An unavailable engine ends the job whether or not the file is required.
        if (detail == kDetailEngineUnavailable) {
            {
                std::lock_guard guard(lock);
                if (job != myJob) return std::nullopt;
                SetStateLocked(0);
            }
            app.programLog.Write(1, L"%ls", Reveal(lit::DlLogEngineUnavailable).c_str());
            DownloadEvent failed = EventOf(DownloadEvent::Failed, nullptr);
            failed.failure = DownloadFailure::EngineUnavailable;
            failed.detail = kDetailEngineUnavailable;
            Emit(myJob, failed);
            return std::nullopt;
        }
        {
            std::lock_guard guard(lock);
            if (job != myJob) return std::nullopt;
            // The failed task may still be running, for example after a stall decision, so it is
            // stopped before it is deleted.
            DropTaskLocked(true);
        }
        const std::optional<tagDownloadTaskItem> item = CurrentItem(myJob);
        if (!item) return std::nullopt;
        Emit(myJob, EventOf(DownloadEvent::FileStarting, item->entry));
        // kDetailEngineRefused goes straight to the failure report without trying further links.
        if (detail != kDetailEngineRefused && TryNextLink(myJob, *item) != LinkResult::NoLink) return std::nullopt;

        // A required file ends the job with Failed. An optional one is reported as FileSkipped and
        // the queue moves on.
        DownloadEvent failed = EventOf(item->required ? DownloadEvent::Failed : DownloadEvent::FileSkipped, item->entry);
        failed.itemKind = item->kind;
        failed.detail = detail;
        failed.failure = detail == kDetailEngineRefused ? DownloadFailure::EngineRefused : DownloadFailure::NoLinkLeft;
        if (item->required) {
            {
                std::lock_guard guard(lock);
                if (job != myJob) return std::nullopt;
                SetStateLocked(0);
            }
            app.programLog.Write(1, Reveal(lit::DlLogRequiredFailed).c_str(), item->entry->id.c_str());
            Emit(myJob, failed);
            return std::nullopt;
        }
        app.programLog.Write(1, Reveal(lit::DlLogSkipped).c_str(), item->entry->id.c_str());
        Emit(myJob, failed);
        std::lock_guard guard(lock);
        if (job != myJob) return std::nullopt;
        // RunStep posts the returned kStepStart. When the index has passed the last file, StepJob
        // finds it invalid and reports Finished.
        ++taskIndex;
        return PendingStep{kStepStart, 0};
    }

    // taskIndex is -1 before a job or with an empty list, and tasks.size() after the last file.
    bool ValidIndexLocked() const { return taskIndex >= 0 && taskIndex < static_cast<int>(tasks.size()); }

    // The current file; none when the job is over or another one runs.
    std::optional<tagDownloadTaskItem> CurrentItem(std::uint64_t myJob) {
        std::lock_guard guard(lock);
        if (job != myJob || !ValidIndexLocked()) return std::nullopt;
        return tasks[taskIndex];
    }

    // --- Links ---
    enum class LinkResult { Started, NoLink, Gone };

    // Tries the entry's links from `nextLink` on until one starts. While paused, the task of the next
    // link is made but left for the resume to start.
    LinkResult TryNextLink(std::uint64_t myJob, const tagDownloadTaskItem& item) {
        CTarvikApp& app = TheApp();
        COnlinefileinfo& entry = *item.entry;
        while (true) {
            int link = -1;
            int number = 0;
            {
                std::lock_guard guard(lock);
                if (job != myJob || state == 0) return LinkResult::Gone;
                // nextLink is 0-based and is advanced under lock, while number is the 1-based
                // number used in logs. With linkCount 3 and nextLink 1, links[1] is tried as
                // number 2. Links past kMaxEntryLinks are never tried.
                entry.nextLink = std::max(entry.nextLink, 0);
                if (entry.nextLink >= std::min(entry.linkCount, kMaxEntryLinks)) return LinkResult::NoLink;
                link = entry.links[entry.nextLink++];
                number = entry.nextLink;
            }
            // An index outside linkTable is logged and skipped, and the loop goes on to the next
            // link.
            if (link < 0 || link >= static_cast<int>(app.linkTable.size())) {
                app.programLog.Write(1, Reveal(lit::DlLogBadLink).c_str(), entry.id.c_str(), link);
                continue;
            }
            const std::wstring address = AddressFor(app.linkTable[link], entry);
            {
                std::lock_guard guard(lock);
                if (job != myJob || state == 0) return LinkResult::Gone;
                // The SHA-256 costs more than the MD5: the engine computes it only for the files it decides.
                params->sha256 = entry.expectedSha256.empty() ? 0 : 1;
                // The task id is 0 when there is no engine, a text does not fit its field, or
                // CreateTask refuses. The failure is then logged and the next link tried.
                const int task = engine && SetTaskTexts(*params, address, entry.fileName, targetFolder)
                                     ? engine->CreateTask(*params)
                                     : 0;
                if (task != 0) {
                    engineTask = task;
                    // A pause can come between the two lock sections. The task is then kept
                    // unstarted with taskAwaitsStart set, and Resume starts it and its monitor.
                    if (state == 2) {
                        taskAwaitsStart = true;
                        return LinkResult::Started;
                    }
                    // If the start or the monitor thread fails, the task is stopped and deleted
                    // and the loop tries the next link.
                    if (engine->StartTask(task) && StartMonitorLocked(myJob, item)) return LinkResult::Started;
                    DropTaskLocked(true);
                }
            }
            app.programLog.Write(1, Reveal(lit::DlLogLinkNotStarted).c_str(), entry.id.c_str(), number);
        }
    }

    // The address the engine gets for a link: share links resolved; on the older Windows family the
    // scheme rewritten, for files that are checked against the catalogue's digest only.
    std::wstring AddressFor(const CFileLinkInfo& link, const COnlinefileinfo& entry) const {
        std::wstring address = ResolveLink(link);
        // A rewrite happens only when rewriteAlways is set or osFamilyFlag is non-zero, and only
        // for an entry with a non-zero verifyMode and a digest from the catalogue.
        if (!settings.rewriteAlways && TheApp().osFamilyFlag == 0) return address;
        if (entry.verifyMode == 0 || !CatalogueGivesDigest(entry)) return address;
        const std::wstring prefix = Reveal(lit::DlOlderSystemsPrefix);
        // The prefix is compared without regard to case, and only that prefix is replaced; the
        // rest of the address stays as it was.
        if (address.size() >= prefix.size() && _wcsnicmp(address.c_str(), prefix.c_str(), prefix.size()) == 0)
            address.replace(0, prefix.size(), Reveal(lit::DlOlderSystemsReplacement));
        return address;
    }

    bool StartMonitorLocked(std::uint64_t myJob, const tagDownloadTaskItem& item) {
        // Raising monitor makes any older monitor stop at its next check. The thread holds the
        // core through shared_from_this, so the core outlives the handle while it runs. The caller
        // holds lock and has set engineTask.
        const std::uint64_t myMonitor = ++monitor;
        completing = false;
        taskAwaitsStart = false;
        return threads.Start(
            [self = shared_from_this(), myJob, myMonitor, task = engineTask, item] { self->Monitor(myJob, myMonitor, task, item); });
    }

    // --- The monitor of one started task: one poll per downloadPollMs ---
    void Monitor(std::uint64_t myJob, std::uint64_t myMonitor, int task, tagDownloadTaskItem item) {
        CTarvikApp& app = TheApp();
        COnlinefileinfo& entry = *item.entry;
        // The limits are read once, so a change to them affects only monitors started later.
        const int limit = app.stallSampleLimit;
        const int slowBytes = app.slowSpeedBytes;
        DownloadTaskInfo info;
        PresetTaskInfo(info);
        // lostStreak counts failed queries in a row and waitStreak counts polls spent waiting.
        // zeroStreak and slowStreak count transferring polls at zero speed and below slowBytes.
        int zeroStreak = 0, slowStreak = 0, waitStreak = 0, lostStreak = 0, lastStatus = 0;
        bool endedShown = false, sizeShown = false;
        while (true) {
            std::optional<PendingStep> decision;
            bool queried = false;
            int linkNumber = 0;
            bool untriedLink = false;
            {
                std::lock_guard guard(lock);
                if (!MonitorMayGoOnLocked(myMonitor)) return;
                // The query runs under lock so that engine and task cannot change during it.
                // untriedLink tells whether leaving a slow link is worth it.
                queried = engine && engine->QueryTaskInfo(task, info);
                linkNumber = entry.nextLink;
                untriedLink = entry.nextLink < std::min(entry.linkCount, kMaxEntryLinks);
            }
            if (!queried) {
                // An engine that no longer knows the task would keep the job waiting for ever.
                if (++lostStreak >= limit) {
                    // With limit 30, the 30th failed query in a row gives up on the task as
                    // stalled.
                    app.programLog.Write(1, Reveal(lit::DlLogTaskLost).c_str(), entry.id.c_str(), linkNumber, limit);
                    decision = PendingStep{kStepFailed, kDetailStalled};
                }
            } else {
                lostStreak = 0;
                switch (info.status) {
                    // Failure stops the task and tries the next link, unless the detail says the
                    // engine refused.
                    case kTaskFailed:
                        app.programLog.Write(1, Reveal(lit::DlLogEngineFailed).c_str(), entry.id.c_str(), linkNumber,
                                             DownloadErrorText(info.errorCode).c_str());
                        decision = PendingStep{kStepFailed, DetailOfEngineCode(info.errorCode)};
                        break;
                    case kTaskEnded:
                        if (!endedShown) {
                            endedShown = true;
                            DownloadEvent ended = EventOf(DownloadEvent::LinkEnded, &entry);
                            ended.detail = info.errorCode;
                            Emit(myJob, ended);
                        }
                        app.programLog.Write(1, Reveal(lit::DlLogEngineFailed).c_str(), entry.id.c_str(), linkNumber,
                                             DownloadErrorText(info.errorCode).c_str());
                        // kStepNextLink lets StepJob delete the task without a stop and continue
                        // with the entry's next link.
                        decision = PendingStep{kStepNextLink, DetailOfEngineCode(info.errorCode)};
                        break;
                    case kTaskTransferring:
                        if (!sizeShown && info.totalBytes != 0) {
                            sizeShown = true;
                            DownloadEvent size = EventOf(DownloadEvent::SizeKnown, &entry);
                            size.totalBytes = info.totalBytes;
                            Emit(myJob, size);
                        }
                        // Streaks are checked only across consecutive transferring polls; the
                        // first such poll resets both. With limit 30, 31 zero-speed polls in a row
                        // fail the link at the next poll even when no other link is left. A slow
                        // link is left only when an untried link remains.
                        if (lastStatus == kTaskTransferring) {
                            if (zeroStreak > limit) {
                                app.programLog.Write(1, Reveal(lit::DlLogStalled).c_str(), entry.id.c_str(), linkNumber,
                                                     limit, slowBytes / 1024);
                                decision = PendingStep{kStepFailed, kDetailStalled};
                            } else if (untriedLink && slowStreak > limit) {
                                app.programLog.Write(1, Reveal(lit::DlLogSlow).c_str(), entry.id.c_str(), linkNumber,
                                                     limit, slowBytes / 1024);
                                decision = PendingStep{kStepFailed, kDetailStalled};
                            }
                        } else {
                            zeroStreak = slowStreak = 0;
                        }
                        if (!decision) {
                            Emit(myJob, ProgressEvent(entry, info));
                            const int speed = std::max(info.speed, 0);
                            if (speed < slowBytes) {
                                if (speed == 0)
                                    ++zeroStreak;
                                else
                                    ++slowStreak;
                            } else {
                                // Only a poll at or above slowBytes clears both streaks.
                                // Zero-speed and slow polls do not reset each other.
                                slowStreak = 0;
                                if (zeroStreak != 0) zeroStreak = slowStreak = 0;
                            }
                        }
                        break;
                    case kTaskComplete: {
                        {
                            std::lock_guard guard(lock);
                            if (!MonitorMayGoOnLocked(myMonitor)) return;
                            // completing makes Pause refuse while the file is moved and verified.
                            // It is cleared only when the decision is posted.
                            completing = true;
                        }
                        Emit(myJob, EventOf(DownloadEvent::Received, &entry));
                        decision = CheckReceived(myJob, task, item, info, linkNumber);
                        Emit(myJob, EventOf(DownloadEvent::ReceivedChecked, &entry));
                        break;
                    }
                    case kTaskWaiting:
                        // The first waiting poll resets the streak, so with limit 30 the 31st
                        // waiting poll in a row fails the link.
                        if (lastStatus == kTaskWaiting) {
                            if (++waitStreak >= limit) {
                                app.programLog.Write(1, Reveal(lit::DlLogNeverTransferred).c_str(), entry.id.c_str(),
                                                     linkNumber, limit);
                                decision = PendingStep{kStepFailed, kDetailStalled};
                            }
                        } else {
                            waitStreak = 0;
                        }
                        break;
                    default: break;  // a status the engine should not report: nothing is decided
                }
                lastStatus = info.status;
            }
            // The decision is posted only after one more poll wait. If the monitor is ended during
            // that wait, the decision is dropped and nothing is posted.
            if (!WaitOnePoll(myMonitor)) return;
            if (decision) {
                std::lock_guard guard(lock);
                if (!MonitorMayGoOnLocked(myMonitor)) return;
                completing = false;
                PostLocked(*decision);
                return;
            }
        }
    }

    static DownloadEvent ProgressEvent(const COnlinefileinfo& entry, const DownloadTaskInfo& info) {
        DownloadEvent event = EventOf(DownloadEvent::Progress, &entry);
        // A NaN or infinite fraction counts as 0, and 0.456 becomes 45 by truncation. With total
        // 5,000,000, done 1,000,000 and speed 400,000, secondsLeft is 10. Without a positive
        // speed, or when done exceeds total, no estimate is made.
        const float fraction = std::isfinite(info.fraction) ? std::clamp(info.fraction, 0.0f, 1.0f) : 0.0f;
        event.percent = static_cast<int>(fraction * 100);
        event.speed = std::max(info.speed, 0);
        event.totalBytes = info.totalBytes;
        event.doneBytes = info.doneBytes;
        if (event.speed > 0 && info.totalBytes >= info.doneBytes)
            event.secondsLeft = static_cast<long long>((info.totalBytes - info.doneBytes) / event.speed);
        return event;
    }

    // A complete task: its file moved into place, checked for its minimum size and verified.
    PendingStep CheckReceived(std::uint64_t myJob, int task, const tagDownloadTaskItem& item,
                              const DownloadTaskInfo& info, int linkNumber) {
        CTarvikApp& app = TheApp();
        COnlinefileinfo& entry = *item.entry;
        const auto rejected = [&](const std::wstring& why) {
            app.programLog.Write(1, Reveal(lit::DlLogRejected).c_str(), entry.id.c_str(), linkNumber, why.c_str());
            return PendingStep{kStepFailed, kDetailFileRejected};
        };
        // The name is bounded by the array size, so a field without a terminator still gives a
        // valid string.
        const std::wstring savedName(info.savedName, wcsnlen(info.savedName, std::size(info.savedName)));
        // The name the engine reports for its file must stay inside the target folder.
        if (!IsPlainFileName(savedName) || entry.fileName.empty()) return rejected(Reveal(lit::DlRejectName));
        const std::wstring saved = targetFolder + Reveal(lit::CatPathSeparator) + savedName;
        const std::wstring target = EntryLocalPath(entry);
        // The file is moved only when the two paths differ ignoring case. Whether the move worked
        // is decided by the IsFile check that follows.
        if (_wcsicmp(saved.c_str(), target.c_str()) != 0) MoveFileChecked(saved, target);
        if (!IsFile(target)) return rejected(Reveal(lit::DlRejectMissing));
        const std::uint64_t size = FileSize(target);
        // A file smaller than the minimum is deleted before it is rejected; for example, 900 bytes
        // against a minimum of 1024.
        if (size < item.minimumBytes) {
            DeleteFileForced(target);
            return rejected(FormatLiteralW(lit::DlRejectTooSmall, std::to_wstring(size).c_str(),
                                   std::to_wstring(item.minimumBytes).c_str()));
        }
        // The engine's digest stands for the file only when the file is the one it received whole.
        std::wstring engineDigest;
        std::wstring engineSha256;
        {
            std::lock_guard guard(lock);
            // Otherwise both digests stay empty, just as when the engine has none.
            if (engine && info.totalBytes != 0 && size == info.totalBytes) {
                engineDigest = engine->TaskDigestHex(task);
                engineSha256 = engine->TaskSha256Hex(task);
            }
        }
        if (!VerifyReceived(myJob, entry, engineDigest, engineSha256))
            return rejected(Reveal(lit::DlRejectNotVerified));
        // The engine's code travels with kStepFileDone, mapped so it cannot read as one of the
        // queue's own details.
        return PendingStep{kStepFileDone, DetailOfEngineCode(info.errorCode)};
    }

    bool VerifyReceived(std::uint64_t myJob, COnlinefileinfo& entry, const std::wstring& engineDigest,
                        const std::wstring& engineSha256) {
        if (!IsFile(EntryLocalPath(entry))) return false;
        // With verifyMode 0 and no mustVerify, the file is checked without engine digests, a
        // Verifying event or progress.
        if (entry.verifyMode == 0 && entry.mustVerify == 0) return VerifyDownload(entry, hasher) == 1;
        Emit(myJob, EventOf(DownloadEvent::Verifying, &entry));
        return RunCheck(myJob, [&] { return VerifyDownload(entry, hasher, engineDigest, engineSha256) == 1; });
    }

    // --- Members ---
    const DownloadQueueSettings settings;

    std::mutex ownerLock;
    DownloadQueueOwner* owner;  // null once the owner went

    std::mutex lock;  // guards everything below that is not atomic
    std::condition_variable wake;
    // 0 means no job, 1 running and 2 paused. The atomic lets State() read it without the lock.
    std::atomic<int> state{0};
    std::atomic<int>* mirror = nullptr;
    HWND stepWindow = nullptr;
    std::vector<tagDownloadTaskItem> tasks;
    int taskIndex = -1;
    std::wstring targetFolder;
    std::shared_ptr<DownWrapper> engine;
    int engineTask = 0;
    bool taskAwaitsStart = false;  // created while paused: the resume starts it
    // Starts at 1 and only ever rises. NeedsDownload and each worker capture the value they belong
    // to.
    std::atomic<std::uint64_t> job{1};  // workers of another job do nothing
    std::uint64_t monitor = 0;          // the one monitor that may decide
    // Resume uses this to know whether a step thread will start the next task by itself.
    int stepsRunning = 0;  // step threads started and not yet ended
    bool completing = false;  // the monitor checks a received file: no pause now
    // posted is the one step on its way to the window. parked is a step that arrived while paused
    // and waits for Resume.
    std::optional<PendingStep> posted;
    std::optional<PendingStep> parked;
    // Set only by Shutdown; after that, the setters and BeginJob do nothing.
    bool closing = false;
    std::unique_ptr<DownloadTaskParams> params;

    // Shared by NeedsDownload and verification. Stop makes a running check end early.
    FileDigest hasher;
    std::atomic<bool> checkActive{false};
    WorkerThread checkProgress;
    JobThreads threads;
};

DownloadQueue::DownloadQueue(DownloadQueueOwner& owner, DownloadQueueSettings settings)
    : core_(std::make_shared<DownloadQueueCore>(owner, settings)) {}

DownloadQueue::~DownloadQueue() {
    // Without an explicit Shutdown, the destructor runs one with the app's join timeout.
    if (!IsShutDown()) Shutdown(TheApp().workerJoinTimeoutMs);
}

bool DownloadQueue::IsShutDown() const {
    {
        std::lock_guard guard(core_->lock);
        if (!core_->closing) return false;
    }
    // True only after Shutdown, and only once every worker has ended; a zero timeout makes the
    // join only look without waiting.
    return core_->threads.JoinAll(0);
}

void DownloadQueue::SetStepWindow(HWND window) {
    std::lock_guard guard(core_->lock);
    if (!core_->closing) core_->stepWindow = window;
}

void DownloadQueue::MirrorStateInto(std::atomic<int>* flag) {
    std::lock_guard guard(core_->lock);
    if (core_->closing) return;
    core_->mirror = flag;
    if (flag) *flag = core_->state.load();
}

void DownloadQueue::BeginPreparation() {
    const std::shared_ptr<DownloadQueueCore> core = core_;
    {
        std::lock_guard guard(core->lock);
        // Ending the job first makes the earlier workers stop, so the join below does not wait on
        // them for long.
        core->EndJobLocked();
    }
    // A verification of the earlier job ends at once; then its workers are gone.
    core->hasher.Stop();
    core->threads.JoinAll(TheApp().workerJoinTimeoutMs);
    // ClearStop lets the following NeedsDownload checks run. It would also undo a Shutdown's Stop,
    // hence the check that follows.
    core->hasher.ClearStop();
    std::lock_guard guard(core->lock);
    if (core->closing) core->hasher.Stop();  // the owner went meanwhile
}

bool DownloadQueue::NeedsDownload(COnlinefileinfo& entry) {
    const std::shared_ptr<DownloadQueueCore> core = core_;
    // Only entries that are unchecked or in the working state are checked. The result is true when
    // LocateLocalCopy returns 1.
    if (entry.localState != kLocalNotChecked && entry.localState != kLocalWorking) return false;
    std::uint64_t myJob = 0;
    {
        std::lock_guard guard(core->lock);
        if (core->closing) return false;
        myJob = core->job;
    }
    core->Emit(myJob, DownloadQueueCore::EventOf(DownloadEvent::Checking, &entry));
    return core->RunCheck(myJob, [&] { return LocateLocalCopy(entry, core->hasher) == 1; });
}

void DownloadQueue::BeginJob(std::vector<tagDownloadTaskItem> tasks, const std::wstring& targetFolder) {
    const std::shared_ptr<DownloadQueueCore> core = core_;
    // Entries without a catalogue record are dropped before any state changes.
    std::erase_if(tasks, [](const tagDownloadTaskItem& item) { return item.entry == nullptr; });
    std::uint64_t myJob = 0;
    {
        std::lock_guard guard(core->lock);
        if (core->closing) return;
        core->EndJobLocked();
        for (const tagDownloadTaskItem& item : tasks) {
            // Every file starts again from its first link.
            item.entry->nextLink = 0;
            item.entry->localState = kLocalWorking;  // only a file checked now is accepted
        }
        core->tasks = std::move(tasks);
        // An empty list gets no engine; its kStepStart finds no valid index and the job ends with
        // Finished.
        core->taskIndex = core->tasks.empty() ? -1 : 0;
        core->targetFolder = targetFolder;
        core->SetStateLocked(1);
        myJob = core->job;
    }
    bool engineReady = true;
    if (core->taskIndex >= 0) {
        std::shared_ptr<DownWrapper> engine;
        {
            std::lock_guard guard(core->lock);
            engine = core->engine;
        }
        CTarvikApp& app = TheApp();
        // The engine is obtained outside lock because EnsureDownloadEngine may load the library.
        if (!engine && app.EnsureDownloadEngine()) engine = app.downloadEngine;
        engineReady = engine != nullptr;
        std::lock_guard guard(core->lock);
        core->engine = engine;
    }
    std::lock_guard guard(core->lock);
    // A Stop or a newer job may have come while the engine was being loaded.
    if (core->job != myJob || core->state != 1) return;
    core->PostLocked(engineReady ? PendingStep{kStepStart, 0} : PendingStep{kStepFailed, kDetailEngineUnavailable});
}

void DownloadQueue::Step(WPARAM code, LPARAM detail) {
    const std::shared_ptr<DownloadQueueCore>& core = core_;
    std::uint64_t myJob = 0;
    int stepCode = 0, stepDetail = 0;
    {
        std::lock_guard guard(core->lock);
        // Only the step on its way counts: anyone may post a message of this number to the window.
        const std::optional<PendingStep> posted = core->posted;
        if (!posted || static_cast<WPARAM>(posted->code) != code || static_cast<LPARAM>(posted->detail) != detail)
            return;
        core->posted.reset();
        stepCode = posted->code;
        stepDetail = posted->detail;
        // A step that arrives while paused is parked, and Resume posts it again.
        if (core->state == 2) {
            core->parked = posted;
            return;
        }
        if (core->state != 1) return;
        ++core->stepsRunning;
        myJob = core->job;
    }
    // The lambda holds its own copy of the core pointer, so the core outlives the queue while the
    // step runs. If no thread starts, the job ends with a NoThread failure.
    if (core->threads.Start([core, myJob, stepCode, stepDetail] { core->RunStep(myJob, stepCode, stepDetail); }))
        return;
    {
        std::lock_guard guard(core->lock);
        --core->stepsRunning;
        if (core->job != myJob) return;
        core->DropTaskLocked(core->state == 1);
        core->SetStateLocked(0);
    }
    TheApp().programLog.Write(1, L"%ls", Reveal(lit::DlLogNoThread).c_str());
    DownloadEvent failed = DownloadQueueCore::EventOf(DownloadEvent::Failed, nullptr);
    failed.failure = DownloadFailure::NoThread;
    core->Emit(myJob, failed);
}

bool DownloadQueue::Pause() {
    DownloadQueueCore& core = *core_;
    std::lock_guard guard(core.lock);
    // Pause is refused when not running or while a received file is being checked.
    if (core.state != 1 || core.completing) return false;
    core.SetStateLocked(2);
    ++core.monitor;  // the running monitor ends at its next look
    // A task created while paused was never started, so it is not stopped.
    if (core.engineTask != 0 && core.engine && !core.taskAwaitsStart) core.engine->StopTask(core.engineTask);
    core.wake.notify_all();
    return true;
}

bool DownloadQueue::Resume() {
    DownloadQueueCore& core = *core_;
    std::lock_guard guard(core.lock);
    if (core.state != 2) return false;
    core.SetStateLocked(1);
    // A parked step takes precedence over everything else.
    if (core.parked) {
        const PendingStep step = *core.parked;
        core.parked.reset();
        core.PostLocked(step);
        return true;
    }
    // A task stopped by Pause, with no step running, or one created while paused, is started again
    // with a new monitor. If the start or the monitor fails, the queue posts a failed resume.
    if (core.engineTask != 0 && (core.taskAwaitsStart || core.stepsRunning == 0)) {
        if (core.engine && core.ValidIndexLocked() && core.engine->StartTask(core.engineTask) &&
            core.StartMonitorLocked(core.job, core.tasks[core.taskIndex]))
            return true;
        core.PostLocked(PendingStep{kStepFailed, kDetailResumeFailed});
        return true;
    }
    if (core.stepsRunning > 0) return true;  // the running step starts the next task itself
    core.PostLocked(PendingStep{kStepFailed, kDetailResumeFailed});
    return true;
}

// Ends the job without waiting for its threads, and stops any running check.
void DownloadQueue::Stop() {
    {
        std::lock_guard guard(core_->lock);
        core_->EndJobLocked();
    }
    core_->hasher.Stop();
}

int DownloadQueue::State() const { return core_->state; }

int DownloadQueue::TaskIndex() const {
    std::lock_guard guard(core_->lock);
    // -1 when no file is current.
    return core_->ValidIndexLocked() ? core_->taskIndex : -1;
}

int DownloadQueue::EngineTask() const {
    std::lock_guard guard(core_->lock);
    return core_->engineTask;
}

bool DownloadQueue::Shutdown(DWORD timeoutMs) {
    DownloadQueueCore& core = *core_;
    {
        std::lock_guard guard(core.lock);
        // closing is set first so the setters refuse from here on. The window and mirror are
        // detached in the same locked section.
        core.closing = true;
        core.EndJobLocked();
        core.mirror = nullptr;
        core.stepWindow = nullptr;
    }
    core.hasher.Stop();
    {
        // Clearing the owner under ownerLock waits for any event being delivered, and blocks all
        // later ones.
        std::lock_guard guard(core.ownerLock);  // an event being told ends first
        core.owner = nullptr;
    }
    if (core.threads.JoinAll(timeoutMs)) return true;
    // Threads still running after the timeout are handed to the app, which keeps their handles
    // until exit; Shutdown then returns false.
    for (UniqueHandle& thread : core.threads.TakeRunning()) TheApp().KeepUntilExit(std::move(thread));
    return false;
}
