// The engine library, loaded through DownWrapper as the program loads it, against the local test
// server (tests/server) and its faults. Whatever the server does, the engine's file equals the bytes
// the server serves, or the task fails: never a wrong file reported complete.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "TempFolder.h"
#include "catalog/DownWrapper.h"
#include "foundation/Download.h"
#include "foundation/Md5.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "tests/harness/GuiTest.h"
#include "tests/harness/TestServers.h"
#include "texts/app_texts.h"

namespace {

constexpr std::size_t kFileBytes = 4u << 20;
constexpr DWORD kTaskDeadlineMs = 60000;  // a guard against a hung test, not a measurement

// byte(i) = (i * 7 + shift) % 251, as the test server generates it.
std::string Pattern(std::size_t count, int shift = 0) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + shift) % 251);
    return bytes;
}

std::wstring Md5Hex(const std::string& bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.FinishHex();
}

std::wstring Environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

std::wstring EnginePath() { return gui_test::BesideTestProgram(RevealLiteralW(lit::AppEngineFileName)); }

// A key the server counts requests and bytes under, unique per test.
std::wstring Key(const std::wstring& name) { return name + L"-" + Environment(L"TARVIK_ARCH"); }

struct TaskOptions {
    int connections = 0;
    int retries = 5;
    int stallSeconds = 0;
    std::wstring fileName = L"file.bin";
};

struct Outcome {
    int status = 0;
    int error = 0;
    std::string bytes;    // the final file, or "<missing>"
    std::wstring digest;  // the engine's MD5, or empty
    DownloadTaskInfo info{};
};

class EngineDownload : public ::testing::Test {
protected:
    void SetUp() override {
        server = Environment(L"TARVIK_TEST_SERVER");
        if (server.empty()) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        engine = std::make_unique<DownWrapper>(EnginePath());
        ASSERT_TRUE(engine->Init());
    }

    int Create(const std::wstring& address, const TaskOptions& options = {}) {
        auto params = std::make_unique<DownloadTaskParams>();
        PresetTaskParams(*params);
        params->connectionCount = options.connections;
        params->retryCount = options.retries;
        params->stallSeconds = options.stallSeconds;
        if (!SetTaskTexts(*params, address, options.fileName, folder.Path())) return 0;
        return engine->CreateTask(*params);
    }

    DownloadTaskInfo Query(int task) {
        DownloadTaskInfo info;
        PresetTaskInfo(info);
        engine->QueryTaskInfo(task, info);
        return info;
    }

    // Polls the task until it completes or fails.
    Outcome Finish(int task, const TaskOptions& options = {}) {
        Outcome outcome;
        gui_test::WaitFor(
            [&] {
                outcome.info = Query(task);
                return outcome.info.status == kTaskComplete || outcome.info.status == kTaskFailed ||
                       outcome.info.status == kTaskEnded;
            },
            kTaskDeadlineMs);
        outcome.status = outcome.info.status;
        outcome.error = outcome.info.errorCode;
        outcome.bytes = ReadBytes(folder / options.fileName);
        outcome.digest = engine->TaskDigestHex(task);
        return outcome;
    }

    Outcome Run(const std::wstring& pathAndQuery, const TaskOptions& options = {}) {
        const int task = Create(server + pathAndQuery, options);
        EXPECT_NE(0, task) << WideToUtf8(pathAndQuery);
        EXPECT_TRUE(engine->StartTask(task));
        Outcome outcome = Finish(task, options);
        engine->DeleteTask(task);
        return outcome;
    }

    // The test server's counters: bytes sent and requests answered for a key, requests being
    // answered now.
    struct Counters {
        long long served = 0;
        long long requests = 0;
        long long busy = 0;
        long long connections = 0;
    };
    Counters Stats(const std::wstring& key) {
        const std::wstring file = folder / L"stats.json";
        Counters counters;
        if (DownloadToFile(server + L"/_stats", file) != kDownloadDone) return counters;
        const std::string text = ReadBytes(file);
        const std::string name = WideToUtf8(key);
        const auto number = [&](const char* section) {
            std::smatch block, value;
            const std::regex blockPattern(std::string("\"") + section + "\": \\{([^}]*)\\}");
            if (!std::regex_search(text, block, blockPattern)) return 0LL;
            const std::string inside = block[1];
            if (!std::regex_search(inside, value, std::regex("\"" + name + "\": (\\d+)"))) return 0LL;
            return std::stoll(value[1]);
        };
        counters.served = number("served");
        counters.requests = number("requests");
        counters.busy = number("busy");
        counters.connections = number("connections");
        return counters;
    }

