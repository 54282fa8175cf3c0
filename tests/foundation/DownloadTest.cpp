#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TempFolder.h"
#include "foundation/Download.h"

// Runs against the local test server (tests/server); its address comes in TARVIK_TEST_SERVER.
namespace {

std::string PatternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        const wchar_t* address = _wgetenv(L"TARVIK_TEST_SERVER");
        if (address == nullptr) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        server = address;
    }
    TempFolder folder;
    std::wstring server;
    std::wstring target = folder / L"downloaded.bin";
};

TEST_F(Download, FetchesAFileAndReplacesAnOldOne) {
    folder.Write(L"downloaded.bin", std::string(100000, 'o'));
    EXPECT_EQ(kDownloadDone, DownloadToFile(server + L"/hello.txt", target));
    EXPECT_EQ("catalogue served by the test server\r\n", ReadBytes(target));
    EXPECT_EQ(kDownloadDone, DownloadToFile(server + L"/gen/300000", target));
    EXPECT_EQ(PatternBytes(300000), ReadBytes(target));
}

TEST_F(Download, AnswersOtherThan200AreErrorsAndWriteNothing) {
    for (const wchar_t* path : {L"/missing.txt", L"/hello.txt?status=500", L"/hello.txt?status=204"}) {
        EXPECT_EQ(kDownloadNotFound, DownloadToFile(server + path, target)) << path;
        EXPECT_EQ("<missing>", ReadBytes(target)) << path;
    }
}

TEST_F(Download, FollowsRedirectChains) {
    EXPECT_EQ(kDownloadDone, DownloadToFile(server + L"/gen/5000?chain=4", target));
    EXPECT_EQ(PatternBytes(5000), ReadBytes(target));
    const std::wstring upperCase = L"HTTP://" + server.substr(7) + L"/hello.txt";
    EXPECT_EQ(kDownloadDone, DownloadToFile(server + L"/x?redirect=" + upperCase, folder / L"upper.txt"));
    EXPECT_EQ("catalogue served by the test server\r\n", ReadBytes(folder / L"upper.txt"));
}

TEST_F(Download, BrokenTransfersFailAndLeaveNoFile) {
    EXPECT_EQ(kDownloadFailed, DownloadToFile(server + L"/gen/200000?cut=150000", target));
    EXPECT_EQ("<missing>", ReadBytes(target));
    // Nothing listens on port 1.
    EXPECT_EQ(kDownloadFailed, DownloadToFile(L"http://127.0.0.1:1/hello.txt", target));
    EXPECT_EQ("<missing>", ReadBytes(target));
    EXPECT_EQ(kDownloadFailed, DownloadToFile(L"ftp://127.0.0.1/hello.txt", target));
}

TEST_F(Download, EmptyArgumentsAreRejected) {
    EXPECT_EQ(kDownloadNoAddress, DownloadToFile(L"", target));
    EXPECT_EQ(kDownloadNoTarget, DownloadToFile(server + L"/hello.txt", L""));
}

}  // namespace
