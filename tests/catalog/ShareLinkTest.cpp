// Against the local test server, which serves the demo catalogue folder and plays the share service:
// pages, redirecting links, share links, and fetching the catalogue from its addresses.
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <set>

#include "CatalogueFixture.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueSignature.h"
#include "catalog/ShareLinkResolver.h"
#include "foundation/Download.h"
#include "tests/harness/TestServers.h"

namespace {

// Tests page fetching, redirect and share-link resolution, and catalogue download against a local
// test server named by TARVIK_TEST_SERVER; AgainstServer skips every test when that variable is
// unset. The server answers query switches such as chain, redirect and status, and it counts
// share-service download requests, which SharePosts reads back. FetchingTheCatalogue adds a
// configured app with an empty tools folder and fixed machine settings. Its Fetch sets the two
// catalogue addresses before calling FetchCatalogue, so each test checks which address was used,
// what the tables hold, and that nothing lands in the tools folder.
std::wstring Lower(std::wstring text) {
    // Each character is lowered separately, so two addresses can be compared without regard to
    // case.
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

class AgainstServer : public CatalogueTest {
  protected:
    void SetUp() override {
        const wchar_t* address = _wgetenv(L"TARVIK_TEST_SERVER");
        if (address == nullptr) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        server = address;
        hostPort = server.substr(server.find(L"//") + 2);
    }
    // How many download requests the share service had for `surl`.
    int SharePosts(const std::wstring& surl) {
        HttpRequest request;
        request.method = L"GET";
        HttpReply reply;
        // A failed query gives -1; the body is read as a decimal count, and atoi gives 0 for a
        // body that is not a number.
        if (HttpExchange(server + L"/pan/posts?surl=" + surl, request, reply) != kDownloadDone) return -1;
        return std::atoi(reply.body.c_str());
    }
    std::wstring server;
    std::wstring hostPort;
};

TEST_F(AgainstServer, PagesAreFetchedWithTheirFinalAddress) {
    std::string body;
    std::wstring finalUrl;
    // chain=2 redirects twice, counting down to chain=0, which is the final address the fetch must
    // report.
    ASSERT_TRUE(FetchPage(server + L"/catalog.ini?chain=2", body, finalUrl));
    const std::wstring demo = DemoCataloguePath();
    if (!demo.empty()) {
        EXPECT_EQ(ReadBytes(demo), body);
    }
    EXPECT_EQ(server + L"/catalog.ini?chain=0", finalUrl);

    // A fetch fails on an error status, on a redirect to a missing file, on an oversized body, and
    // at an address where nothing listens.
    EXPECT_FALSE(FetchPage(server + L"/catalog.ini?status=404", body, finalUrl));
    EXPECT_FALSE(FetchPage(server + L"/catalog.ini?redirect=/missing.ini", body, finalUrl));
    EXPECT_FALSE(FetchPage(server + L"/gen/3000000", body, finalUrl));  // larger than any page we read
    EXPECT_FALSE(FetchPage(L"http://127.0.0.1:1/page", body, finalUrl));
}

TEST_F(AgainstServer, RedirectingLinksGiveTheirFinalAddress) {
    std::wstring address;
    ASSERT_TRUE(ResolveRedirectLink(server + L"/files/tvk7pe.wim?chain=2", address));
    EXPECT_EQ(server + L"/files/tvk7pe.wim?chain=0", address);

    // Two redirects, the last to an address whose scheme is written in capitals.
    const std::wstring upper = L"HTTP://" + hostPort + L"/files/tvk8pe.wim";
    ASSERT_TRUE(
        ResolveRedirectLink(server + L"/go?redirect=" + server + L"/go%3Fredirect%3D" + upper, address));
    // Only case may differ, because the scheme can come back lowered.
    EXPECT_EQ(Lower(upper), Lower(address));

    // A link that ends at an error, or nowhere, does not resolve.
    EXPECT_FALSE(ResolveRedirectLink(server + L"/go?redirect=/missing.wim", address));
    EXPECT_FALSE(ResolveRedirectLink(L"http://127.0.0.1:1/x", address));
}

TEST_F(AgainstServer, HttpsLinksStayHttpsAndCertificatesAreChecked) {
    const wchar_t* tls = _wgetenv(L"TARVIK_TEST_TLS_SERVER");
    if (tls == nullptr) GTEST_SKIP() << "no HTTPS test server";
    // The test server's certificate is trusted by nobody: the link does not resolve, and the address
    // handed on is the catalogue's own, https as written.
    const std::wstring link = std::wstring(tls) + L"/files/tvk7pe.wim";
    std::wstring address;
    // When resolution fails, ResolveLink falls back to the link as written, for both the redirect
    // kind and the share-page kind.
    EXPECT_FALSE(ResolveRedirectLink(link, address));
    EXPECT_EQ(link, ResolveLink(CFileLinkInfo{kLinkRedirect, link}));
    EXPECT_EQ(link, ResolveLink(CFileLinkInfo{kLinkSharePage, link}));
}

// Pages, redirecting links and share links over HTTPS for real; each bad certificate refused.
TEST_F(AgainstServer, HttpsPagesAndLinksResolveAndBadCertificatesAreRefused) {
    // The trusted server must resolve everything; each refused server must fail all three calls
    // and leave the out value as it was, which the "unchanged" marker detects.
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    const std::wstring https = test_servers::Trusted();
    std::string body;
    std::wstring finalUrl;
    ASSERT_TRUE(FetchPage(https + L"/catalog.ini?chain=1", body, finalUrl));
    EXPECT_EQ(https + L"/catalog.ini?chain=0", finalUrl);
    std::wstring address;
    ASSERT_TRUE(ResolveRedirectLink(https + L"/files/tvk7pe.wim?chain=2", address));
    EXPECT_EQ(https + L"/files/tvk7pe.wim?chain=0", address);
    ASSERT_TRUE(ResolveShareLink(https + L"/pan/lk/win11x64.wim", address));
    EXPECT_EQ(https + L"/files/win11x64.wim", address);

    for (const auto& refused : test_servers::RefusedServers()) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(refused.why)));
        EXPECT_FALSE(FetchPage(refused.address + L"/catalog.ini", body, finalUrl));
        address = L"unchanged";
        EXPECT_FALSE(ResolveRedirectLink(refused.address + L"/files/tvk7pe.wim", address));
        EXPECT_FALSE(ResolveShareLink(refused.address + L"/pan/lk/refused.wim", address));
        EXPECT_EQ(L"unchanged", address);
    }
}