    void ExpectNoLeftovers(const std::wstring& name = L"file.bin") {
        EXPECT_EQ("<missing>", ReadBytes(folder / (name + L".tkpart")));
        EXPECT_EQ("<missing>", ReadBytes(folder / (name + L".tkstate")));
    }

    std::wstring server;
    std::unique_ptr<DownWrapper> engine;
    TempFolder folder;
};

// Each answer is held to 2 MB/s, as a server that limits its requests does: one connection is slow, so
// the download goes out over several.
TEST_F(EngineDownload, ASegmentedDownloadGivesTheFileAndItsDigest) {
    const std::wstring key = Key(L"clean");
    const Outcome outcome = Run(L"/gen/" + std::to_wstring(kFileBytes) + L"?slow=2000000&key=" + key);
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_TRUE(outcome.bytes == Pattern(kFileBytes));
    EXPECT_EQ(Md5Hex(Pattern(kFileBytes)), outcome.digest);
    EXPECT_EQ(kFileBytes, outcome.info.totalBytes);
    EXPECT_EQ(kFileBytes, outcome.info.doneBytes);
    EXPECT_FLOAT_EQ(1.0f, outcome.info.fraction);
    EXPECT_STREQ(L"file.bin", outcome.info.savedName);
    ExpectNoLeftovers();
    EXPECT_GT(Stats(key).requests, 4);  // pieces over several connections
}

// A lone connection asks once for everything after the first request and reads on from piece to
// piece; both requests go over one connection (the first answer is read to its end).
TEST_F(EngineDownload, ALoneConnectionFetchesThePiecesInOneRequestOverOneConnection) {
    const std::wstring key = Key(L"keepalive");
    const Outcome outcome = Run(L"/gen/" + std::to_wstring(kFileBytes) + L"?key=" + key, {1});
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_TRUE(outcome.bytes == Pattern(kFileBytes));
    EXPECT_EQ(Md5Hex(Pattern(kFileBytes)), outcome.digest);
    const Counters counters = Stats(key);
    EXPECT_EQ(2, counters.requests);
    EXPECT_EQ(1, counters.connections);
    EXPECT_EQ(static_cast<long long>(kFileBytes), counters.served);
}

TEST_F(EngineDownload, AnEmptyFileCompletesWithTheDigestOfNothing) {
    const Outcome outcome = Run(L"/gen/0");
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_EQ("", outcome.bytes);
    EXPECT_EQ(L"d41d8cd98f00b204e9800998ecf8427e", outcome.digest);
}

