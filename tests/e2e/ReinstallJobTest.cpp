// The reinstall job without any window, driven by a scripted view on the demo machines against the test
// server: a cancel during the download leaves no boot entry; a decision that is missing (the protected
// volumes, the files that could not be saved) ends the job before anything changes.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "catalog/FileDigest.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/ReinstallFlow.h"
#include "tests/e2e/DemoFlow.h"

namespace {

using e2e::FindLine;

// A view that plays a script: it cancels once a step whose text holds `cancelAt` began (or at the first
// progress of the download when `cancelInDownload`), and answers questions from its table.
class ScriptedView : public FlowView {
public:
    std::wstring cancelAt;
    bool cancelInDownload = false;
    FlowAnswer answer = FlowAnswer::kUnanswered;
    std::vector<std::wstring> steps;
    int questions = 0;

    void StepBegan(const std::wstring& text) override {
        steps.push_back(text);
        if (!cancelAt.empty() && text.find(cancelAt) != std::wstring::npos) cancelled_ = true;
        downloading_ = text.find(L"正在下载") != std::wstring::npos;
    }
    void Progress(int, const std::wstring&) override {
        if (cancelInDownload && downloading_) cancelled_ = true;
    }
    FlowAnswer Ask(FlowQuestion, const std::wstring&, bool) override {
        ++questions;
        return answer;
    }
    void Warning(const std::wstring&) override {}
    bool Cancelled() const override { return cancelled_; }

private:
    bool cancelled_ = false;
    bool downloading_ = false;
};

class ReinstallJob : public ::testing::Test {
protected:
    void SetUp() override {
        if (!flow.Configured()) GTEST_SKIP() << "TARVIK_TEST_SERVER or TARVIK_DEMO_MACHINES is not set";
        DeleteFileW(L"C:\\Boot\\BCD");
        DeleteFileW(Marker().c_str());
    }

    static std::wstring Marker() { return std::wstring(L"C:\\") + RevealLiteralW(ReinstallMarkerName()); }

    // The demo machine and the application object, the check run and the catalogue's links on the test server
    // (with `query` added to each link: the server's fault or pace).
    void Check(const wchar_t* machineFile, bool encryptC = false, const std::wstring& query = {}) {
        ASSERT_NO_FATAL_FAILURE(flow.LoadMachine(machineFile, [&](std::string& description) {
            if (encryptC) e2e::ReplaceAll(description, "\"letter\": \"C:\",", "\"letter\": \"C:\", \"encryption\": \"on\",");
        }));
        storeBefore = flow.SystemStore().Text();
        ASSERT_NO_FATAL_FAILURE(flow.MakeApp());
        flow.app->DecipherCatalogueUrls();  // the check page does this as it opens
        FileDigest hasher;
        ScriptedView quiet;
        const FlowResult check = CheckForReinstall(quiet, hasher);
        ASSERT_EQ(check.outcome, FlowOutcome::kDone) << WideToUtf8(check.detail);
        const std::wstring demoServer = L"http://127.0.0.1:18480";
        for (CFileLinkInfo& link : flow.app->linkTable)
            if (link.url.rfind(demoServer, 0) == 0) link.url = flow.server + link.url.substr(demoServer.size()) + query;
    }

    // Nothing of the boot set-up changed: the store as it was, no entry made, no hand-off file or marker,
    // no restart, no protection changed.
    void ExpectNothingChanged() {
        const std::string text = RecordText(flow.recordPath);
        const std::vector<std::string> record = e2e::Lines(text);
        EXPECT_EQ(FindLine(record, {"/create"}), -1) << text;
        EXPECT_EQ(FindLine(record, {"/bootsequence"}), -1) << text;
        EXPECT_EQ(FindLine(record, {"-protectors"}), -1) << text;
        EXPECT_EQ(FindLine(record, {"restart"}), -1) << text;
        EXPECT_EQ(flow.SystemStore().Text(), storeBefore);
        EXPECT_FALSE(PathExists(HandoffFilePath()));
        EXPECT_FALSE(PathExists(Marker()));
        EXPECT_EQ(flow.app->restartOnExit.load(), 0);
    }

