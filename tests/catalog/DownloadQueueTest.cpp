// The download queue: files fetched link by link through the real engine against the local test
// server and its faults, and the monitor's rules poll by poll against a scripted engine. Polls last
// 20 ms here and a link counts as stalled after 5 of them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DownloadQueueFixture.h"
#include "tests/harness/TestServers.h"
#include "catalog/DownloadQueue.h"

using namespace download_test;

namespace {

constexpr DWORD kJobDeadlineMs = 60000;  // a guard against a hung test, not a measurement

const char* KindName(DownloadEvent::Kind kind) {
    static const char* names[] = {"Checking", "CheckProgress", "FileStarting", "LinkEnded", "SizeKnown",
                                  "Progress", "Received",      "Verifying",    "ReceivedChecked", "FileDone",
                                  "FileSkipped", "Finished",   "Failed"};
    return names[kind];
}

class DownloadQueueTest : public ::testing::Test, public DownloadFixture, public DownloadQueueOwner {
protected:
    void SetUp() override {
        if (server.empty()) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        WNDCLASSW type{};
        type.lpfnWndProc = &DownloadQueueTest::StepWindowProc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"DownloadQueueTestWindow";
        RegisterClassW(&type);
        window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
        ASSERT_NE(nullptr, window);
        NewQueue();
    }
    // A queue keeps the engine it got first: a case with another engine needs a queue of its own.
    void NewQueue() {
        if (queue) {
            EXPECT_TRUE(queue->Shutdown(10000));
        }
        queue = std::make_unique<DownloadQueue>(*this);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
        queue->SetStepWindow(window);
    }
    void TearDown() override {
        if (queue) {
            EXPECT_TRUE(queue->Shutdown(10000));
        }
        if (window) DestroyWindow(window);
    }

    static LRESULT CALLBACK StepWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DOWNLOAD_STEP) {
            auto* queue = reinterpret_cast<DownloadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (queue) queue->Step(wParam, lParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void OnDownloadEvent(const DownloadEvent& event) override {
        std::lock_guard guard(lock);
        events.push_back(event);
    }

    std::shared_ptr<ScriptedEngine> UseScript(ScriptedEngine::Script script) {
        NewQueue();
        auto engine = std::make_shared<ScriptedEngine>(std::move(script));
        app.downloadEngine = engine;
        return engine;
    }

    static tagDownloadTaskItem Item(COnlinefileinfo& entry, bool required = true, std::uint64_t minimum = 0) {
        tagDownloadTaskItem item;
        item.entry = &entry;
        item.required = required;
        item.minimumBytes = minimum;
        return item;
    }

    // Runs a job the way a page does and waits for its end (Finished or Failed).
    DownloadEvent Run(std::vector<tagDownloadTaskItem> items) {
        queue->BeginPreparation();
        std::vector<tagDownloadTaskItem> needed;
        for (const tagDownloadTaskItem& item : items)
            if (queue->NeedsDownload(*item.entry)) needed.push_back(item);
        queue->BeginJob(std::move(needed), work);
        return WaitForEnd();
    }
    DownloadEvent WaitForEnd() {
        const bool ended = gui_test::WaitFor([&] { return Find(DownloadEvent::Finished) || Find(DownloadEvent::Failed); },
                                             kJobDeadlineMs);
        EXPECT_TRUE(ended) << Story();
        std::lock_guard guard(lock);
        return events.empty() ? DownloadEvent{} : events.back();
    }
    bool Find(DownloadEvent::Kind kind) {
        std::lock_guard guard(lock);
        return std::any_of(events.begin(), events.end(), [&](const DownloadEvent& e) { return e.kind == kind; });
    }
    int Count(DownloadEvent::Kind kind) {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const DownloadEvent& e) { return e.kind == kind; }));
    }
    std::size_t EventCount() {
        std::lock_guard guard(lock);
        return events.size();
    }
    // The events without the repeated ones (progress), for failure messages.
    std::string Story() {
        std::lock_guard guard(lock);
        std::string story;
        for (const DownloadEvent& event : events) {
            if (event.kind == DownloadEvent::Progress || event.kind == DownloadEvent::CheckProgress) continue;
            story += std::string(KindName(event.kind)) + "(" + std::to_string(event.detail) + ") ";
        }
        return story;
    }
    // Lets `polls` monitor polls pass while messages flow.
    void LetPollsPass(int polls) {
        gui_test::WaitFor([] { return false; }, static_cast<DWORD>(polls) * app.downloadPollMs);
    }

    HWND window = nullptr;
    std::unique_ptr<DownloadQueue> queue;
    std::mutex lock;
    std::vector<DownloadEvent> events;
};