TEST_F(AgainstServer, ShareLinksGiveTheServicesDirectAddress) {
    std::wstring address;
    ASSERT_TRUE(ResolveShareLink(server + L"/pan/lk/win11x64.wim", address));
    EXPECT_EQ(server + L"/files/win11x64.wim", address);
    // Reached through a redirect: the request goes to the page's final address.
    ASSERT_TRUE(ResolveShareLink(server + L"/s?redirect=/pan/lk/win10x64.gho%3Fq%3D1", address));
    EXPECT_EQ(server + L"/files/win10x64.gho", address);

    // ResolveLink chooses by kind: share pages give the service's direct address, redirects give
    // the final address, and plain links come back unchanged.
    EXPECT_EQ(server + L"/files/win11x64.wim",
              ResolveLink(CFileLinkInfo{kLinkSharePage, server + L"/pan/lk/win11x64.wim"}));
    EXPECT_EQ(server + L"/files/tvk7pe.wim?chain=0",
              ResolveLink(CFileLinkInfo{kLinkRedirect, server + L"/files/tvk7pe.wim?chain=1"}));
    EXPECT_EQ(server + L"/files/tvk7pe.wim?chain=1",
              ResolveLink(CFileLinkInfo{kLinkPlain, server + L"/files/tvk7pe.wim?chain=1"}));
}

TEST_F(AgainstServer, ShareLinksThatDoNotResolve) {
    // posts is 0 when the page fails before any request (no nid, no token, wrong final path, 404)
    // and 1 when the request was made but its reply was empty, lacked data, held bad JSON or had
    // an error status.
    const struct {
        const wchar_t* path;
        const wchar_t* surl;
        int posts;  // download requests the service saw
    } cases[] = {
        {L"/pan/lk/no-nid.bin?nonid=1", L"no-nid.bin", 0},
        {L"/pan/lk/no-token.bin?notoken=1", L"no-token.bin", 0},
        {L"/pan/view/elsewhere.bin", L"elsewhere.bin", 0},  // the final address lacks lk/<surl>
        {L"/pan/lk/gone.bin?status=404", L"gone.bin", 0},
        {L"/pan/lk/empty.bin?emptyurl=1", L"empty.bin", 1},
        {L"/pan/lk/nodata.bin?nodata=1", L"nodata.bin", 1},
        {L"/pan/lk/badjson.bin?badjson=1", L"badjson.bin", 1},
        {L"/pan/lk/failing.bin?poststatus=500", L"failing.bin", 1},
    };
    // Every failure leaves the out address as it was and makes ResolveLink return the link as
    // written.
    for (const auto& test : cases) {
        std::wstring address = L"unchanged";
        EXPECT_FALSE(ResolveShareLink(server + test.path, address)) << test.path;
        EXPECT_EQ(L"unchanged", address) << test.path;
        EXPECT_EQ(test.posts, SharePosts(test.surl)) << test.path;
        EXPECT_EQ(server + test.path, ResolveLink(CFileLinkInfo{kLinkSharePage, server + test.path}));
    }
    // A large page without the fields is searched and given up.
    std::wstring address;
    EXPECT_FALSE(ResolveShareLink(server + L"/gen/2000000", address));
}