// Each fault either still gives exactly the served file or fails; never a wrong file.
TEST_F(EngineDownload, ServerFaultsGiveTheServedFileOrAFailure) {
    const std::string original = Pattern(kFileBytes);
    const struct {
        const wchar_t* query;
        int stallSeconds;
        int retries;
        int status;           // expected end
        const std::string* content;  // expected file when complete
        int maxRequests;      // 0: any number
    } cases[] = {
        // One stream when the server ignores ranges, names no validator or sends no length.
        {L"noranges=1", 0, 5, kTaskComplete, &original, 1},
        {L"novalidators=1", 0, 5, kTaskComplete, &original, 2},
        {L"chunked=1", 0, 5, kTaskComplete, &original, 2},
        // Connections cut mid-piece, or stalled: the rest of the piece is fetched again.
        {L"cutevery=3", 0, 5, kTaskComplete, &original, 0},
        {L"cut=300000", 0, 5, kTaskComplete, &original, 0},
        {L"stallevery=5&stall_seconds=6", 1, 5, kTaskComplete, &original, 0},
        // Ranges answered wrongly: other bytes than asked for, or 416 for pieces after the first.
        {L"rangeshift=4096", 0, 5, kTaskComplete, &original, 0},
        {L"range416=1", 0, 5, kTaskComplete, &original, 0},
        // Lengths that do not match the body: no file.
        {L"lengthdelta=1000", 0, 1, kTaskEnded, nullptr, 0},
        {L"lengthdelta=-1000", 0, 1, kTaskEnded, nullptr, 0},
        {L"noranges=1&lengthdelta=1000", 0, 1, kTaskEnded, nullptr, 0},
        // Lengths no download has (2 TiB): this link's failure, not believed.
        {L"absurdlength=1", 0, 1, kTaskEnded, nullptr, 1},
        {L"absurdtotal=1", 0, 1, kTaskEnded, nullptr, 1},
        // Answers that are errors.
        {L"status=404", 0, 1, kTaskEnded, nullptr, 0},
        {L"status=503", 0, 1, kTaskEnded, nullptr, 0},
    };
    int row = 0;
    for (const auto& c : cases) {
        const std::wstring key = Key(L"fault" + std::to_wstring(++row));
        TaskOptions options;
        options.stallSeconds = c.stallSeconds;
        options.retries = c.retries;
        options.fileName = L"fault" + std::to_wstring(row) + L".bin";
        const Outcome outcome = Run(L"/gen/" + std::to_wstring(kFileBytes) + L"?key=" + key + L"&" + c.query, options);
        SCOPED_TRACE(WideToUtf8(c.query));
        EXPECT_EQ(c.status, outcome.status) << "error " << outcome.error;
        if (c.content) {
            EXPECT_TRUE(outcome.bytes == *c.content) << "file of " << outcome.bytes.size() << " bytes";
            EXPECT_EQ(Md5Hex(*c.content), outcome.digest);
            ExpectNoLeftovers(options.fileName);
        } else {
            EXPECT_TRUE(outcome.bytes == "<missing>") << "a file of " << outcome.bytes.size() << " bytes";
            EXPECT_TRUE(outcome.digest.empty());
        }
        if (c.maxRequests) {
            EXPECT_LE(Stats(key).requests, c.maxRequests);
        }
    }
}

// The file changes under the download: it starts over and gives the new file whole. The file is
// larger than the first request asks for (1 MiB) and changes before that answer is sent, so a later
// request always sees the change (the server counts the first answer's bytes as it starts sending them).
TEST_F(EngineDownload, AFileThatChangesUnderTheDownloadIsFetchedAgainWhole) {
    const std::size_t size = 2 * kFileBytes;
    const std::string changed = Pattern(size, 3);
    const std::wstring key = Key(L"changing");
    const Outcome outcome = Run(L"/gen/" + std::to_wstring(size) + L"?change=500000&key=" + key);
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_TRUE(outcome.bytes == changed) << "file of " << outcome.bytes.size() << " bytes";
    EXPECT_EQ(Md5Hex(changed), outcome.digest);
    ExpectNoLeftovers();
}

TEST_F(EngineDownload, ErrorsSayWhy) {
    Outcome outcome = Run(L"/missing.bin");
    EXPECT_EQ(kTaskEnded, outcome.status);
    EXPECT_EQ(404, outcome.error);
    outcome = Run(L"/gen/1000?status=503", {0, 1});
    EXPECT_EQ(503, outcome.error);
    // Nothing listens on port 1.
    const int task = Create(L"http://127.0.0.1:1/f", {0, 0});
    ASSERT_TRUE(engine->StartTask(task));
    outcome = Finish(task);
    EXPECT_EQ(kTaskEnded, outcome.status);
    EXPECT_EQ(kEngineConnection, outcome.error);
    // A folder that cannot be made (a file stands in its way): no other address can help.
    folder.Write(L"blocker", "x");
    DownloadTaskParams params;
    PresetTaskParams(params);
    ASSERT_TRUE(SetTaskTexts(params, server + L"/gen/1000", L"f.bin", folder / L"blocker\\sub"));
    const int blocked = engine->CreateTask(params);
    ASSERT_TRUE(engine->StartTask(blocked));
    outcome = Finish(blocked);
    EXPECT_EQ(kTaskFailed, outcome.status);
    EXPECT_EQ(kEngineLocalFile, outcome.error);
}

TEST_F(EngineDownload, RedirectsAreFollowedAndNamesComeFromTheAddress) {
    TaskOptions options;
    options.fileName.clear();
    const int task = Create(server + L"/gen/300000?chain=3", options);
    ASSERT_TRUE(engine->StartTask(task));
    const Outcome outcome = Finish(task, options);
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_STREQ(L"300000", outcome.info.savedName);
    EXPECT_TRUE(ReadBytes(folder / L"300000") == Pattern(300000));
}