constexpr std::size_t kSmall = 256 * 1024;

TEST_F(DownloadQueueTest, EachFileIsFetchedLinkByLinkUntilOneDeliversAnAcceptableFile) {
    UseRealEngine(app);
    // No case here stalls; the fixture's two seconds are less than a TLS handshake of the 32-bit build
    // can take under emulation on a busy machine (the program itself waits 20 polls of a second).
    app.stallSampleLimit = 200;
    const std::string bytes = Pattern(kSmall);
    const std::wstring good = Md5Hex(bytes);
    const struct Case {
        const char* name;
        std::vector<std::wstring> links;
        std::wstring digest;
        std::uint64_t minimum;
        bool accepted;
    } cases[] = {
        {"a missing link, then a good one", {Missing(), Gen(kSmall)}, good, 0, true},
        {"a server error, then a good one", {Gen(kSmall, L"status=500"), Gen(kSmall)}, good, 0, true},
        {"every link missing", {Missing(), Gen(kSmall, L"status=404")}, good, 0, false},
        {"no link at all", {}, good, 0, false},
        {"a link whose file is cut short", {Gen(kSmall, L"cut=1000&novalidators=1")}, good, 0, false},
        {"exactly the minimum size", {Gen(kSmall)}, good, kSmall, true},
        {"one byte below the minimum size", {Gen(kSmall), Gen(kSmall)}, good, kSmall + 1, false},
        {"a file that does not match its digest", {Gen(kSmall), Gen(kSmall)}, Md5Hex(Pattern(kSmall - 1)), 0, false},
        // A link announcing a length no file has fails alone; the next link delivers.
        {"an absurd length, then a good one", {Gen(kSmall, L"absurdlength=1"), Gen(kSmall)}, good, 0, true},
        {"an absurd range total, then a good one", {Gen(kSmall, L"absurdtotal=1"), Gen(kSmall)}, good, 0, true},
        // HTTPS: a server whose certificate is refused, then one the test root vouches for.
        {"an untrusted certificate, then a trusted HTTPS link",
         {test_servers::RefusedServers()[0].address + L"/gen/" + std::to_wstring(kSmall),
          test_servers::Trusted() + L"/gen/" + std::to_wstring(kSmall)},
         good, 0, true},
    };
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        COnlinefileinfo& entry = AddEntry(L"f" + std::to_wstring(++number), c.links, c.digest);
        const DownloadEvent end = Run({Item(entry, true, c.minimum)});
        EXPECT_EQ(c.accepted ? DownloadEvent::Finished : DownloadEvent::Failed, end.kind) << Story();
        EXPECT_EQ(0, queue->State());
        if (c.accepted) {
            EXPECT_EQ(kLocalVerified, entry.localState);
            EXPECT_TRUE(bytes == ReadBytes(PathOf(entry)));
            EXPECT_EQ(1, Count(DownloadEvent::FileDone));
        } else {
            // A rejected file never stays where a later check could take it.
            EXPECT_NE(kLocalVerified, entry.localState);
            EXPECT_TRUE(bytes != ReadBytes(PathOf(entry)));
            EXPECT_EQ(DownloadFailure::NoLinkLeft, end.failure);
            EXPECT_EQ(&entry, end.entry);
        }
        EXPECT_EQ(static_cast<int>(c.links.size()), entry.nextLink) << "every link up to the good one is tried";
    }
}

TEST_F(DownloadQueueTest, AnOptionalFileThatFailsIsSkippedAndTheJobGoesOn) {
    UseRealEngine(app);
    const std::string bytes = Pattern(kSmall);
    COnlinefileinfo& extra = AddEntry(L"extra", {Missing(), Missing()}, Md5Hex(bytes));
    COnlinefileinfo& image = AddEntry(L"image", {Gen(kSmall)}, Md5Hex(bytes));
    const DownloadEvent end = Run({Item(extra, false), Item(image)});
    EXPECT_EQ(DownloadEvent::Finished, end.kind) << Story();
    EXPECT_EQ(1, Count(DownloadEvent::FileSkipped));
    EXPECT_EQ(1, Count(DownloadEvent::FileDone));
    EXPECT_TRUE(bytes == ReadBytes(PathOf(image)));
    EXPECT_EQ("<missing>", ReadBytes(PathOf(extra)).substr(0, 16));
}