    e2e::DemoFlow flow;
    std::string storeBefore;
};

TEST_F(ReinstallJob, ACancelDuringTheDownloadLeavesNoBootEntry) {
    // Served at 1 MB/s, so the download is still running when the view first hears of its progress.
    ASSERT_NO_FATAL_FAILURE(Check(L"bios-pc.json", false, L"?slow=1000000"));
    ReinstallInputs inputs;
    inputs.imageId = L"win10x64";
    ScriptedView view;
    view.cancelInDownload = true;
    const FlowResult result = RunReinstallAfterCheck(inputs, view);
    EXPECT_EQ(result.outcome, FlowOutcome::kStopped);
    ExpectNothingChanged();
}

TEST_F(ReinstallJob, TheWholeJobArmsTheNextStartWhenNothingStopsIt) {
    // The same run without the cancel: what the cancel prevented does happen.
    ASSERT_NO_FATAL_FAILURE(Check(L"bios-pc.json"));
    ReinstallInputs inputs;
    inputs.imageId = L"win10x64";
    ScriptedView view;
    const FlowResult result = RunReinstallAfterCheck(inputs, view);
    ASSERT_EQ(result.outcome, FlowOutcome::kDone) << result.code;
    const std::string text = RecordText(flow.recordPath);
    EXPECT_GE(FindLine(e2e::Lines(text), {"bcdedit.exe", "/bootsequence"}), 0) << text;
    EXPECT_TRUE(PathExists(Marker()));
    DeleteFileW(Marker().c_str());
    // The hand-off names the chosen image, under the personal key.
    const std::vector<e2e::IniValue> handoff = e2e::AllValues(HandoffFilePath());
    ASSERT_FALSE(handoff.empty());
    EXPECT_TRUE(e2e::AnyDecryptsTo(handoff, flow.app->personalKey, L"win10x64.gho"));
    EXPECT_TRUE(e2e::AnyDecryptsTo(handoff, flow.app->personalKey, flow.app->handoffTag));
}

TEST_F(ReinstallJob, AProtectedVolumeWithoutItsAnswerChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(Check(L"bios-pc.json", true));
    ReinstallInputs inputs;
    inputs.imageId = L"win10x64";
    ScriptedView view;
    const FlowResult result = RunReinstallAfterCheck(inputs, view);
    EXPECT_EQ(result.outcome, FlowOutcome::kRefused);
    EXPECT_EQ(result.code, static_cast<int>(ReinstallCode::kProtectedUnanswered));
    // Not even the files were fetched.
    for (const std::wstring& step : view.steps) EXPECT_EQ(step.find(L"正在下载"), std::wstring::npos);
    ExpectNothingChanged();
}

TEST_F(ReinstallJob, FilesNotSavedWithoutAnAnswerChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(Check(L"bios-pc.json"));
    // A file of the desktop that no one can read: it is not saved.
    flow.folder.Write(L"user\\desktop\\ok.txt", "ok");
    flow.folder.Write(L"user\\desktop\\locked.txt", "locked");
    const std::wstring lockedPath = flow.folder / L"user\\desktop\\locked.txt";
    UniqueHandle locked(CreateFileW(lockedPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(locked);
    ReinstallInputs inputs;
    inputs.imageId = L"win10x64";
    inputs.preparation.folders[0] = {true, flow.folder / L"user\\desktop"};
    for (const FlowAnswer answer : {FlowAnswer::kUnanswered, FlowAnswer::kNo}) {
        ScriptedView view;
        view.answer = answer;
        const FlowResult result = RunReinstallAfterCheck(inputs, view);
        EXPECT_EQ(view.questions, 1);
        EXPECT_EQ(result.outcome, answer == FlowAnswer::kNo ? FlowOutcome::kFailed : FlowOutcome::kRefused);
        ExpectNothingChanged();
    }
}

}  // namespace
