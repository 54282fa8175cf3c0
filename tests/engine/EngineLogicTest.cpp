// The engine's parts that need no server: the record layouts, the piece scheduler's accounting, the
// connection growth, the hand-over of received bytes to the digest, the state file, and the checks of
// a task's parameters.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "catalog/DownWrapper.h"
#include "engine/ConnectionGrowth.h"
#include "engine/DownloadEngine.h"
#include "engine/HashFeed.h"
#include "engine/PieceScheduler.h"
#include "engine/ResumeState.h"
#include "engine/Task.h"
#include "foundation/Md5.h"

namespace {

TEST(EngineRecords, FieldsSitAtTheirByteOffsets) {
    // The same numbers are static_asserts of the header; here they are checked on each architecture
    // the tests run on, together with the presets the download page writes.
    EXPECT_EQ(26564u, sizeof(DownloadTaskParams));
    EXPECT_EQ(1429u, sizeof(DownloadTaskInfo));
    DownloadTaskParams params;
    PresetTaskParams(params);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&params);
    const auto intAt = [&](std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    EXPECT_EQ(0, intAt(18096));
    EXPECT_EQ(0, intAt(18356));
    EXPECT_EQ(5, intAt(18360));
    EXPECT_EQ(0, intAt(18364));
    EXPECT_EQ(1, intAt(18368));
    ASSERT_TRUE(SetTaskTexts(params, L"http://h/f", L"f.iso", L"C:\\w"));
    EXPECT_EQ(0, std::memcmp(bytes + 4, L"http://h/f", 22));
    EXPECT_EQ(0, std::memcmp(bytes + 16532, L"f.iso", 12));
    EXPECT_EQ(0, std::memcmp(bytes + 17572, L"C:\\w", 10));
    EXPECT_FALSE(SetTaskTexts(params, std::wstring(8264, L'a'), L"f", L"C:\\w"));  // no room for the NUL

    DownloadTaskInfo info;
    PresetTaskInfo(info);
    EXPECT_EQ(2, info.status);
    info.totalBytes = 0x0102030405060708ull;
    info.speed = 0x11223344;
    const auto* infoBytes = reinterpret_cast<const std::uint8_t*>(&info);
    EXPECT_EQ(0x08, infoBytes[1048]);
    EXPECT_EQ(0x01, infoBytes[1055]);
    EXPECT_EQ(0x44, infoBytes[1152]);
}

TEST(DownWrapper, ALibraryThatCannotBeLoadedThrowsAndMissingEntryPointsCountAsFailure) {
    EXPECT_THROW(DownWrapper(L"C:\\no-such-folder\\engine.dll"), DownWrapperLoadError);
    try {
        DownWrapper missing(L"C:\\no-such-folder\\engine.dll");
    } catch (const DownWrapperLoadError& error) {
        EXPECT_FALSE(error.Message().empty());
    }
    // A library without the engine's exports: every call is skipped or fails.
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    DownWrapper other(std::wstring(system) + L"\\version.dll");
    EXPECT_FALSE(other.Init());
    DownloadTaskParams params;
    PresetTaskParams(params);
    EXPECT_EQ(0, other.CreateTask(params));
    EXPECT_FALSE(other.StartTask(1));
    DownloadTaskInfo info;
    PresetTaskInfo(info);
    EXPECT_FALSE(other.QueryTaskInfo(1, info));
    EXPECT_EQ(L"", other.TaskDigestHex(1));
    other.StopTask(1);
    other.DeleteTask(1);
    other.Uninit();
}

// ---- Piece scheduler -------------------------------------------------------------------------------

// Drives a scheduler like a set of connections with random behaviour and counts how often each byte
// is written: every byte must be written exactly once, whatever the order of reads, failures,
// splits and takeovers.
TEST(PieceScheduler, EveryByteIsWrittenExactlyOnceWhateverTheConnectionsDo) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const std::uint64_t size = 1500000 + random() % 1000000;
        RangeSet already;
        if (seed % 3 == 0) {  // a resumed download
            already.Add(0, 200000);
            already.Add(700000, 900000);
        }
        std::vector<std::uint8_t> writes(size, 0);
        for (const ByteRange& range : already.Ranges())
            for (std::uint64_t i = range.begin; i < range.end; ++i) writes[i] = 1;