TEST_F(EngineDownload, AbsurdLengthsFailTheLinkAsABadAnswer) {
    for (const wchar_t* query : {L"absurdlength=1", L"absurdtotal=1", L"absurdlength=1&noranges=1"}) {
        SCOPED_TRACE(WideToUtf8(query));
        const Outcome outcome = Run(L"/gen/100000?" + std::wstring(query), {0, 3});
        EXPECT_EQ(kTaskEnded, outcome.status);
        EXPECT_EQ(kEngineBadAnswer, outcome.error);
        EXPECT_EQ("<missing>", outcome.bytes);
        EXPECT_EQ("<missing>", ReadBytes(folder / L"file.bin.tkstate"));
    }
}

// HTTPS for real: a server whose certificate chains to the test root the prefix trusts.
TEST_F(EngineDownload, DownloadsOverHttpsFromATrustedServer) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    const int task = Create(test_servers::Trusted() + L"/gen/" + std::to_wstring(kFileBytes));
    ASSERT_TRUE(engine->StartTask(task));
    const Outcome outcome = Finish(task);
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_TRUE(outcome.bytes == Pattern(kFileBytes));
    EXPECT_EQ(Md5Hex(Pattern(kFileBytes)), outcome.digest);
    ExpectNoLeftovers();
}

// The certificate check is ours (the TLS library under Wine checks nothing): each reason refuses.
TEST_F(EngineDownload, CertificatesThatDoNotHoldAreRefused) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    for (const auto& refused : test_servers::RefusedServers()) {
        SCOPED_TRACE(WideToUtf8(refused.why));
        const int task = Create(refused.address + L"/gen/1000", {0, 0});
        ASSERT_TRUE(engine->StartTask(task));
        const Outcome outcome = Finish(task);
        EXPECT_EQ(kTaskEnded, outcome.status);
        EXPECT_EQ(kEngineCertificate, outcome.error);
        EXPECT_EQ("<missing>", outcome.bytes);
        engine->DeleteTask(task);
    }
    // From HTTPS no redirect leads down to HTTP.
    const int down = Create(test_servers::Trusted() + L"/x?redirect=" + server + L"/gen/1000", {0, 0});
    ASSERT_TRUE(engine->StartTask(down));
    const Outcome outcome = Finish(down);
    EXPECT_EQ(kTaskEnded, outcome.status);
    EXPECT_EQ(kEngineRedirect, outcome.error);
    EXPECT_EQ("<missing>", outcome.bytes);
}

TEST_F(EngineDownload, AnUntrustedCertificateIsRefused) {
    const std::wstring tls = Environment(L"TARVIK_TEST_TLS_SERVER");
    if (tls.empty()) GTEST_SKIP() << "no TLS test server";
    const int task = Create(tls + L"/gen/1000", {0, 0});
    ASSERT_TRUE(engine->StartTask(task));
    const Outcome outcome = Finish(task);
    EXPECT_EQ(kTaskEnded, outcome.status);
    EXPECT_EQ(kEngineCertificate, outcome.error);
    EXPECT_EQ("<missing>", outcome.bytes);
}

// Waits until the server answers no request of the key any more: the connections are closed.
bool WaitUntilIdle(const std::function<long long()>& busy) {
    return gui_test::WaitFor([&] { return busy() == 0; }, 20000);
}

TEST_F(EngineDownload, PauseKeepsTheBytesAndResumeFetchesOnlyTheRest) {
    const std::wstring key = Key(L"pause");
    // One connection: nothing is split, so every byte fetched after the pause is one that was missing.
    const int task = Create(server + L"/gen/" + std::to_wstring(kFileBytes) + L"?slow=1000000&key=" + key, {1});
    ASSERT_TRUE(engine->StartTask(task));
    ASSERT_TRUE(gui_test::WaitFor([&] { return Query(task).doneBytes > 1500000; }, kTaskDeadlineMs));
    // While it runs: sizes, fraction and a speed no faster than the server sends.
    const DownloadTaskInfo running = Query(task);
    EXPECT_EQ(kTaskTransferring, running.status);
    EXPECT_EQ(kFileBytes, running.totalBytes);
    EXPECT_NEAR(static_cast<double>(running.doneBytes) / kFileBytes, running.fraction, 1e-4);
    EXPECT_GT(running.speed, 0);
    EXPECT_LT(running.speed, 1500000);
    EXPECT_EQ(1, running.connections);
    engine->StopTask(task);
    EXPECT_EQ(kTaskWaiting, Query(task).status);
    EXPECT_EQ(kEngineStopped, Query(task).errorCode);
    ASSERT_TRUE(WaitUntilIdle([&] { return Stats(key).busy; }));
    const std::uint64_t kept = Query(task).doneBytes;
    EXPECT_GT(kept, 1000000u);
    const long long servedBeforeResume = Stats(key).served;

    // Resumed: only the rest is fetched.
    ASSERT_TRUE(engine->StartTask(task));
    const Outcome outcome = Finish(task);
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_TRUE(outcome.bytes == Pattern(kFileBytes));
    EXPECT_EQ(Md5Hex(Pattern(kFileBytes)), outcome.digest);
    EXPECT_EQ(static_cast<long long>(kFileBytes - kept), Stats(key).served - servedBeforeResume);
    engine->DeleteTask(task);
}