class FetchingTheCatalogue : public AgainstServer {
  protected:
    void SetUp() override {
        AgainstServer::SetUp();
        // A skip in the base SetUp still returns normally, so the skip is checked here before the
        // app is configured.
        if (IsSkipped()) return;
        UseBuiltInConfiguration(app);
        // The tools folder is created empty so each test can confirm that fetching writes nothing
        // into it.
        app.toolsDir = folder / L"tools";
        std::filesystem::create_directories(app.toolsDir);
        SetMachine(8192 * kMiB, 1, kBusNvme);
    }
    int Fetch(const std::wstring& first, const std::wstring& second) {
        app.catalogueUrls = {first, second};
        // FetchCatalogue gives 1 when either address yields a catalogue and 0 when neither does.
        return FetchCatalogue();
    }
    bool ToolsFolderEmpty() const { return std::filesystem::is_empty(app.toolsDir); }
};

TEST_F(FetchingTheCatalogue, TheSecondAddressIsUsedWhenTheFirstHasNoCatalogue) {
    const std::wstring demo = DemoCataloguePath();
    if (demo.empty()) GTEST_SKIP() << "TARVIK_SOURCE_DIR is not set";
    // Loading the demo file directly gives the table description that every fetch below must
    // reproduce.
    ASSERT_EQ(1, LoadCatalogueFile(demo));
    const std::wstring expected = DescribeTables(app);

    const std::wstring firsts[] = {
        server + L"/files/tvk7pe.wim",  // no marker
        server + L"/pan/lk/page.bin",   // a web page
        server + L"/catalog.ini?status=500",
        L"http://127.0.0.1:1/catalog.dat",  // nobody there
        L"",
    };
    // The tables are cleared before each fetch, so a match proves the second address loaded them;
    // an empty first address is passed over too.
    for (const std::wstring& first : firsts) {
        ClearCatalogueTables(app);
        EXPECT_EQ(1, Fetch(first, server + L"/catalog.dat")) << first;
        EXPECT_EQ(1, app.catalogueLoaded);
        EXPECT_EQ(expected, DescribeTables(app)) << first;
        EXPECT_TRUE(app.catalogueProblem.empty());
        EXPECT_TRUE(ToolsFolderEmpty());
    }
    // A first address reached through two redirects is enough on its own, with an empty second
    // address.
    EXPECT_EQ(1, Fetch(server + L"/catalog.ini?chain=2", L""));
    EXPECT_EQ(expected, DescribeTables(app));
}

// The catalogue's built-in addresses are https: fetched for real, refused with a bad certificate.
TEST_F(FetchingTheCatalogue, OverHttpsAndNeverFromAServerWithABadCertificate) {
    ASSERT_TRUE(test_servers::AllHttpsServersRunning()) << "the HTTPS test servers did not start (openssl?)";
    const std::wstring https = test_servers::Trusted();
    ASSERT_EQ(1, Fetch(https + L"/catalog.dat", L""));
    const std::wstring expected = DescribeTables(app);
    EXPECT_FALSE(app.osEntries.empty());
    for (const auto& refused : test_servers::RefusedServers()) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(refused.why)));
        // A refused server fails the fetch, clears catalogueLoaded and leaves the tables empty;
        // with the trusted server as the second address, the fetch succeeds and matches.
        EXPECT_EQ(0, Fetch(refused.address + L"/catalog.dat", L""));
        EXPECT_EQ(0, app.catalogueLoaded);
        EXPECT_TRUE(app.osEntries.empty());
        EXPECT_EQ(1, Fetch(refused.address + L"/catalog.dat", https + L"/catalog.dat"));
        EXPECT_EQ(expected, DescribeTables(app));
        EXPECT_TRUE(ToolsFolderEmpty());
    }
}