        PieceScheduler::Settings settings = PieceScheduler::SettingsFor(size, 1 + seed % 6, 2000);
        PieceScheduler scheduler(size, already, settings);
        struct Connection {
            int piece = -1;
            std::uint64_t reserved = 0;
        };
        std::vector<Connection> connections(settings.connections);
        std::uint64_t now = 0;
        for (int step = 0; step < 200000 && !scheduler.Complete(); ++step) {
            now += random() % 50;
            Connection& connection = connections[random() % connections.size()];
            if (connection.piece < 0) {
                connection.piece = scheduler.Take(now);
                continue;
            }
            const int action = random() % 20;
            if (action == 0) {  // the request failed
                scheduler.Release(connection.piece);
                connection.piece = -1;
                continue;
            }
            if (action == 1) continue;  // this connection is silent for a while
            const std::uint64_t granted = scheduler.Reserve(connection.piece, 1 + random() % 70000);
            if (granted == 0) {
                scheduler.Release(connection.piece);
                connection.piece = -1;
                continue;
            }
            const std::uint64_t position = scheduler.Remaining(connection.piece).begin;
            const std::uint64_t got = random() % 4 == 0 ? random() % (granted + 1) : granted;
            for (std::uint64_t i = position; i < position + got; ++i) ++writes[i];
            scheduler.Commit(connection.piece, got, now);
        }
        ASSERT_TRUE(scheduler.Complete()) << "seed " << seed;
        for (std::uint64_t i = 0; i < size; ++i) ASSERT_EQ(1, writes[i]) << "byte " << i << " seed " << seed;
    }
}

TEST(PieceScheduler, HandsOutPiecesInFileOrderAndNeverWhatIsAlreadyThere) {
    const std::uint64_t size = 64u << 20;
    RangeSet already;
    already.Add(0, 3u << 20);
    already.Add(10u << 20, 12u << 20);
    PieceScheduler scheduler(size, already, PieceScheduler::SettingsFor(size, 4, 10000));
    std::uint64_t previousBegin = 0;
    // Until everything is handed out (later takes split pieces in progress).
    while (!scheduler.Unassigned().Empty()) {
        const int piece = scheduler.Take(0);
        ASSERT_GT(piece, 0);
        const ByteRange range = scheduler.Remaining(piece);
        EXPECT_GE(range.begin, previousBegin);
        previousBegin = range.begin;
        EXPECT_FALSE(range.begin < (3u << 20)) << range.begin;
        EXPECT_FALSE(range.begin < (12u << 20) && range.end > (10u << 20)) << range.begin << "-" << range.end;
    }
}