// A resume inside the process looks at the files again: a partial or state file deleted during the
// pause starts the download over instead of trusting what the task remembers.
TEST_F(EngineDownload, FilesGoneDuringAPauseStartTheDownloadOver) {
    for (const wchar_t* gone : {L"file.bin.tkpart", L"file.bin.tkstate"}) {
        SCOPED_TRACE(WideToUtf8(gone));
        const std::wstring key = Key(std::wstring(L"gone-") + gone);
        const int task = Create(server + L"/gen/" + std::to_wstring(kFileBytes) + L"?slow=1000000&key=" + key, {1});
        ASSERT_TRUE(engine->StartTask(task));
        ASSERT_TRUE(gui_test::WaitFor([&] { return Query(task).doneBytes > 1000000; }, kTaskDeadlineMs));
        engine->StopTask(task);
        ASSERT_TRUE(WaitUntilIdle([&] { return Stats(key).busy; }));
        ASSERT_TRUE(DeleteFileW((folder / gone).c_str()));
        const long long servedBeforeResume = Stats(key).served;
        ASSERT_TRUE(engine->StartTask(task));
        const Outcome outcome = Finish(task);
        ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
        EXPECT_TRUE(outcome.bytes == Pattern(kFileBytes));
        EXPECT_EQ(Md5Hex(Pattern(kFileBytes)), outcome.digest);
        EXPECT_GE(Stats(key).served - servedBeforeResume, static_cast<long long>(kFileBytes));  // all of it again
        ExpectNoLeftovers();
        engine->DeleteTask(task);
        DeleteFileW((folder / L"file.bin").c_str());
    }
}

TEST_F(EngineDownload, UninitStopsEveryConnectionAndASecondCallDoesNothing) {
    const std::wstring key = Key(L"uninit");
    const int task = Create(server + L"/gen/" + std::to_wstring(kFileBytes) + L"?slow=200000&key=" + key, {4});
    ASSERT_TRUE(engine->StartTask(task));
    ASSERT_TRUE(gui_test::WaitFor([&] { return Stats(key).busy == 4; }, kTaskDeadlineMs));
    engine->Uninit();
    EXPECT_TRUE(WaitUntilIdle([&] { return Stats(key).busy; }));
    DownloadTaskInfo info;
    EXPECT_FALSE(engine->QueryTaskInfo(task, info));  // forgotten
    engine->Uninit();
    DownloadTaskParams params;
    PresetTaskParams(params);
    ASSERT_TRUE(SetTaskTexts(params, server + L"/gen/1000", L"again.bin", folder.Path()));
    EXPECT_EQ(0, engine->CreateTask(params));  // not until Init
    ASSERT_TRUE(engine->Init());
    const int again = engine->CreateTask(params);
    ASSERT_TRUE(engine->StartTask(again));
    EXPECT_EQ(kTaskComplete, Finish(again, {0, 5, 0, L"again.bin"}).status);
}

