// The catalogue's signature, against the test server serving catalogues and signatures made by
// openssl (make_signature_fixtures.sh): with the publisher's keys configured only a catalogue whose
// signature verifies under one of them is used; any other is refused with its address and the next
// address is tried.
#include <cstdlib>
#include <filesystem>

#include "CatalogueFixture.h"
#include "catalog/CatalogueSignature.h"
#include "foundation/Download.h"

namespace {

const std::wstring kRefusal = L"目录签名无效，已拒绝使用：";

class CatalogueSignatures : public CatalogueTest {
  protected:
    void SetUp() override {
        const wchar_t* address = _wgetenv(L"TARVIK_TEST_SERVER");
        if (address == nullptr) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        server = address;
        UseBuiltInConfiguration(app);
        app.toolsDir = folder / L"tools";
        std::filesystem::create_directories(app.toolsDir);
        publisher = Served(L"publisher.pub.pem");
        rolled = Served(L"rolled.pub.pem");
        stranger = Served(L"stranger.pub.pem");
        ASSERT_FALSE(publisher.empty() || rolled.empty() || stranger.empty());
    }

    std::wstring Served(const std::wstring& name) {
        HttpRequest request;
        request.method = L"GET";
        HttpReply reply;
        if (HttpExchange(server + L"/" + name, request, reply) != kDownloadDone || reply.status != 200) return {};
        return std::wstring(reply.body.begin(), reply.body.end());
    }

    int Fetch(const std::wstring& first, const std::wstring& second) {
        app.catalogueUrls = {first, second};
        return FetchCatalogue();
    }

    std::wstring server;
    std::wstring publisher, rolled, stranger;
};

struct SignatureCase {
    const wchar_t* name;
    bool accepted;  // with the publisher's and the rolled key configured
};

const SignatureCase kCases[] = {
    {L"signed.ini", true},        // the publisher's signature
    {L"rolled.ini", true},        // the second configured key
    {L"changed.ini", false},      // a byte of the catalogue changed after signing
    {L"sigchanged.ini", false},   // a byte of the signature changed
    {L"otherfile.ini", false},    // the signature of another file
    {L"stranger.ini", false},     // signed by a key not configured
    {L"nosig.ini", false},        // no signature at all (404)
    {L"empty.ini", false},        // an empty signature file
    {L"broken.ini", false},       // base64 broken
    {L"portal.ini", false},       // a web page where the signature should be
};

TEST_F(CatalogueSignatures, OnlyACatalogueSignedWithAConfiguredKeyIsUsed) {
    app.catalogueKeys = {publisher, rolled};
    for (const SignatureCase& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring address = server + L"/" + c.name;
        EXPECT_EQ(c.accepted ? 1 : 0, Fetch(address, L""));
        EXPECT_EQ(c.accepted ? 1 : 0, app.catalogueLoaded);
        EXPECT_EQ(c.accepted, !app.osEntries.empty());
        EXPECT_EQ(c.accepted ? L"" : kRefusal + address, app.catalogueProblem);
        // A refused catalogue gives way to the next address.
        EXPECT_EQ(1, Fetch(address, server + L"/signed.ini"));
        EXPECT_TRUE(app.catalogueProblem.empty());
        EXPECT_TRUE(std::filesystem::is_empty(app.toolsDir));
    }
}

TEST_F(CatalogueSignatures, WithoutAConfiguredKeyTheSignatureIsNotLookedAt) {
    app.catalogueKeys.clear();
    for (const SignatureCase& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(1, Fetch(server + L"/" + c.name, L""));
    }
}

// What a signed catalogue offers to boot or install must be verified; the extras keep their rules. An
// unsigned catalogue (no key configured) changes nothing.
TEST_F(CatalogueSignatures, ImagesInstallerEnvironmentsAndDependenciesOfASignedCatalogueMustBeVerified) {
    SetMachine(2048 * kMiB, 0, kBusSata);  // offered the image that has a dependency
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "signed" : "no key");
        app.catalogueKeys = keyed ? std::vector<std::wstring>{publisher} : std::vector<std::wstring>{};
        ASSERT_EQ(1, Fetch(server + L"/signed.ini", L""));
        ASSERT_FALSE(app.osEntries.empty());
        ASSERT_FALSE(app.dependencies.empty());
        for (const auto* table : {&app.osEntries, &app.peEntries, &app.dependencies}) {
            for (const COnlinefileinfo& entry : *table) EXPECT_EQ(keyed ? 1 : 0, entry.mustVerify) << entry.id;
        }
        for (const COnlinefileinfo* extra : {&app.installExtraEntry, &app.sharedExtraEntry, &app.usbExtraEntry})
            EXPECT_EQ(0, extra->mustVerify) << extra->id;
    }
    // A refused catalogue leaves no marked installer environment behind.
    app.catalogueKeys = {publisher};
    ASSERT_EQ(1, Fetch(server + L"/signed.ini", L""));
    EXPECT_EQ(0, Fetch(server + L"/stranger.ini", L""));
    for (const COnlinefileinfo& entry : app.peEntries) EXPECT_EQ(0, entry.mustVerify) << entry.id;
}

TEST_F(CatalogueSignatures, AKeyThatIsNoKeyVerifiesNothing) {
    const std::wstring body = publisher.substr(publisher.find(L'\n') + 1, 40);
    for (const std::wstring& key : {std::wstring(L"not a key"), body, std::wstring(L"-----BEGIN PUBLIC KEY-----\n")}) {
        app.catalogueKeys = {key};
        EXPECT_EQ(0, Fetch(server + L"/signed.ini", L""));
        EXPECT_EQ(kRefusal + server + L"/signed.ini", app.catalogueProblem);
    }
    // The key as a one-line configuration value (the PEM's base64 body alone) works.
    std::wstring oneLine;
    for (const wchar_t c : publisher) {
        if (c != L'\n' && c != L'\r') oneLine.push_back(c);
    }
    app.catalogueKeys = {oneLine};
    EXPECT_EQ(1, Fetch(server + L"/signed.ini", L""));
    std::wstring bodyOnly = oneLine.substr(oneLine.find(L"-----", 5) + 5);
    bodyOnly = bodyOnly.substr(0, bodyOnly.find(L"-----"));
    app.catalogueKeys = {stranger, bodyOnly};
    EXPECT_EQ(1, Fetch(server + L"/signed.ini", L""));
}

// The signature check itself, on bytes: a signature is one line, blanks around it do not matter, and
// anything far longer than a signature is not read.
TEST(CatalogueSignatureCheck, ExtremesOfTheSignatureFileAreRefusedQuietly) {
    const std::vector<std::wstring> noKeys;
    EXPECT_EQ(SignatureVerdict::kNoUsableKey, CheckCatalogueSignature("x", "", noKeys));
    const std::string huge(64 * 1024, 'A');
    const std::vector<std::wstring> junk = {L"x"};
    EXPECT_EQ(SignatureVerdict::kNoUsableKey, CheckCatalogueSignature("x", huge, junk));
}

}  // namespace