// The build signs both forms of the demo catalogue with its demo key: with that key configured (as the
// sandbox program has it) both are used.
TEST_F(FetchingTheCatalogue, BothFormsOfTheDemoCatalogueAreSignedWithTheDemoKey) {
    const wchar_t* keyPath = _wgetenv(L"TARVIK_DEMO_PUBLIC_KEY");
    if (keyPath == nullptr) GTEST_SKIP() << "TARVIK_DEMO_PUBLIC_KEY is not set";
    std::string key;
    ASSERT_TRUE(ReadSmallFile(keyPath, 16 * 1024, key));
    // Each byte of the key file becomes one wide character of the configured key.
    app.catalogueKeys = {std::wstring(key.begin(), key.end())};
    for (const wchar_t* name : {L"/catalog.dat", L"/catalog.ini"}) {
        EXPECT_EQ(1, Fetch(server + name, L"")) << name;
        EXPECT_FALSE(app.osEntries.empty());
    }
}

TEST_F(FetchingTheCatalogue, NoCatalogueAtAnyAddressLeavesEmptyTablesAndAReason) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {server + L"/catalog.dat?status=404", L"http://127.0.0.1:1/catalog.dat"},
        {server + L"/files/tvk7pe.wim", server + L"/pan/lk/x.bin"},
        {server + L"/gen/5000000", L""},  // larger than a catalogue may be
        {L"", L""},
    };
    for (const auto& [first, second] : cases) {
        // Each case starts from a loaded catalogue, so the failed fetch is seen to clear every
        // table (link counts included) and to record a reason.
        ASSERT_EQ(1, Fetch(server + L"/catalog.dat", L""));
        ASSERT_FALSE(app.osEntries.empty());
        EXPECT_EQ(0, Fetch(first, second)) << first;
        EXPECT_EQ(0, app.catalogueLoaded);
        EXPECT_FALSE(app.catalogueProblem.empty());
        EXPECT_TRUE(app.categories.empty());
        EXPECT_TRUE(app.osEntries.empty());
        EXPECT_TRUE(app.linkTable.empty());
        for (const COnlinefileinfo& pe : app.peEntries) EXPECT_EQ(0, pe.linkCount);
        EXPECT_TRUE(ToolsFolderEmpty());
    }
}

TEST_F(FetchingTheCatalogue, EveryLinkOfTheDemoCatalogueResolvesToItsFile) {
    const std::wstring demo = DemoCataloguePath();
    if (demo.empty()) GTEST_SKIP() << "TARVIK_SOURCE_DIR is not set";
    // The demo catalogue names the demo server's address; here the test server stands in for it.
    std::string text = ReadBytes(demo);
    const std::string demoServer = "http://127.0.0.1:18480";
    // Every occurrence of the address named in the file is replaced with this server's address, so
    // each link points at the test server.
    for (std::size_t at = text.find(demoServer); at != std::string::npos; at = text.find(demoServer, at)) {
        text.replace(at, demoServer.size(), WideToUtf8(server));
    }
    ASSERT_EQ(1, LoadCatalogueFile(folder.Write(L"local-demo.ini", text)));
    ASSERT_FALSE(app.linkTable.empty());
    std::set<int> kinds;
    for (const CFileLinkInfo& link : app.linkTable) {
        kinds.insert(link.linkKind);
        const std::wstring address = ResolveLink(link);
        // Each resolved address must start with the server's files path, and every link that is
        // not plain must change when resolved.
        EXPECT_EQ(0u, address.find(server + L"/files/")) << link.url;
        if (link.linkKind != kLinkPlain) {
            EXPECT_NE(link.url, address);
        }
        // A HEAD request confirms the file is there and larger than 5 MiB without downloading it.
        HttpRequest head;
        head.method = L"HEAD";
        HttpReply reply;
        ASSERT_EQ(kDownloadDone, HttpExchange(address, head, reply)) << address;
        EXPECT_EQ(200u, reply.status) << address;
        EXPECT_GT(reply.contentLength, 5ull * 1024 * 1024) << address;
    }
    EXPECT_EQ(3u, kinds.size());  // a link of each kind
}

}  // namespace