TEST_F(DownloadQueueTest, FilesAlreadyPresentAreNotFetchedAndAnEmptyJobFinishesAtOnce) {
    UseScript([](const std::wstring&, int, DownloadTaskInfo&) { ADD_FAILURE() << "nothing is downloaded"; });
    const std::string bytes = Pattern(kSmall);
    COnlinefileinfo& image = AddEntry(L"image", {Gen(kSmall)}, Md5Hex(bytes));
    folder.Write(L"work\\image.bin", bytes);
    const DownloadEvent end = Run({Item(image)});
    EXPECT_EQ(DownloadEvent::Finished, end.kind) << Story();
    EXPECT_EQ(kLocalAccepted, image.localState);
    EXPECT_EQ(-1, queue->TaskIndex());
}

TEST_F(DownloadQueueTest, WithoutAnEngineTheJobEndsAtTheFirstStep) {
    // No engine library in the (empty) tools folder.
    app.toolsDir = folder / L"tools";
    COnlinefileinfo& image = AddEntry(L"image", {Gen(kSmall)}, Md5Hex(Pattern(kSmall)));
    const DownloadEvent end = Run({Item(image)});
    EXPECT_EQ(DownloadEvent::Failed, end.kind);
    EXPECT_EQ(DownloadFailure::EngineUnavailable, end.failure);
    EXPECT_EQ(kDetailEngineUnavailable, end.detail);
    EXPECT_EQ(0, image.nextLink);
}

TEST_F(DownloadQueueTest, ASlowLinkIsLeftForTheNextOneAndAStalledLastLinkEndsTheJob) {
    UseRealEngine(app);
    app.slowSpeedBytes = 1000000;
    const std::size_t size = 1u << 20;
    const std::string bytes = Pattern(size);
    // Slow (below the limit, one stream) with another link left: given up after the limit, the next link delivers.
    COnlinefileinfo& slow = AddEntry(L"slow", {Gen(size, L"slow=150000&novalidators=1"), Gen(size)}, Md5Hex(bytes));
    DownloadEvent end = Run({Item(slow)});
    EXPECT_EQ(DownloadEvent::Finished, end.kind) << Story();
    EXPECT_TRUE(bytes == ReadBytes(PathOf(slow)));
    EXPECT_EQ(2, slow.nextLink);

    // The server sends 64 KiB and then nothing, long past the queue's patience: no link is left.
    events.clear();
    COnlinefileinfo& stalled =
        AddEntry(L"stalled", {Gen(size, L"stall=65536&novalidators=1&stall_seconds=60")}, Md5Hex(bytes));
    end = Run({Item(stalled)});
    EXPECT_EQ(DownloadEvent::Failed, end.kind) << Story();
    EXPECT_EQ(kDetailStalled, end.detail);
    EXPECT_EQ("<missing>", ReadBytes(PathOf(stalled)).substr(0, 16));
}