// A run whose connection waits for a silent server ends at Uninit without waiting for the server (its
// requests watch the stop), and the library is released once the run has ended, not before: the run
// keeps it loaded until its thread is gone.
TEST_F(EngineDownload, ARunWaitingForASilentServerEndsAtUninitAndReleasesTheLibrary) {
    const std::wstring key = Key(L"silent");
    const int task = Create(server + L"/gen/" + std::to_wstring(kFileBytes) + L"?stall=1000&stall_seconds=8&key=" + key,
                            {1, 0, 30});  // the engine would outwait the server, which ends the stall after 8 s
    ASSERT_TRUE(engine->StartTask(task));
    ASSERT_TRUE(gui_test::WaitFor([&] { return Stats(key).busy == 1; }, kTaskDeadlineMs));  // the server is silent
    Sleep(500);  // the connection is back inside its wait for more bytes
    engine.reset();  // Uninit and the library's release
    const std::wstring name = RevealLiteralW(lit::AppEngineFileName);
    EXPECT_TRUE(gui_test::WaitFor([&] { return GetModuleHandleW(name.c_str()) == nullptr; }, 30000));
    // The connection was closed by us, long before the server's stall was over.
    EXPECT_EQ(1, Stats(key).requests);
}

// A task given up on a stalled link, as the download queue gives a link up, lets go of its file at
// once: a task for the same file on another link starts straight away and completes. The given-up
// run, whose connections end only when the server lets them go, touches the files no more.
TEST_F(EngineDownload, DeletingAStalledTaskFreesItsFileForTheNextLink) {
    const std::string bytes = Pattern(kFileBytes);
    const struct {
        const wchar_t* name;
        const wchar_t* query;
    } cases[] = {
        {L"segmented", L""},                    // the run's connections wait for the server
        {L"one stream", L"&novalidators=1"},    // the run's own thread waits for the server
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        const std::wstring name = L"next" + std::to_wstring(++row) + L".bin";
        const std::wstring stalledKey = Key(L"stalled" + std::to_wstring(row));
        // Every request gets 64 KiB and then nothing for 8 s; the engine would wait 5 s for more.
        TaskOptions stalledOptions;
        stalledOptions.stallSeconds = 5;
        stalledOptions.fileName = name;
        const int stalled = Create(server + L"/gen/" + std::to_wstring(kFileBytes) + L"?stall=65536&stall_seconds=8&key=" +
                                       stalledKey + c.query,
                                   stalledOptions);
        ASSERT_TRUE(engine->StartTask(stalled));
        ASSERT_TRUE(gui_test::WaitFor([&] { return Query(stalled).doneBytes >= 65536 && Stats(stalledKey).busy > 0; },
                                      kTaskDeadlineMs));
        engine->DeleteTask(stalled);

        TaskOptions nextOptions;
        nextOptions.fileName = name;
        const Outcome next = Run(L"/gen/" + std::to_wstring(kFileBytes) + L"?key=" + Key(L"next" + std::to_wstring(row)),
                                 nextOptions);
        ASSERT_EQ(kTaskComplete, next.status) << "error " << next.error;
        EXPECT_TRUE(next.bytes == bytes);
        EXPECT_EQ(Md5Hex(bytes), next.digest);

        // The server lets the stalled requests go after the engine's own stall time-out has ended
        // them: the given-up run has ended and left the finished file and its folder alone.
        ASSERT_TRUE(WaitUntilIdle([&] { return Stats(stalledKey).busy; }));
        EXPECT_TRUE(ReadBytes(folder / name) == bytes);
        ExpectNoLeftovers(name);
    }
}

