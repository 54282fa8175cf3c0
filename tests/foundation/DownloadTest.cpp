#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "foundation/Download.h"
#include "foundation/HttpClient.h"
#include "tests/harness/TestServers.h"

#include <windows.h>
#include <winhttp.h>

// Runs against the local test server (tests/server); its address comes in TARVIK_TEST_SERVER.
namespace {

std::string PatternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

// Reads a started transfer to its end, `readSize` bytes at a time; `error` is what the last read said.
std::string ReadToEnd(HttpTransfer& transfer, std::size_t readSize, HttpError& error) {
    std::vector<char> buffer(readSize);
    std::string got;
    std::size_t count = 0;
    while ((error = transfer.Read(buffer.data(), readSize, count)) == HttpError::None && count > 0)
        got.append(buffer.data(), count);
    return got;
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

// Fetches `path` from the HTTPS test server with certificate checks switched off: shows that TLS itself
// works here, so a refusal by DownloadToFile is the certificate check's.
DWORD StatusIgnoringCertificates(const std::wstring& server, const std::wstring& path) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(server.c_str(), 0, 0, &parts)) return 0;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    HINTERNET session = WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, nullptr, nullptr,
                                           WINHTTP_FLAG_SECURE);
    DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
    DWORD status = 0;
    DWORD size = sizeof status;
    if (WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) && WinHttpReceiveResponse(request, nullptr)) {
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                            nullptr);
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return status;
}

TEST_F(Download, RefusesAServerWithAnUntrustedCertificate) {
    const wchar_t* tlsServer = _wgetenv(L"TARVIK_TEST_TLS_SERVER");
    if (tlsServer == nullptr) GTEST_SKIP() << "no HTTPS test server";
    ASSERT_EQ(200u, StatusIgnoringCertificates(tlsServer, L"/hello.txt"));
    EXPECT_EQ(kDownloadFailed, DownloadToFile(std::wstring(tlsServer) + L"/hello.txt", target));
    EXPECT_EQ("<missing>", ReadBytes(target));
}

// How many connections carried requests with `key` (the test server counts them).
long long ConnectionsOf(const std::wstring& server, const std::wstring& key) {
    HttpRequest request;
    HttpReply reply;
    if (HttpExchange(server + L"/_stats", request, reply) != kDownloadDone) return -1;
    const std::string name(key.begin(), key.end());
    const std::size_t section = reply.body.find("\"connections\": {");
    const std::size_t at = reply.body.find("\"" + name + "\": ", section);
    if (section == std::string::npos || at == std::string::npos) return 0;
    return std::atoll(reply.body.c_str() + at + name.size() + 4);
}

