// The download step of the long jobs as their view sees it, with the scripted engine (polls of 20 ms,
// the step's own look every 200 ms): a short file arrives between two looks, yet its progress shows,
// and before its verification; a stop ends the step whatever the queue is doing.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "../catalog/DownloadQueueFixture.h"
#include "reinstall/FlowDownload.h"

using namespace download_test;

namespace {

// Records the view's calls as lines (repeats of the same line in a row once); cancels once a line
// holding `cancelAt` was recorded.
class RecordingFlowView : public FlowView {
public:
    void StepBegan(const std::wstring& text) override { Record(L"step " + text); }
    void Progress(int percent, const std::wstring& text) override {
        Record(L"progress " + std::to_wstring(percent) + L" " + text);
    }
    FlowAnswer Ask(FlowQuestion, const std::wstring&, bool) override { return FlowAnswer::kUnanswered; }
    void Warning(const std::wstring& text) override { Record(L"warning " + text); }
    bool Cancelled() const override { return cancelled_; }

    std::wstring cancelAt;
    std::vector<std::wstring> lines;

private:
    void Record(const std::wstring& line) {
        if (lines.empty() || lines.back() != line) lines.push_back(line);
        if (!cancelAt.empty() && line.find(cancelAt) != std::wstring::npos) cancelled_ = true;
    }
    bool cancelled_ = false;
};

FlowDownloadTexts Texts() {
    FlowDownloadTexts texts;
    texts.fileStarting = [](const DownloadEvent& event) { return L"fetching " + event.title; };
    texts.progress = [](const DownloadEvent& event) { return std::to_wstring(event.percent) + L"%"; };
    texts.verifying = [](const DownloadEvent& event) { return L"verifying " + event.title; };
    texts.finished = L"all there";
    return texts;
}

class FlowDownloadTest : public ::testing::Test, public DownloadFixture {};

TEST_F(FlowDownloadTest, AShortFilesProgressShowsBeforeItsVerification) {
    // Two polls of transfer, then complete: the step looks once in the middle at most.
    auto engine = std::make_shared<ScriptedEngine>([](const std::wstring&, int poll, DownloadTaskInfo& info) {
        info.status = poll <= 2 ? kTaskTransferring : kTaskComplete;
        info.fraction = 0.5;  // exact in binary: the same percentage on both architectures
        info.speed = 1 << 20;
    });
    app.downloadEngine = engine;
    COnlinefileinfo& entry = AddEntry(L"short", {L"http://host.test/short.bin"}, Md5Hex(engine->completeBytes));
    RecordingFlowView view;
    const FlowDownloadResult result = DownloadFlowFiles({{&entry, L"checking"}}, Texts(), {}, view);
    EXPECT_EQ(FlowOutcome::kDone, result.outcome);
    const std::vector<std::wstring> expected = {L"step checking", L"step fetching 标题 short", L"progress 50 50%",
                                                L"progress -1 verifying 标题 short", L"step all there"};
    EXPECT_EQ(expected, view.lines);
}

TEST_F(FlowDownloadTest, AStopEndsTheStepAndTheFileIsNotCalledThere) {
    auto engine = std::make_shared<ScriptedEngine>([](const std::wstring&, int poll, DownloadTaskInfo& info) {
        info.status = poll <= 2 ? kTaskTransferring : kTaskComplete;
        info.fraction = 0.5;
        info.speed = 1 << 20;
    });
    app.downloadEngine = engine;
    // Before the job, at its first progress, at the verification (which may be the job's last report).
    const wchar_t* const stops[] = {L"checking", L"50%", L"verifying"};
    for (const wchar_t* stop : stops) {
        SCOPED_TRACE(std::string(stop, stop + wcslen(stop)));
        COnlinefileinfo& entry =
            AddEntry(L"stopped" + std::to_wstring(serial++), {L"http://host.test/a.bin"}, Md5Hex(engine->completeBytes));
        RecordingFlowView view;
        view.cancelAt = stop;
        EXPECT_EQ(FlowOutcome::kStopped, DownloadFlowFiles({{&entry, L"checking"}}, Texts(), {}, view).outcome);
        EXPECT_NE(L"step all there", view.lines.back());
    }
}

}  // namespace