TEST_F(EngineDownload, AResumedDownloadChecksTheServerFileFirst) {
    // The first run is stopped midway and forgotten; its partial file and state stay.
    const std::wstring path = L"/gen/" + std::to_wstring(kFileBytes);
    const int first = Create(server + path + L"?slow=400000&key=" + Key(L"first"), {2});
    ASSERT_TRUE(engine->StartTask(first));
    ASSERT_TRUE(gui_test::WaitFor([&] { return Query(first).doneBytes > 1000000; }, kTaskDeadlineMs));
    engine->StopTask(first);
    engine->DeleteTask(first);
    ASSERT_TRUE(gui_test::WaitFor([&] { return ReadBytes(folder / L"file.bin.tkstate") != "<missing>"; }, kTaskDeadlineMs));
    const std::string partial = ReadBytes(folder / L"file.bin.tkpart");
    const std::string state = ReadBytes(folder / L"file.bin.tkstate");

    const auto restore = [&] {
        DeleteFileW((folder / L"file.bin").c_str());
        folder.Write(L"file.bin.tkpart", partial);
        folder.Write(L"file.bin.tkstate", state);
    };
    const struct {
        const wchar_t* query;
        const std::string content;
        bool resumes;  // fewer bytes than the file fetched
    } cases[] = {
        {L"", Pattern(kFileBytes), true},
        {L"&range416=1", Pattern(kFileBytes), false},
        {L"&change=0", Pattern(kFileBytes, 3), false},  // another file with the same name
        // The same bytes, but the validators are not the ones the partial file was saved under: an
        // ETag gone (Last-Modified only) or turned weak cannot vouch for splicing.
        // (Once with a server that then ignores If-Range, so the engine's own check is what decides.)
        {L"&noetag=1", Pattern(kFileBytes), false},
        {L"&weaketag=1", Pattern(kFileBytes), false},
        {L"&noetag=1&noifrange=1", Pattern(kFileBytes), false},
        {L"&weaketag=1&noifrange=1", Pattern(kFileBytes), false},
        // A server that ignores If-Range sends the range of the changed file with its new validators.
        {L"&change=0&noifrange=1", Pattern(kFileBytes, 3), false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.query));
        restore();
        const std::wstring key = Key(L"resume" + std::to_wstring(++row));
        // One connection, so the bytes fetched are exactly the ones asked for.
        const Outcome outcome = Run(path + L"?key=" + key + c.query, {1});
        ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
        EXPECT_TRUE(outcome.bytes == c.content);
        EXPECT_EQ(Md5Hex(c.content), outcome.digest);
        EXPECT_EQ(c.resumes, Stats(key).served < static_cast<long long>(kFileBytes)) << Stats(key).served;
        ExpectNoLeftovers();
    }

    // A damaged state starts over from the beginning.
    restore();
    std::string damaged = state;
    damaged[damaged.size() / 2] ^= 1;
    folder.Write(L"file.bin.tkstate", damaged);
    const std::wstring key = Key(L"damaged");
    const Outcome outcome = Run(path + L"?key=" + key);
    ASSERT_EQ(kTaskComplete, outcome.status);
    EXPECT_TRUE(outcome.bytes == Pattern(kFileBytes));
    EXPECT_GE(Stats(key).served, static_cast<long long>(kFileBytes));
}

// A segmented download stopped on a stalling server leaves scattered pieces; a new task for the same
// file on another link of that server fetches only the rest at once, while the server still holds
// the stopped run's requests. The stopped run's smallest pieces were answered whole before their
// connections went silent: none of those may be reused for the new task's requests.
TEST_F(EngineDownload, ANewTaskResumesScatteredPiecesWithoutWaitingForTheStalledServer) {
    const std::size_t size = 1u << 20;
    const std::string bytes = Pattern(size);
    const std::wstring path = L"/gen/" + std::to_wstring(size);
    const std::wstring stalledKey = Key(L"scattered");
    // Six connections split the file into pieces of 64 to 512 KiB; every answer stops after 128 KiB
    // for 20 s. A read that waits for more is given up after 2 s.
    TaskOptions stoppedOptions;
    stoppedOptions.connections = 6;
    stoppedOptions.stallSeconds = 2;
    const int stopped = Create(server + path + L"?stall=131072&stall_seconds=20&key=" + stalledKey, stoppedOptions);
    ASSERT_TRUE(engine->StartTask(stopped));
    ASSERT_TRUE(gui_test::WaitFor([&] { return Query(stopped).doneBytes >= 3 * 65536; }, kTaskDeadlineMs));
    engine->StopTask(stopped);
    const std::uint64_t kept = Query(stopped).doneBytes;
    engine->DeleteTask(stopped);
    ASSERT_LT(kept, size);
    ASSERT_NE("<missing>", ReadBytes(folder / L"file.bin.tkstate"));

    const std::wstring key = Key(L"scattered-rest");
    // One connection, so the bytes fetched are exactly the ones asked for.
    const Outcome outcome = Run(path + L"?key=" + key, {1});
    ASSERT_EQ(kTaskComplete, outcome.status) << outcome.error;
    EXPECT_GT(Stats(stalledKey).busy, 0) << "the resume waited for the stalled server";
    EXPECT_TRUE(outcome.bytes == bytes);
    EXPECT_EQ(Md5Hex(bytes), outcome.digest);
    EXPECT_EQ(static_cast<long long>(size - kept), Stats(key).served);
    ExpectNoLeftovers();
}

