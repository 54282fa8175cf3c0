// tarvik-cli catalog keygen|sign|verify: the catalogue publisher's signing, through the code with which
// the program checks a catalogue's signature.
//   keygen DIR                      a new key pair: DIR\catalog-key.pem (private, PKCS#8) and
//                                   DIR\catalog-key.pub.pem (public); an existing key is never replaced
//   sign FILE --key PRIVATE.pem     writes FILE.sig
//   verify FILE --key PUBLIC.pem    exit 0 when FILE.sig verifies over FILE, else 1
#include <windows.h>

#include <string>

#include "catalog/CatalogueReader.h"
#include "catalog/CatalogueSignature.h"
#include "cli/CliCommand.h"
#include "foundation/EcdsaSignature.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "texts/cli_texts.h"

namespace {

constexpr std::size_t kMaxKeyFileBytes = 16 * 1024;

int Fail(const char* literal, const std::wstring& path) {
    CliErr(FormatLiteralW(literal, path.c_str()) + L"\n");
    return kCliFailure;
}

int RunKeygen(const CliArguments& arguments) {
    const CliOptions options(arguments, {}, {});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    const std::wstring folder = options.Words()[0];
    const std::wstring privatePath = folder + L"\\" + RevealLiteralW(lit::CliPrivateKeyFile);
    const std::wstring publicPath = folder + L"\\" + RevealLiteralW(lit::CliPublicKeyFile);
    std::string privatePem;
    std::string publicPem;
    if (!MakeEcdsaKeyPair(privatePem, publicPem)) return Fail(lit::CliKeygenFailed, folder);
    if (!WriteWholeFile(privatePath, privatePem, WholeFileMode::kNewOnly)) return Fail(lit::CliKeyNotWritten, privatePath);
    SecureZeroMemory(privatePem.data(), privatePem.size());
    if (!WriteWholeFile(publicPath, publicPem)) return Fail(lit::CliKeyNotWritten, publicPath);
    CliOut(privatePath + L"\n" + publicPath + L"\n");
    return kCliSuccess;
}

// What `sign` and `verify` read: "FILE --key KEY", the file and the key file.
struct CatalogueAndKey {
    std::wstring path;
    std::wstring keyPath;
    std::string catalogue;
    std::string key;
    ~CatalogueAndKey() { SecureZeroMemory(key.data(), key.size()); }
};

// Reads the catalogue and the key named by the arguments; a non-negative exit code when that fails.
int ReadCatalogueAndKey(const CliArguments& arguments, CatalogueAndKey& read) {
    const CliOptions options(arguments, {L"--key"}, {});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    if (!options.Has(L"--key")) return CliRefuse(RevealLiteralW(lit::CliNeedsKeyFile));
    read.path = options.Words()[0];
    read.keyPath = options.Value(L"--key");
    if (!ReadSmallFile(read.path, static_cast<std::size_t>(kMaxCatalogueBytes), read.catalogue))
        return Fail(lit::CliSignFileUnreadable, read.path);
    if (!ReadSmallFile(read.keyPath, kMaxKeyFileBytes, read.key)) return Fail(lit::CliKeyUnreadable, read.keyPath);
    return -1;
}

int RunSign(const CliArguments& arguments) {
    CatalogueAndKey read;
    if (const int failed = ReadCatalogueAndKey(arguments, read); failed >= 0) return failed;
    const std::wstring& path = read.path;
    std::string line;
    if (!SignWithEcdsa(read.catalogue, read.key, line)) return Fail(lit::CliKeyUnreadable, read.keyPath);
    const std::wstring signaturePath = SignatureAddressOf(path);
    if (!WriteWholeFile(signaturePath, line)) return Fail(lit::CliKeyNotWritten, signaturePath);
    CliOut(signaturePath + L"\n");
    return kCliSuccess;
}

int RunVerify(const CliArguments& arguments) {
    CatalogueAndKey read;
    if (const int failed = ReadCatalogueAndKey(arguments, read); failed >= 0) return failed;
    const std::wstring& path = read.path;
    std::string signature;
    const std::wstring signaturePath = SignatureAddressOf(path);
    if (!ReadSmallFile(signaturePath, kMaxSignatureFileBytes, signature)) signature.clear();
    switch (CheckCatalogueSignature(read.catalogue, signature, {Utf8ToWide(read.key)})) {
        case SignatureVerdict::kValid:
            CliOut(FormatLiteralW(lit::CliSignatureGood, path.c_str()) + L"\n");
            return kCliSuccess;
        case SignatureVerdict::kNoUsableKey:
            return Fail(lit::CliKeyUnreadable, read.keyPath);
        case SignatureVerdict::kUnreadable:
            return Fail(lit::CliSignatureUnreadable, signaturePath);
        case SignatureVerdict::kInvalid:
        default:
            return Fail(lit::CliSignatureBad, path);
    }
}

}  // namespace

// The signing actions of `tarvik-cli catalog`; -1 when `action` is none of them.
int RunCatalogSigning(const std::wstring& action, const CliArguments& arguments) {
    if (action == L"keygen") return RunKeygen(arguments);
    if (action == L"sign") return RunSign(arguments);
    if (action == L"verify") return RunVerify(arguments);
    return -1;
}
