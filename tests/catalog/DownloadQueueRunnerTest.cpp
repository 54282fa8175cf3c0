// The download queue's runner for threads without a window: what reaches its view, how a stop ends
// the job, and that runner after runner on one thread leaves no window behind. The engine is the
// scripted stand-in; polls last 20 ms.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DownloadQueueFixture.h"
#include "catalog/DownloadQueueRunner.h"

using namespace download_test;

void PrintTo(DownloadRunOutcome outcome, std::ostream* out) {
    static const char* const names[] = {"Finished", "Failed", "Stopped"};
    *out << names[static_cast<int>(outcome)];
}

namespace {

constexpr DWORD kRunnerPollMs = 20;

// Records every report; asks to stop at the first report that holds an event of `stopAt`.
class RecordingView : public DownloadRunView {
public:
    void Report(const std::vector<DownloadEvent>& events) override {
        reports.push_back(events);
        for (const DownloadEvent& event : events) {
            if (stopAt && event.kind == *stopAt) stop = true;
        }
    }
    bool StopRequested() override { return stop; }

    // The events that happen once per stage of a file, in the order they were reported.
    std::vector<DownloadEvent::Kind> Story() const {
        std::vector<DownloadEvent::Kind> kinds;
        for (const auto& report : reports) {
            for (const DownloadEvent& event : report) {
                switch (event.kind) {
                    case DownloadEvent::LinkEnded:
                    case DownloadEvent::Received:
                    case DownloadEvent::Verifying:
                    case DownloadEvent::FileDone:
                    case DownloadEvent::Finished:
                    case DownloadEvent::Failed: kinds.push_back(event.kind); break;
                    default: break;
                }
            }
        }
        return kinds;
    }
    bool EndedBeforeLastReport() const {
        for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
            for (const DownloadEvent& event : reports[i]) {
                if (event.kind == DownloadEvent::Finished || event.kind == DownloadEvent::Failed) return true;
            }
        }
        return false;
    }

    std::optional<DownloadEvent::Kind> stopAt;
    bool stop = false;
    std::vector<std::vector<DownloadEvent>> reports;
};

// The message-only windows of this thread.
int MessageWindowsOfThisThread() {
    int count = 0;
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) ++count;
    }
    return count;
}

// Links whose address holds "ended" are given up by the engine; "transfer" never ends; any other
// transfers for two polls and completes.
void Script(const std::wstring& address, int poll, DownloadTaskInfo& info) {
    if (address.find(L"ended") != std::wstring::npos) {
        info.status = kTaskEnded;
        info.errorCode = kEngineConnection;
        return;
    }
    const bool forever = address.find(L"transfer") != std::wstring::npos;
    info.status = forever || poll <= 2 ? kTaskTransferring : kTaskComplete;
    info.totalBytes = 1u << 30;
    info.doneBytes = static_cast<std::uint64_t>(poll) << 20;
    info.speed = 1 << 20;
}

class DownloadQueueRunnerTest : public ::testing::Test, public DownloadFixture {
protected:
    void SetUp() override {
        engine = std::make_shared<ScriptedEngine>(Script);
        app.downloadEngine = engine;
    }

    // A job of these files on a new runner, run to its end with `view`.
    DownloadRunResult RunJob(const std::vector<COnlinefileinfo*>& files, RecordingView& view) {
        DownloadQueueRunner runner;
        EXPECT_TRUE(runner.Ready());
        std::vector<tagDownloadTaskItem> tasks;
        for (COnlinefileinfo* entry : files) {
            tagDownloadTaskItem task;
            task.entry = entry;
            tasks.push_back(task);
        }
        runner.Queue().BeginPreparation();
        runner.Queue().BeginJob(std::move(tasks), work);
        const DownloadRunResult result = runner.Run(view, kRunnerPollMs);
        EXPECT_TRUE(runner.Queue().IsShutDown());
        EXPECT_EQ(0, runner.Queue().EngineTask());
        return result;
    }

    std::shared_ptr<ScriptedEngine> engine;
};

TEST_F(DownloadQueueRunnerTest, EveryEventReachesTheViewInOrderAndTheRunEndsWithTheJob) {
    using K = DownloadEvent::Kind;
    COnlinefileinfo& rotated = AddEntry(L"rotated", {L"http://host.test/ended", L"http://host.test/good"},
                                        Md5Hex(engine->completeBytes));
    COnlinefileinfo& lost = AddEntry(L"lost", {L"http://host.test/ended"}, Md5Hex(engine->completeBytes));
    const struct {
        const char* name;
        std::vector<COnlinefileinfo*> files;
        DownloadRunOutcome outcome;
        std::vector<K> story;
    } cases[] = {
        {"nothing to fetch", {}, DownloadRunOutcome::Finished, {K::Finished}},
        {"the second link delivers",
         {&rotated},
         DownloadRunOutcome::Finished,
         {K::LinkEnded, K::Received, K::Verifying, K::FileDone, K::Finished}},
        {"no link delivers",
         {&lost},
         DownloadRunOutcome::Failed,
         {K::LinkEnded, K::Failed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        const DownloadRunResult result = RunJob(c.files, view);
        EXPECT_EQ(c.outcome, result.outcome);
        EXPECT_EQ(c.story, view.Story());
        EXPECT_FALSE(view.EndedBeforeLastReport());
        if (c.outcome == DownloadRunOutcome::Failed) {
            EXPECT_EQ(DownloadFailure::NoLinkLeft, result.last.failure);
            EXPECT_EQ(c.files.front(), result.last.entry);
        }
    }
}

// A stop asked for at any report ends the job with Stopped, also at the report that carries its end.
TEST_F(DownloadQueueRunnerTest, AStopAskedForAtAReportWinsEvenWhenTheJobHasJustEnded) {
    COnlinefileinfo& endless = AddEntry(L"endless", {L"http://host.test/transfer"}, Md5Hex(engine->completeBytes));
    const struct {
        const char* name;
        std::vector<COnlinefileinfo*> files;
        DownloadEvent::Kind stopAt;
    } cases[] = {
        {"during the transfer", {&endless}, DownloadEvent::Progress},
        {"as the job ends", {}, DownloadEvent::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        view.stopAt = c.stopAt;
        EXPECT_EQ(DownloadRunOutcome::Stopped, RunJob(c.files, view).outcome);
    }
}

// The reinstall, Ghost and stick jobs and the console commands each make a runner, one after
// another on the same thread.
TEST_F(DownloadQueueRunnerTest, RunnerAfterRunnerOnOneThreadLeavesNoWindowBehind) {
    const int before = MessageWindowsOfThisThread();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        {
            RecordingView view;
            EXPECT_EQ(DownloadRunOutcome::Finished, RunJob({}, view).outcome);
        }
        {
            DownloadQueueRunner neverRun;  // a job stopped before it began
            EXPECT_TRUE(neverRun.Ready());
            EXPECT_EQ(before + 1, MessageWindowsOfThisThread());
        }
        EXPECT_EQ(before, MessageWindowsOfThisThread());
    }
}

}  // namespace