TEST(PieceScheduler, AFreeConnectionTakesAllOfAStalledPieceAndHalfOfTheLargestMovingOne) {
    const std::uint64_t size = 8u << 20;
    PieceScheduler::Settings settings;
    settings.connections = 1;
    settings.pieceBytes = 4u << 20;
    settings.minSplitBytes = 256u << 10;
    settings.stealAfterMs = 1000;
    PieceScheduler scheduler(size, RangeSet(), settings);
    const int moving = scheduler.Take(0);
    const int stalled = scheduler.Take(0);
    ASSERT_EQ((ByteRange{0, 4u << 20}), scheduler.Remaining(moving));
    ASSERT_EQ((ByteRange{4u << 20, 8u << 20}), scheduler.Remaining(stalled));
    // The stalled connection has a read of 64 KiB in flight; the other one keeps delivering.
    ASSERT_EQ(64u << 10, scheduler.Reserve(stalled, 64u << 10));
    ASSERT_EQ(1u << 20, scheduler.Reserve(moving, 1u << 20));
    scheduler.Commit(moving, 1u << 20, 900);

    // At 1500 ms the stalled piece is taken over from the end of its read in flight.
    const int takeover = scheduler.Take(1500);
    ASSERT_GT(takeover, 0);
    EXPECT_EQ((ByteRange{(4u << 20) + (64u << 10), 8u << 20}), scheduler.Remaining(takeover));
    EXPECT_EQ((ByteRange{4u << 20, (4u << 20) + (64u << 10)}), scheduler.Remaining(stalled));
    // Next, the largest piece still moving (the takeover, 4 MiB - 64 KiB left) is split in half.
    const int half = scheduler.Take(1500);
    ASSERT_GT(half, 0);
    const ByteRange halfRange = scheduler.Remaining(half);
    const ByteRange frontRange = scheduler.Remaining(takeover);
    EXPECT_EQ(frontRange.end, halfRange.begin);
    EXPECT_EQ(8u << 20, halfRange.end);
    EXPECT_NEAR(static_cast<double>(frontRange.Length()), static_cast<double>(halfRange.Length()), 64 * 1024.0);
    // The stalled connection's read still lands; then its piece is finished.
    scheduler.Commit(stalled, 64u << 10, 1600);
    EXPECT_EQ(0u, scheduler.Reserve(stalled, 1));
    EXPECT_TRUE(scheduler.Received().Contains(4u << 20, (4u << 20) + (64u << 10)));
}

// A lone connection's answer may reach up to the next piece of another connection; as each piece
// is finished the bytes right after it become its next piece, until another piece stands there.
TEST(PieceScheduler, AFinishedPieceGrowsIntoTheBytesRightAfterItOnly) {
    const std::uint64_t size = 10u << 20;
    PieceScheduler::Settings settings;
    settings.connections = 2;
    settings.pieceBytes = 2u << 20;
    PieceScheduler scheduler(size, RangeSet(), settings);
    const int first = scheduler.Take(0);
    ASSERT_EQ((ByteRange{0, 2u << 20}), scheduler.Remaining(first));
    EXPECT_EQ(size, scheduler.FollowingEnd(first));
    EXPECT_FALSE(scheduler.Extend(first, 0));  // not finished yet
    ASSERT_EQ(2u << 20, scheduler.Reserve(first, 2u << 20));
    scheduler.Commit(first, 2u << 20, 10);
    ASSERT_TRUE(scheduler.Extend(first, 20));
    EXPECT_EQ((ByteRange{2u << 20, 4u << 20}), scheduler.Remaining(first));
    // Another connection takes the piece after it: the first one's answer must end there.
    const int second = scheduler.Take(30);
    ASSERT_EQ((ByteRange{4u << 20, 6u << 20}), scheduler.Remaining(second));
    EXPECT_EQ(4u << 20, scheduler.FollowingEnd(first));
    ASSERT_EQ(2u << 20, scheduler.Reserve(first, 2u << 20));
    scheduler.Commit(first, 2u << 20, 40);
    EXPECT_FALSE(scheduler.Extend(first, 50));
    EXPECT_EQ(size, scheduler.FollowingEnd(second));
    EXPECT_EQ((RangeSet(std::vector<ByteRange>{{6u << 20, size}}).Ranges()), scheduler.Unassigned().Ranges());
}

// ---- Connection growth -----------------------------------------------------------------------------