// Whatever the size of the caller's reads, the body comes whole and in order (libcurl keeps what does
// not fit while the transfer is paused); a body read to its end leaves its connection open for the
// next transfer through the same pool, one closed before its end takes its connection with it.
TEST_F(Download, ReadsOfAnySizeGiveTheBodyAndAWholeBodyKeepsItsConnection) {
    const std::size_t size = 700000;
    const std::string body = PatternBytes(size);
    const std::wstring key = L"reads-" + std::to_wstring(GetTickCount64());
    const std::wstring address = server + L"/gen/" + std::to_wstring(size) + L"?key=" + key;
    HttpHandlePool pool;
    for (const std::size_t readSize : {std::size_t{1}, std::size_t{1000}, std::size_t{16384}, std::size_t{16385},
                                       std::size_t{100000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(readSize);
        HttpTransfer transfer;
        ASSERT_EQ(HttpError::None, transfer.Start(address, HttpSettings{}, {}, {}, {}, &pool));
        HttpError error;
        const std::string got = ReadToEnd(transfer, readSize, error);
        EXPECT_EQ(HttpError::None, error);
        EXPECT_TRUE(got == body) << got.size() << " bytes";
    }
    {
        // More than a transfer holds for a slow reader: it stops taking bytes and goes on at the next reads.
        SCOPED_TRACE("a large body in small reads");
        const std::size_t largeSize = 9u << 20;
        const std::string largeBody = PatternBytes(largeSize);
        HttpTransfer transfer;
        ASSERT_EQ(HttpError::None, transfer.Start(server + L"/gen/" + std::to_wstring(largeSize) + L"?key=" + key,
                                                  HttpSettings{}, {}, {}, {}, &pool));
        HttpError error;
        const std::string got = ReadToEnd(transfer, 100000, error);
        EXPECT_EQ(HttpError::None, error);
        EXPECT_TRUE(got == largeBody) << got.size() << " bytes";
    }
    EXPECT_EQ(1, ConnectionsOf(server, key));
    {
        // A rest far larger than a transfer holds for its reader: the answer is still on the way when
        // the reader lets go, so its connection cannot serve another request.
        const std::wstring large = server + L"/gen/" + std::to_wstring(64u << 20) + L"?key=" + key;
        HttpTransfer cut;
        ASSERT_EQ(HttpError::None, cut.Start(large, HttpSettings{}, {}, {}, {}, &pool));
        std::vector<char> buffer(1000);
        std::size_t count = 0;
        ASSERT_EQ(HttpError::None, cut.Read(buffer.data(), buffer.size(), count));
    }
    HttpTransfer after;
    ASSERT_EQ(HttpError::None, after.Start(address, HttpSettings{}, {}, {}, {}, &pool));
    EXPECT_EQ(2, ConnectionsOf(server, key));
}

// A reader that lets go of an answer libcurl has received whole leaves bytes it never read in the
// transfer's store; the connection is kept, and its next answer must start with its own first byte.
TEST_F(Download, AKeptConnectionCarriesNoUnreadBytesToTheNextAnswer) {
    const std::wstring key = L"unread-" + std::to_wstring(GetTickCount64());
    HttpHandlePool pool;
    for (const std::size_t size : {std::size_t{300000}, std::size_t{500000}}) {
        SCOPED_TRACE(size);
        const std::string body = PatternBytes(size);
        const std::wstring address = server + L"/gen/" + std::to_wstring(size) + L"?key=" + key;
        {
            HttpTransfer first;
            ASSERT_EQ(HttpError::None, first.Start(address, HttpSettings{}, {}, {}, {}, &pool));
            std::vector<char> buffer(1000);
            std::size_t count = 0;
            ASSERT_EQ(HttpError::None, first.Read(buffer.data(), buffer.size(), count));
            ASSERT_GT(count, 0u);
        }
        HttpTransfer second;
        ASSERT_EQ(HttpError::None, second.Start(address, HttpSettings{}, {}, {}, {}, &pool));
        HttpError error;
        const std::string got = ReadToEnd(second, 4096, error);
        EXPECT_EQ(HttpError::None, error);
        EXPECT_TRUE(got == body) << got.size() << " bytes";
    }
    // The answers came whole, so every request went over the one connection.
    EXPECT_EQ(1, ConnectionsOf(server, key));
}

// Sizes are 64-bit: an announced length above 4 GiB is not read as its low 32 bits (here 5, which is
// what the body holds).
TEST_F(Download, AnnouncedLengthsAreReadWhole) {
    const struct {
        const wchar_t* delta;  // announced length = 5 + delta
        int expected;
    } cases[] = {
        {L"4294967296", kDownloadFailed},  // 4 GiB + 5
        {L"8589934592", kDownloadFailed},  // 8 GiB + 5
        {L"0", kDownloadDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.delta)));
        EXPECT_EQ(c.expected, DownloadToFile(server + L"/gen/5?lengthdelta=" + c.delta, target));
        EXPECT_EQ(c.expected == kDownloadDone ? std::string("\x00\x07\x0e\x15\x1c", 5) : "<missing>", ReadBytes(target));
        DeleteFileW(target.c_str());
    }
}

// HTTPS for real, from a server whose certificate chains to the test root the prefix trusts.
TEST_F(Download, FetchesOverHttpsFromATrustedServer) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    const std::wstring https = test_servers::Trusted();
    EXPECT_EQ(kDownloadDone, DownloadToFile(https + L"/gen/300000", target));
    EXPECT_EQ(PatternBytes(300000), ReadBytes(target));
    HttpRequest request;
    request.method = L"GET";
    HttpReply reply;
    EXPECT_EQ(kDownloadDone, HttpExchange(https + L"/hello.txt?chain=2", request, reply));
    EXPECT_EQ(200u, reply.status);
    EXPECT_EQ("catalogue served by the test server\r\n", reply.body);
    EXPECT_EQ(https + L"/hello.txt?chain=0", reply.finalUrl);
}