// The queue gives a stalled link up and deletes its engine task while the server still holds the
// connections; the next link of the same file writes the same target and finishes the job (a
// segmented download continues from the pieces the stalled link left).
TEST_F(DownloadQueueTest, AStalledLinkIsLeftForTheNextLinkOfTheSameFile) {
    UseRealEngine(app);
    const std::size_t size = 1u << 20;
    const std::string bytes = Pattern(size);
    const struct {
        const char* name;
        const wchar_t* stall;
    } cases[] = {
        {"segmented", L"stall=65536&stall_seconds=60"},
        {"one stream", L"stall=65536&stall_seconds=60&novalidators=1"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        COnlinefileinfo& image = AddEntry(L"rotated" + std::to_wstring(++row), {Gen(size, c.stall), Gen(size)}, Md5Hex(bytes));
        const DownloadEvent end = Run({Item(image)});
        EXPECT_EQ(DownloadEvent::Finished, end.kind) << Story();
        EXPECT_TRUE(bytes == ReadBytes(PathOf(image)));
        EXPECT_EQ(2, image.nextLink);
    }
}

TEST_F(DownloadQueueTest, CancellingMidDownloadStopsEverythingAndTellsNothingMore) {
    UseRealEngine(app);
    const std::size_t size = 2u << 20;
    COnlinefileinfo& image = AddEntry(L"image", {Gen(size, L"slow=100000")}, Md5Hex(Pattern(size)));
    queue->BeginJob({Item(image)}, work);
    ASSERT_TRUE(gui_test::WaitFor(
        [&] {
            std::lock_guard guard(lock);
            return std::any_of(events.begin(), events.end(),
                               [](const DownloadEvent& e) { return e.kind == DownloadEvent::Progress && e.doneBytes > 0; });
        },
        kJobDeadlineMs))
        << Story();
    queue->Stop();
    EXPECT_EQ(0, queue->State());
    EXPECT_EQ(0, queue->EngineTask());
    const std::size_t told = EventCount();
    LetPollsPass(10);
    EXPECT_EQ(told, EventCount()) << Story();
    EXPECT_EQ("<missing>", ReadBytes(PathOf(image)).substr(0, 16));
    EXPECT_TRUE(queue->Shutdown(5000));
}

TEST_F(DownloadQueueTest, APausedTransferKeepsItsBytesAndFinishesAfterTheResume) {
    UseRealEngine(app);
    const std::size_t size = 1u << 20;
    const std::string bytes = Pattern(size);
    COnlinefileinfo& image = AddEntry(L"image", {Gen(size, L"slow=400000")}, Md5Hex(bytes));
    queue->BeginJob({Item(image)}, work);
    ASSERT_TRUE(gui_test::WaitFor([&] { return Find(DownloadEvent::Progress); }, kJobDeadlineMs)) << Story();
    ASSERT_TRUE(queue->Pause());
    EXPECT_EQ(2, queue->State());
    EXPECT_FALSE(queue->Pause());
    LetPollsPass(3);  // an event on its way when the pause came is told
    const int progress = Count(DownloadEvent::Progress);
    LetPollsPass(15);
    EXPECT_EQ(progress, Count(DownloadEvent::Progress)) << "no monitor watches a paused transfer";
    EXPECT_FALSE(Find(DownloadEvent::Failed)) << "a long pause is no stall";
    ASSERT_TRUE(queue->Resume());
    EXPECT_FALSE(queue->Resume());
    const DownloadEvent end = WaitForEnd();
    EXPECT_EQ(DownloadEvent::Finished, end.kind) << Story();
    EXPECT_TRUE(bytes == ReadBytes(PathOf(image)));
    EXPECT_EQ(1, image.nextLink) << "the same link went on";
}

// --- The monitor's rules, poll by poll, against a scripted engine ---

struct RuleCase {
    const char* name;
    int status;
    int speed;
    int links;
    int pollsOnFirstLink;  // 0: the first link is never left
    bool failed;           // the job failed (one link only) instead of going on
};

TEST_F(DownloadQueueTest, TheMonitorLeavesStalledSlowAndSilentLinksAfterTheLimit) {
    app.stallSampleLimit = 5;
    app.slowSpeedBytes = 1000;
    const RuleCase cases[] = {
        // Speed 0 counted from the second transferring poll: limit + 1 silent polls, then one more look.
        {"speed 0, another link left", kTaskTransferring, 0, 2, 7, false},
        {"speed 0, no other link", kTaskTransferring, 0, 1, 7, true},
        {"slow, another link left", kTaskTransferring, 999, 2, 7, false},
        {"slow, no other link: kept", kTaskTransferring, 999, 1, 0, false},
        {"fast enough", kTaskTransferring, 1000, 2, 0, false},
        {"never transferring", kTaskWaiting, 0, 2, 6, false},
        {"ended by the engine", kTaskEnded, 0, 2, 1, false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const std::string bytes = Pattern(4096);
        constexpr int kKeptPolls = 40;
        // The first link plays the case; a kept link completes after kKeptPolls; others complete at once.
        auto engine = UseScript([&](const std::wstring& address, int poll, DownloadTaskInfo& info) {
            info.status = kTaskComplete;
            if (address.find(L"first") == std::wstring::npos) return;
            if (c.pollsOnFirstLink == 0 && poll >= kKeptPolls) return;
            info.status = c.status;
            info.errorCode = c.status == kTaskEnded ? 404 : 0;
            info.speed = c.speed;
            info.totalBytes = 4096;
            info.doneBytes = 1;
            info.fraction = 1.0f / 4096;
        });
        engine->completeBytes = bytes;
        std::vector<std::wstring> links = {server + L"/first"};
        if (c.links == 2) links.push_back(server + L"/second");
        COnlinefileinfo& entry = AddEntry(L"rule" + std::to_wstring(serial++), links, Md5Hex(bytes));
        const DownloadEvent end = Run({Item(entry)});
        EXPECT_EQ(c.failed ? DownloadEvent::Failed : DownloadEvent::Finished, end.kind) << Story();
        const int expectedPolls = c.pollsOnFirstLink == 0 ? kKeptPolls : c.pollsOnFirstLink;
        EXPECT_EQ(expectedPolls, engine->polls[server + L"/first"]);
        EXPECT_EQ(c.pollsOnFirstLink == 0 ? 1u : static_cast<std::size_t>(c.links), engine->created.size());
    }
}

TEST_F(DownloadQueueTest, EngineErrorOneTriesNoOtherLinkAndOtherFailuresDo) {
    const struct {
        int errorCode;
        bool secondTried;
    } cases[] = {{kEngineLocalFile, false}, {kEngineConnection, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorCode);
        events.clear();
        auto engine = UseScript([&](const std::wstring& address, int, DownloadTaskInfo& info) {
            info.status = address.find(L"first") != std::wstring::npos ? kTaskFailed : kTaskComplete;
            info.errorCode = info.status == kTaskFailed ? c.errorCode : 0;
        });
        COnlinefileinfo& entry = AddEntry(L"err" + std::to_wstring(serial++), {server + L"/first", server + L"/second"},
                                          Md5Hex(engine->completeBytes));
        const DownloadEvent end = Run({Item(entry)});
        EXPECT_EQ(c.secondTried ? DownloadEvent::Finished : DownloadEvent::Failed, end.kind) << Story();
        if (!c.secondTried) {
            EXPECT_EQ(DownloadFailure::EngineRefused, end.failure);
        }
        EXPECT_EQ(c.secondTried ? 2u : 1u, engine->created.size());
    }
}

TEST_F(DownloadQueueTest, LinksThatCannotStartOrLieOutsideTheTableAreSkipped) {
    auto engine = UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskComplete; });
    COnlinefileinfo& entry = AddEntry(L"skip", {server + L"/nostart", server + L"/good"}, Md5Hex(engine->completeBytes));
    // A third slot pointing past the link table, before the good one.
    entry.links[2] = entry.links[1];
    entry.links[1] = 1000000;
    entry.linkCount = 3;
    const DownloadEvent end = Run({Item(entry)});
    EXPECT_EQ(DownloadEvent::Finished, end.kind) << Story();
    EXPECT_EQ(2u, engine->created.size());
    EXPECT_EQ(server + L"/good", engine->created.back());
}

