#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "foundation/Log.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "texts/foundation_texts.h"

namespace {

// Seconds that local time is ahead of UTC.
std::int64_t LocalOffsetSeconds() {
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    return -static_cast<std::int64_t>(zone.Bias) * 60;
}

// Wed Jan 2 1980, 02:03:00 local time: the clock of the logs below starts there.
std::int64_t ClockStart() { return 315626580 - LocalOffsetSeconds(); }

// A log whose clock the test sets.
class ClockedLog : public MyLog {
public:
    std::int64_t now = ClockStart();

protected:
    std::int64_t Now() const override { return now; }
};

// The stamp line of a second within the first minute of the clock, written out here.
std::string Stamp(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "Wed Jan  2 02:03:%02d 1980", second);
    return text + WideToAnsi(RevealLiteralW(lit::LogStampSeparator));
}

class LogFile : public ::testing::Test {
protected:
    TempFolder folder;
    std::wstring path = folder / L"test.log";
};

TEST(LogStamp, IsTheStandardTwentyFourCharacterText) {
    const std::wstring text = StampText(1700000000);  // Tue Nov 14 2023, 22:13:20 UTC
    ASSERT_EQ(24u, text.size());
    // Local time, so only the shape is fixed: "Www Mmm dd hh:mm:ss yyyy".
    EXPECT_EQ(L' ', text[3]) << text;
    EXPECT_EQ(L' ', text[7]) << text;
    EXPECT_EQ(L':', text[13]) << text;
    EXPECT_EQ(L':', text[16]) << text;
    EXPECT_EQ(L" 2023", text.substr(19)) << text;
    EXPECT_EQ(L"Wed Jan  2 02:03:55 1980", StampText(315626635 - LocalOffsetSeconds()));
}

TEST_F(LogFile, StampsOnlyWhenTheSecondChanges) {
    ClockedLog log;
    log.SetFilePath(path);
    log.Open();
    log.Write(1, L"first");
    log.Write(1, L"second");
    log.now += 1;
    log.Write(1, L"third");
    log.Close();
    EXPECT_EQ(Stamp(0) + "first\r\nsecond\r\n" + Stamp(1) + "third\r\n", ReadBytes(path));
}

TEST_F(LogFile, EveryMessageEndsInCarriageReturnLineFeed) {
    ClockedLog log;
    log.SetFilePath(path);
    log.Open();
    log.Write(1, L"crlf\r\n");
    log.Write(1, L"lf\n");
    log.Write(1, L"none");
    log.Write(1, L"two\nlines");
    log.Write(1, L"");
    log.Close();
    EXPECT_EQ(Stamp(0) + "crlf\r\nlf\r\nnone\r\ntwo\nlines\r\n", ReadBytes(path));
}

TEST_F(LogFile, FormatsWideArgumentsAndWritesTheAnsiCodePage) {
    ClockedLog log;
    log.SetFilePath(path);
    log.Open();
    log.Write(1, L"%s=%d %ls", L"下载", 42, L"完成");
    log.Close();
    // 下载=42 完成 in code page 936
    EXPECT_EQ(Stamp(0) + "\xCF\xC2\xD4\xD8=42 \xCD\xEA\xB3\xC9\r\n", ReadBytes(path));
}

TEST_F(LogFile, LongMessagesAreCutAndKeepTheirLength) {
    ClockedLog log;
    log.SetFilePath(path);
    log.Open();
    log.Write(1, L"%ls", std::wstring(5000, L'x').c_str());
    log.Write(1, L"%ls", std::wstring(2045, L'y').c_str());
    log.Write(1, L"%ls\n", std::wstring(2044, L'z').c_str());
    log.Close();
    // 2046 characters fill the buffer: no room for a line end.
    EXPECT_EQ(Stamp(0) + std::string(2046, 'x') + std::string(2045, 'y') + "\r\n" + std::string(2044, 'z') +
                  "\r\n",
              ReadBytes(path));
}

// The line end is made inside a fixed buffer; the elements behind it must never be written.
TEST(LogLineEnd, StaysInsideItsBuffer) {
    constexpr std::size_t kCapacity = 2047;
    constexpr std::size_t kGuard = 4;
    struct Case {
        std::size_t length;
        wchar_t last;  // the text's last character
        std::size_t expectedLength;
        const wchar_t* expectedEnd;
    };
    const Case cases[] = {
        {2044, L'y', 2046, L"y\r\n"},    // the longest text that still gets CR LF
        {2045, L'y', 2045, L"yy"},       // CR LF and the terminator would need one element more
        {2046, L'y', 2046, L"yy"},
        {2044, L'\n', 2045, L"y\r\n"},  // a bare LF becomes CR LF
        {2045, L'\n', 2045, L"y\n"},
        {1, L'\n', 2, L"\r\n"},
        {0, L'y', 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " ending in " << static_cast<int>(c.last));
        std::vector<wchar_t> buffer(kCapacity + kGuard, L'#');
        std::fill(buffer.begin(), buffer.begin() + c.length, L'y');
        if (c.length > 0) buffer[c.length - 1] = c.last;
        buffer[c.length] = L'\0';
        const std::size_t length = EndWithCrLf(buffer.data(), c.length, kCapacity);
        EXPECT_EQ(c.expectedLength, length);
        const std::wstring text(buffer.data());
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(c.expectedEnd, text.substr(text.size() - std::wcslen(c.expectedEnd)));
        EXPECT_EQ(std::wstring(kGuard, L'#'), std::wstring(buffer.end() - kGuard, buffer.end()));
    }
}