// Our own check after the handshake refuses each kind of bad certificate, before any request is sent.
TEST_F(Download, RefusesCertificatesThatDoNotHold) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    for (const auto& refused : test_servers::RefusedServers()) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(refused.why)));
        EXPECT_EQ(kDownloadFailed, DownloadToFile(refused.address + L"/hello.txt", target));
        EXPECT_EQ("<missing>", ReadBytes(target));
        HttpRequest request;
        HttpReply reply;
        EXPECT_EQ(kDownloadFailed, HttpExchange(refused.address + L"/hello.txt", request, reply));
        EXPECT_TRUE(reply.body.empty());
        HttpTransfer transfer;
        EXPECT_EQ(HttpError::Certificate, transfer.Start(refused.address + L"/hello.txt", HttpSettings{}));
    }
}

TEST_F(Download, NeverFollowsARedirectFromHttpsDownToHttp) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    const std::wstring down = test_servers::Trusted() + L"/x?redirect=" + server + L"/hello.txt";
    EXPECT_EQ(kDownloadFailed, DownloadToFile(down, target));
    EXPECT_EQ("<missing>", ReadBytes(target));
    HttpTransfer transfer;
    EXPECT_EQ(HttpError::Redirect, transfer.Start(down, HttpSettings{}));
    // Upwards is fine.
    EXPECT_EQ(kDownloadDone, DownloadToFile(server + L"/x?redirect=" + test_servers::Trusted() + L"/hello.txt", target));
}

// The user's proxy setting is used: a host only the proxy knows is reached through it, and the
// bypass list keeps loopback addresses direct.
TEST_F(Download, UsesTheProxyOfTheSystemSettings) {
    const std::wstring proxy = test_servers::Proxy();
    ASSERT_FALSE(proxy.empty()) << "the test proxy did not start";
    const std::wstring onlyThroughProxy = L"http://tarvik-proxy-test.invalid/hello.txt";
    EXPECT_EQ(kDownloadFailed, DownloadToFile(onlyThroughProxy, target));
    {
        test_servers::ScopedSystemProxy settings(proxy);
        EXPECT_EQ(proxy, SystemProxyFor(onlyThroughProxy));
        EXPECT_EQ(L"", SystemProxyFor(server + L"/hello.txt"));
        EXPECT_EQ(kDownloadDone, DownloadToFile(onlyThroughProxy, target));
        EXPECT_EQ("catalogue served by the test server\r\n", ReadBytes(target));
        EXPECT_EQ(kDownloadDone, DownloadToFile(server + L"/gen/1000", target));
    }
    EXPECT_EQ(L"", SystemProxyFor(onlyThroughProxy));
}

TEST(ManualProxy, SchemeEntriesAndBypassListsAreHonoured) {
    const struct {
        const wchar_t* url;
        const wchar_t* proxy;
        const wchar_t* bypass;
        const wchar_t* expected;
    } cases[] = {
        {L"http://example.com/f", L"p:8080", L"", L"p:8080"},
        {L"https://example.com/f", L"http=a:1;https=b:2", L"", L"b:2"},
        {L"http://example.com/f", L"http=a:1;https=b:2", L"", L"a:1"},
        {L"http://example.com/f", L"https=b:2", L"", L""},
        {L"http://example.com/f", L"p:1", L"*.example.com;example.com", L""},
        {L"http://cdn.example.com/f", L"p:1", L"*.example.com", L""},
        {L"http://example.org/f", L"p:1", L"*.example.com", L"p:1"},
        {L"http://intranet/f", L"p:1", L"<local>", L""},
        {L"http://intranet.corp/f", L"p:1", L"<local>", L"p:1"},
        {L"http://127.0.0.1:8080/f", L"p:1", L"127.0.0.1:8080", L""},
        {L"http://127.0.0.1:9090/f", L"p:1", L"127.0.0.1:8080", L"p:1"},
        {L"http://EXAMPLE.com/f", L"p:1", L"example.COM", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ManualProxyFor(c.url, c.proxy, c.bypass)) << testing::PrintToString(std::wstring(c.url)) << " "
                                                                          << testing::PrintToString(std::wstring(c.bypass));
    }
}

TEST_F(Download, EmptyArgumentsAreRejected) {
    EXPECT_EQ(kDownloadNoAddress, DownloadToFile(L"", target));
    EXPECT_EQ(kDownloadNoTarget, DownloadToFile(server + L"/hello.txt", L""));
}

}  // namespace