// Links as a function of the connections in use (bytes per second); the rule runs on them for 20
// seconds of simulated time, ticking every 250 ms as the run's watch loop does, and must end at the
// count that serves the link best.
TEST(ConnectionGrowth, EndsAtTheCountThatServesTheLink) {
    const struct {
        const char* link;
        int most;
        double (*rate)(int connections);
        int lowest, highest;  // the count it must end with
        bool heldBack = false;  // the receivers wait for the digest all along
    } cases[] = {
        {"every connection capped at 25 MB/s", 8, [](int n) { return 25e6 * n; }, 8, 8},
        {"every connection capped at 100 MB/s", 8, [](int n) { return 100e6 * n; }, 8, 8},
        {"capped, at most 3 connections", 3, [](int n) { return 25e6 * n; }, 3, 3},
        {"one connection takes all; more make it slower", 8, [](int n) { return 400e6 / (1 + 0.5 * (n - 1)); }, 1, 1},
        {"one connection takes all; more change nothing", 8, [](int) { return 400e6; }, 1, 2},
        {"two help, four hardly", 8, [](int n) { return n == 1 ? 100e6 : n == 2 ? 180e6 : 185e6; }, 2, 4},
        {"nothing arrives", 8, [](int) { return 0.0; }, 8, 8},
        {"the task asks for one", 1, [](int n) { return 25e6 * n; }, 1, 1},
        {"every connection capped at 100 MB/s, the digest holds them back", 8, [](int n) { return 100e6 * n; }, 1, 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ConnectionGrowth growth(c.most, 0);
        double bytes = 0;
        for (std::uint64_t now = 250; now <= 20000; now += 250) {
            bytes += c.rate(growth.Wanted()) / 4;
            growth.Update(now, static_cast<std::uint64_t>(bytes), growth.Wanted(), c.heldBack);
            ASSERT_GE(growth.Wanted(), 1);
            ASSERT_LE(growth.Wanted(), c.most);
        }
        EXPECT_GE(growth.Wanted(), c.lowest);
        EXPECT_LE(growth.Wanted(), c.highest);
    }
}

// New connections that take long to start receiving are not judged before they do.
TEST(ConnectionGrowth, WaitsForNewConnectionsToReceiveBeforeJudgingThem) {
    ConnectionGrowth growth(8, 0);
    double bytes = 0;
    std::uint64_t now = 0;
    // One fast connection, measured over its window: two are wanted.
    while (growth.Wanted() == 1 && now < 5000) {
        now += 250;
        bytes += 100e6 / 4;
        growth.Update(now, static_cast<std::uint64_t>(bytes), 1);
    }
    ASSERT_EQ(2, growth.Wanted());
    // The second one needs 2 s to connect (a far server); meanwhile the rate stays that of one.
    const std::uint64_t grown = now;
    while (now < grown + 2000) {
        now += 250;
        bytes += 100e6 / 4;
        EXPECT_EQ(2, growth.Update(now, static_cast<std::uint64_t>(bytes), 1));
    }
    // Then both deliver: the doubling paid, and four are wanted.
    while (growth.Wanted() == 2 && now < grown + 6000) {
        now += 250;
        bytes += 200e6 / 4;
        growth.Update(now, static_cast<std::uint64_t>(bytes), 2);
    }
    EXPECT_EQ(4, growth.Wanted());
}

// ---- Hand-over to the digest -------------------------------------------------------------------------

// Receivers and the hasher as the run drives them, on a small file: receivers write their bytes to the
// "disk", count them and offer their buffer; the hasher takes its work from the feed, hashing a taken
// buffer or reading the disk. Whatever the order, the digest must be that of the served file, and the
// hasher reads back exactly the bytes no buffer brought in order.
class FeedSimulation {
public:
    static constexpr std::size_t kBufferBytes = 1000;
    static constexpr std::uint64_t kSize = 20000;

    explicit FeedSimulation(unsigned seed) { Serve(seed); }

    // The server's file (a new version starts the download over, as the run does).
    void Serve(unsigned seed) {
        served_.resize(kSize);
        std::mt19937 random(seed);
        for (char& byte : served_) byte = static_cast<char>(random());
    }
    // Bytes an earlier run left in the partial file: on disk and counted, never offered.
    void Preload(std::uint64_t end) {
        std::copy_n(served_.begin(), end, disk_.begin());
        received_.Add(0, end);
    }
    void Receive(std::uint64_t offset, std::size_t length) {
        ASSERT_LE(length, buffer_.size());
        ASSERT_LE(offset + length, kSize);
        std::copy_n(served_.begin() + offset, length, buffer_.begin());
        std::copy_n(buffer_.begin(), length, disk_.begin() + offset);
        received_.Add(offset, offset + length);
        feed_.Offer(offset, buffer_, length);
        ASSERT_EQ(kBufferBytes, buffer_.size());  // the receiver reads on into a whole buffer
    }
    bool HashStep() {
        HashFeed::Work work = feed_.Next(hashed_, received_.PrefixEnd(), 700);
        if (work.chunk) {
            if (work.begin != hashed_ || work.chunk->offset > hashed_ || work.chunk->End() <= hashed_ ||
                work.chunk->End() > kSize || work.chunk->bytes.size() < work.chunk->length) {
                ADD_FAILURE() << "a buffer for bytes " << work.chunk->offset << "-" << work.chunk->End()
                              << " given when " << hashed_ << " bytes are hashed";
                return false;
            }
            const std::uint64_t skip = work.begin - work.chunk->offset;
            md5_.Update(work.chunk->bytes.data() + skip, work.chunk->length - skip);
            hashed_ = work.chunk->End();
            feed_.Done(std::move(*work.chunk), hashed_);
            return true;
        }
        if (work.fileBytes == 0) return false;
        md5_.Update(disk_.data() + hashed_, work.fileBytes);
        hashed_ += work.fileBytes;
        readBack_ += work.fileBytes;
        feed_.Hashed(hashed_);
        return true;
    }
    void HashAll() {
        while (HashStep()) {
        }
    }
    // The file changed on the server: everything is dropped and the digest starts over.
    void StartOver(unsigned seed) {
        feed_.Clear();
        md5_ = Md5();
        hashed_ = readBack_ = 0;
        received_.Clear();
        std::fill(disk_.begin(), disk_.end(), '\0');
        Serve(seed);
    }

    std::uint64_t Hashed() const { return hashed_; }
    std::uint64_t ReadBack() const { return readBack_; }
    std::wstring Digest() { return md5_.FinishHex(); }
    std::wstring ServedDigest() const {
        Md5 md5;
        md5.Update(served_.data(), served_.size());
        return md5.FinishHex();
    }

private:
    std::vector<char> served_;
    std::vector<char> disk_ = std::vector<char>(kSize);
    std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
    RangeSet received_;
    HashFeed feed_;
    Md5 md5_;
    std::uint64_t hashed_ = 0;
    std::uint64_t readBack_ = 0;
};

TEST(HashFeed, TheDigestIsTheFilesWhicheverWayTheBytesCome) {
    using Sim = FeedSimulation;
    const struct {
        const char* how;
        void (*run)(Sim&);
        std::uint64_t readBack;  // bytes the hasher must read from the disk
    } cases[] = {
        {"one connection, the hasher keeping up",
         [](Sim& sim) {
             for (std::uint64_t offset = 0; offset < Sim::kSize; offset += 1000) {
                 sim.Receive(offset, 1000);
                 sim.HashStep();
             }
         },
         0},
        {"one connection, the hasher far behind: the places fill, the rest is read back",
         [](Sim& sim) {
             for (std::uint64_t offset = 0; offset < Sim::kSize; offset += 1000) sim.Receive(offset, 1000);
         },
         Sim::kSize - HashFeed::kMostWaiting * 1000},
        {"two connections on two halves: the second half comes before its turn and is read back",
         [](Sim& sim) {
             for (std::uint64_t offset = 0; offset < Sim::kSize / 2; offset += 1000) {
                 sim.Receive(Sim::kSize / 2 + offset, 1000);
                 sim.Receive(offset, 1000);
                 sim.HashStep();
                 sim.HashStep();
             }
         },
         Sim::kSize / 2},
        {"resumed: the earlier run's bytes are read back, then the new ones come in order",
         [](Sim& sim) {
             sim.Preload(4000);
             sim.Receive(4000, 1000);  // before the hasher has caught up: not its turn yet
             sim.HashAll();
             for (std::uint64_t offset = 5000; offset < Sim::kSize; offset += 1000) {
                 sim.Receive(offset, 1000);
                 sim.HashStep();
             }
         },
         5000},
        {"a connection failed inside a piece and another one received the rest",
         [](Sim& sim) {
             sim.Receive(0, 1000);
             sim.Receive(1000, 500);
             sim.HashStep();
             for (std::uint64_t offset = 1500; offset < Sim::kSize; offset += 750) {
                 sim.Receive(offset, static_cast<std::size_t>(std::min<std::uint64_t>(750, Sim::kSize - offset)));
                 sim.HashStep();
             }
         },
         0},
        {"the file changed after two buffers: it starts over and no old buffer is hashed",
         [](Sim& sim) {
             sim.Receive(0, 1000);
             sim.Receive(1000, 1000);
             sim.StartOver(99);
             for (std::uint64_t offset = 0; offset < Sim::kSize; offset += 1000) {
                 sim.Receive(offset, 1000);
                 sim.HashStep();
             }
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        FeedSimulation sim(7);
        c.run(sim);
        sim.HashAll();
        ASSERT_EQ(FeedSimulation::kSize, sim.Hashed());
        EXPECT_EQ(sim.ServedDigest(), sim.Digest());
        EXPECT_EQ(c.readBack, sim.ReadBack());
    }
}

// The feed says when each side must wake the other, once per need.
TEST(HashFeed, TellsWhenTheHasherSleepsAndWhenAReceiverWaits) {
    HashFeed feed;
    std::vector<char> buffer(100);
    EXPECT_FALSE(feed.TakeSleeping());
    EXPECT_FALSE(feed.Next(0, 0, 100).chunk);  // nothing received: the hasher goes to sleep
    EXPECT_TRUE(feed.TakeSleeping());
    EXPECT_FALSE(feed.TakeSleeping());
    for (std::uint64_t i = 0; i < HashFeed::kMostWaiting; ++i) {
        EXPECT_FALSE(feed.Full());
        EXPECT_TRUE(feed.Offer(i * 100, buffer, 100));
    }
    EXPECT_TRUE(feed.Full());
    EXPECT_FALSE(feed.Offer(HashFeed::kMostWaiting * 100, buffer, 100));
    feed.ReceiverWaits();
    HashFeed::Work work = feed.Next(0, HashFeed::kMostWaiting * 100, 100);
    ASSERT_TRUE(work.chunk);
    EXPECT_FALSE(feed.Full());
    EXPECT_TRUE(feed.TakeReceiverWaiting());
    EXPECT_FALSE(feed.TakeReceiverWaiting());
    EXPECT_FALSE(feed.TakeSleeping());  // it had work
}

// ---- State file --------------------------------------------------------------------------------------

ResumeState SampleState() {
    ResumeState state;
    state.size = 5000000000ull;
    state.entityTag = L"\"5f1e-abc\"";
    state.lastModified = L"Mon, 01 Jan 2024 00:00:00 GMT";
    state.received = {{0, 1000000}, {2000000, 2500000}, {4999999000ull, 5000000000ull}};
    return state;
}

TEST(ResumeState, ADamagedOrTornStateIsRefusedWhole) {
    const std::vector<std::uint8_t> bytes = EncodeResumeState(SampleState());
    ResumeState decoded;
    ASSERT_TRUE(DecodeResumeState(bytes.data(), bytes.size(), decoded));
    EXPECT_EQ(SampleState().received, decoded.received);
    EXPECT_EQ(SampleState().entityTag, decoded.entityTag);
    EXPECT_EQ(SampleState().lastModified, decoded.lastModified);
    EXPECT_EQ(SampleState().size, decoded.size);

    // A write cut anywhere, or any bit changed, gives no state at all (never a partial one).
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        ResumeState torn = SampleState();
        torn.received.clear();
        EXPECT_FALSE(DecodeResumeState(bytes.data(), length, torn)) << length;
        EXPECT_TRUE(torn.received.empty());
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<std::uint8_t> damaged = bytes;
            damaged[i] ^= static_cast<std::uint8_t>(1 << bit);
            ASSERT_FALSE(DecodeResumeState(damaged.data(), damaged.size(), decoded)) << i << ":" << bit;
        }
    }
}

TEST(ResumeState, RangesOutsideTheFileOrOutOfOrderAreRefusedEvenWithAValidDigest) {
    const std::vector<std::vector<ByteRange>> bad = {
        {{0, 10}, {5, 20}},          // overlapping
        {{20, 30}, {0, 10}},         // out of order
        {{0, 10}, {10, 20}},         // touching (never written so)
        {{10, 10}},                  // empty
        {{0, 5000000001ull}},        // beyond the end
    };
    for (const auto& ranges : bad) {
        ResumeState state = SampleState();
        state.received = ranges;
        const std::vector<std::uint8_t> bytes = EncodeResumeState(state);
        ResumeState decoded;
        EXPECT_FALSE(DecodeResumeState(bytes.data(), bytes.size(), decoded)) << ranges.front().begin;
    }
}

TEST(ResumeState, SavedAndLoadedThroughATemporaryFile) {
    TempFolder folder;
    const std::wstring path = folder / L"f.tkstate";
    const std::wstring temporary = folder / L"f.tkstate.tmp";
    ResumeState loaded;
    EXPECT_FALSE(LoadResumeState(path, loaded));
    ASSERT_TRUE(SaveResumeState(path, temporary, SampleState()));
    ResumeState other = SampleState();
    other.received = {{0, 2000000}};
    ASSERT_TRUE(SaveResumeState(path, temporary, other));  // replaces the first
    ASSERT_TRUE(LoadResumeState(path, loaded));
    EXPECT_EQ(other.received, loaded.received);
    EXPECT_EQ("<missing>", ReadBytes(temporary));
    folder.Write(L"f.tkstate", "garbage");
    EXPECT_FALSE(LoadResumeState(path, loaded));
}

// ---- Task parameters ----------------------------------------------------------------------------------

std::shared_ptr<Task> MakeTask(const std::wstring& address, const std::wstring& name, const std::wstring& folder) {
    DownloadTaskParams params;
    PresetTaskParams(params);
    if (!SetTaskTexts(params, address, name, folder)) return nullptr;
    return Task::Create(params);
}

TEST(TaskParameters, NamesThatLeaveTheFolderAndOtherAddressesAreRefused) {
    const struct {
        const wchar_t* address;
        const wchar_t* name;
        const wchar_t* folder;
    } refused[] = {
        {L"ftp://host/f", L"f", L"C:\\w"},
        {L"http:///f", L"f", L"C:\\w"},
        {L"http://host/a b", L"f", L"C:\\w"},
        {L"http://host/f", L"..", L"C:\\w"},
        {L"http://host/f", L"..\\f", L"C:\\w"},
        {L"http://host/f", L"a/b", L"C:\\w"},
        {L"http://host/f", L"f:stream", L"C:\\w"},
        {L"http://host/f", L"CON", L"C:\\w"},
        {L"http://host/f", L"nul.txt", L"C:\\w"},
        {L"http://host/f", L"f.", L"C:\\w"},
        {L"http://host/f", L"f", L"relative\\w"},
        {L"http://host/f", L"f", L"C:w"},
        {L"http://host/f", L"f", L""},
    };
    for (const auto& row : refused)
        EXPECT_EQ(nullptr, MakeTask(row.address, row.name, row.folder)) << row.address << " " << row.name << " " << row.folder;
}

TEST(TaskParameters, WithoutANameTheAddressGivesAPlainOne) {
    const struct {
        const wchar_t* address;
        const wchar_t* name;
    } rows[] = {
        {L"http://host/os/win10.iso?token=1#x", L"win10.iso"},
        {L"https://host/%E4%B8%AD%E6%96%87.wim", L"中文.wim"},
        {L"http://host/a/..%5C..%5Cboot.ini", L".._.._boot.ini"},
        {L"http://host/", L"download.bin"},
        {L"http://host/con", L"download.bin"},
        {L"http://host/dots...", L"dots"},
    };
    for (const auto& row : rows) {
        const std::shared_ptr<Task> task = MakeTask(row.address, L"", L"C:\\work\\");
        ASSERT_NE(nullptr, task) << row.address;
        EXPECT_EQ(row.name, task->savedName) << row.address;
        EXPECT_EQ(std::wstring(L"C:\\work\\") + row.name, task->finalPath);
    }
}

}  // namespace