TEST_F(LogFile, MessagesAboveTheThresholdAreDropped) {
    ClockedLog log;
    log.SetFilePath(path);
    log.Open();
    log.Write(2, L"verbose");
    log.Write(1, L"normal");
    log.SetThreshold(2);
    log.Write(2, L"now verbose");
    log.Close();
    EXPECT_EQ(Stamp(0) + "normal\r\nnow verbose\r\n", ReadBytes(path));
}

TEST_F(LogFile, OpeningWithoutAppendKeepsExactlyOneBackup) {
    folder.Write(L"test.log.bak", "oldest");
    folder.Write(L"test.log", "previous");
    ClockedLog log;
    log.SetFilePath(path);
    log.Open();
    log.Write(1, L"new");
    EXPECT_EQ("previous", ReadBytes(path + L".bak"));
    // Opening again while open: the current log becomes the backup.
    log.now += 5;
    log.Open();
    log.Write(1, L"newer");
    log.Close();
    EXPECT_EQ(Stamp(0) + "new\r\n", ReadBytes(path + L".bak"));
    EXPECT_EQ(Stamp(5) + "newer\r\n", ReadBytes(path));
}

TEST_F(LogFile, ProgramLogAppendsAndStampsAgainAfterReopening) {
    folder.Write(L"test.log", "earlier run\r\n");
    ClockedLog log;
    log.Write(1, L"before the file");  // debugger only; takes the stamp of this second
    log.OpenProgramLog(path);
    EXPECT_TRUE(log.IsOpen());
    log.Write(1, L"in the file");
    log.Close();
    EXPECT_EQ("earlier run\r\n" + Stamp(0) + "in the file\r\n", ReadBytes(path));
    EXPECT_EQ("<missing>", ReadBytes(path + L".bak"));
}

TEST_F(LogFile, AFullFileMovesAsideAndOnlyTheNewestFilesAreKept) {
    ClockedLog log;
    log.SetRotation(200, 2);
    ASSERT_TRUE(log.OpenProgramLog(path));
    const int lines = 100;  // 9 bytes each: several times what three files hold
    for (int i = 0; i < lines; ++i) {
        wchar_t line[16];
        _snwprintf(line, 15, L"line %03d", i);
        line[15] = L'\0';
        log.Write(1, L"%ls", line);
    }
    log.Close();

    const std::string newest = ReadBytes(path), older = ReadBytes(path + L".1"), oldest = ReadBytes(path + L".2");
    EXPECT_EQ("<missing>", ReadBytes(path + L".3"));
    const std::string stamp = Stamp(0);
    std::string kept;
    for (const std::string* file : {&oldest, &older, &newest}) {
        ASSERT_NE("<missing>", *file);
        // Each file begins with the stamp and ends up at most one line past the limit.
        EXPECT_EQ(0u, file->find(stamp)) << *file;
        EXPECT_LT(file->size(), 200u + 11u) << *file;
        kept += file->substr(stamp.size());
    }
    // What is kept is the end of what was written, without a gap.
    std::string expected;
    for (int i = lines - 1; i >= 0 && expected.size() < kept.size(); --i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %03d\r\n", i);
        expected.insert(0, line);
    }
    EXPECT_EQ(expected, kept);
}

TEST_F(LogFile, AProgramLogFullFromAnEarlierRunStartsAFreshFile) {
    folder.Write(L"test.log", std::string(300, 'x'));
    ClockedLog log;
    log.SetRotation(200, 3);
    ASSERT_TRUE(log.OpenProgramLog(path));
    log.Write(1, L"this run");
    log.Close();
    EXPECT_EQ(std::string(300, 'x'), ReadBytes(path + L".1"));
    EXPECT_EQ(Stamp(0) + "this run\r\n", ReadBytes(path));
}

TEST_F(LogFile, WithoutAPathOrAFileTheLogStaysClosed) {
    ClockedLog log;
    log.Open();
    EXPECT_FALSE(log.IsOpen());
    log.SetFilePath(folder / L"no\\such\\folder\\x.log");
    log.Open();
    EXPECT_FALSE(log.IsOpen());
    log.Write(1, L"lost");  // must not fail
}

TEST_F(LogFile, ConcurrentWritersKeepLinesWhole) {
    MyLog log;
    log.SetFilePath(path);
    log.SetToDebugger(false);
    log.Open();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.Write(1, L"writer %d line %03d ..........", t, i);
        });
    }
    for (auto& writer : writers) writer.join();
    log.Close();
    const std::string text = ReadBytes(path);
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        const std::string line = text.substr(start, end - start);
        if (line.find("writer") == 0) {
            ++lines;
            EXPECT_EQ(28u, line.size()) << line;
        } else {
            EXPECT_EQ(29u, line.size()) << line;  // a stamp line
        }
        start = end + 2;
    }
    EXPECT_EQ(800, lines);
}

}  // namespace