TEST_F(EngineDownload, AFileAnotherDownloadIsWritingIsNotTouched) {
    const std::wstring partial = folder.Write(L"file.bin.tkpart", "someone else's bytes");
    UniqueHandle other(CreateFileW(partial.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(other);
    const Outcome outcome = Run(L"/gen/1000");
    EXPECT_EQ(kTaskFailed, outcome.status);
    EXPECT_EQ(kEngineLocalFile, outcome.error);
    other.Reset();
    EXPECT_EQ("someone else's bytes", ReadBytes(partial));
}

// tarvik-cli download, killed midway like a program that crashed, continues on the next run.
TEST_F(EngineDownload, TheConsoleCommandResumesAfterItsProcessWasKilled) {
    const std::wstring cli = gui_test::BesideTestProgram(L"tarvik-cli.exe");
    const std::wstring path = L"/gen/" + std::to_wstring(kFileBytes);
    {
        gui_test::ChildProcess child;
        ASSERT_TRUE(child.Start(cli, L"download \"" + server + path + L"?slow=300000&key=" + Key(L"killed") + L"\" \"" +
                                         folder.Path() + L"\" --connections 2"));
        // Killed once a state file says what it has.
        ASSERT_TRUE(gui_test::WaitFor([&] { return ReadBytes(folder / L"4194304.tkstate") != "<missing>"; }, kTaskDeadlineMs));
        child.Kill();
    }
    ASSERT_EQ("<missing>", ReadBytes(folder / L"4194304"));
    const std::wstring key = Key(L"rerun");
    gui_test::ChildProcess rerun;
    ASSERT_TRUE(rerun.Start(cli, L"download \"" + server + path + L"?key=" + key + L"\" \"" + folder.Path() + L"\" --connections 1"));
    EXPECT_EQ(0u, rerun.WaitForExit(kTaskDeadlineMs));
    EXPECT_TRUE(ReadBytes(folder / L"4194304") == Pattern(kFileBytes));
    EXPECT_LT(Stats(key).served, static_cast<long long>(kFileBytes));
    ExpectNoLeftovers(L"4194304");

    gui_test::ChildProcess failing;
    ASSERT_TRUE(failing.Start(cli, L"download \"" + server + L"/missing.bin\" \"" + folder.Path() + L"\""));
    EXPECT_EQ(1u, failing.WaitForExit(kTaskDeadlineMs));
    gui_test::ChildProcess wrong;
    ASSERT_TRUE(wrong.Start(cli, L"download ftp://host/f \"" + folder.Path() + L"\""));
    EXPECT_EQ(2u, wrong.WaitForExit(kTaskDeadlineMs));
}

// tarvik-cli download with several links of one file goes through the download queue: each link in
// turn until one delivers the file with the expected MD5.
TEST_F(EngineDownload, TheConsoleCommandTriesEachLinkOfAFileThroughTheQueue) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    const std::wstring cli = gui_test::BesideTestProgram(L"tarvik-cli.exe");
    const std::size_t size = 300000;
    const std::wstring md5 = Md5Hex(Pattern(size));
    const std::wstring links = L"\"" + test_servers::RefusedServers()[0].address + L"/gen/300000\" \"" + server +
                               L"/gen/300000?absurdlength=1\" \"" + test_servers::Trusted() + L"/gen/300000\"";
    gui_test::ChildProcess good;
    ASSERT_TRUE(good.Start(cli, L"download " + links + L" \"" + folder.Path() + L"\" --md5 " + md5));
    EXPECT_EQ(0u, good.WaitForExit(kTaskDeadlineMs));
    EXPECT_TRUE(ReadBytes(folder / L"300000") == Pattern(size));
    ExpectNoLeftovers(L"300000");

    // No link gives a file with this digest: a failure, and no file stays.
    const std::wstring other = folder / L"other";
    gui_test::ChildProcess wrong;
    ASSERT_TRUE(wrong.Start(cli, L"download \"" + server + L"/gen/300000\" \"" + server + L"/gen/300001\" \"" + other +
                                     L"\" --md5 " + Md5Hex(Pattern(size + 2))));
    EXPECT_EQ(1u, wrong.WaitForExit(kTaskDeadlineMs));
    EXPECT_EQ("<missing>", ReadBytes(folder / L"other\\300000"));
    gui_test::ChildProcess badDigest;
    ASSERT_TRUE(badDigest.Start(cli, L"download \"" + server + L"/gen/1\" \"" + other + L"\" --md5 12345"));
    EXPECT_EQ(2u, badDigest.WaitForExit(kTaskDeadlineMs));
}

}  // namespace