TEST_F(DownloadQueueTest, OnTheOlderSystemsDigestCheckedFilesAreFetchedWithTheRewrittenScheme) {
    auto engine = UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskComplete; });
    const struct {
        int olderFamily;
        const wchar_t* link;
        const wchar_t* expected;
    } cases[] = {
        {1, L"HTTPS://example.test/a", L"http://example.test/a"},
        {1, L"https://example.test/a", L"http://example.test/a"},
        {0, L"https://example.test/a", L"https://example.test/a"},
        {1, L"http://example.test/a", L"http://example.test/a"},
    };
    for (const auto& c : cases) {
        events.clear();
        engine->created.clear();
        app.osFamilyFlag = c.olderFamily;
        COnlinefileinfo& entry = AddEntry(L"scheme" + std::to_wstring(serial++), {c.link}, Md5Hex(engine->completeBytes));
        Run({Item(entry)});
        ASSERT_EQ(1u, engine->created.size());
        EXPECT_EQ(std::wstring(c.expected), engine->created[0]);
    }
}

TEST_F(DownloadQueueTest, StepsThatTheQueueDidNotPostAreIgnored) {
    auto engine = UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskWaiting; });
    COnlinefileinfo& entry = AddEntry(L"foreign", {server + L"/a"}, Md5Hex(engine->completeBytes));
    queue->BeginJob({Item(entry)}, work);
    ASSERT_TRUE(gui_test::WaitFor([&] { return engine->created.size() == 1; }));
    // Another program's message of the same number: no step, no failure.
    PostMessageW(window, WM_DOWNLOAD_STEP, kStepFileDone, 0);
    PostMessageW(window, WM_DOWNLOAD_STEP, kStepFailed, kDetailEngineUnavailable);
    gui_test::LetPostedMessagesRun(window);
    EXPECT_EQ(1, queue->State());
    EXPECT_EQ(0, queue->TaskIndex());
    EXPECT_FALSE(Find(DownloadEvent::Failed));
    queue->Stop();
}

}  // namespace
