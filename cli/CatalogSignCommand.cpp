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

// Writes `bytes` into a new file (`replace`: or over an existing one); false when that fails.
bool WriteNewFile(const std::wstring& path, const std::string& bytes, bool replace) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, replace ? CREATE_ALWAYS : CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file.Get());
    file.Reset();
    if (!ok) DeleteFileW(path.c_str());
    return ok;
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
    if (!WriteNewFile(privatePath, privatePem, false)) return Fail(lit::CliKeyNotWritten, privatePath);
    SecureZeroMemory(privatePem.data(), privatePem.size());
    if (!WriteNewFile(publicPath, publicPem, true)) return Fail(lit::CliKeyNotWritten, publicPath);
    CliOut(privatePath + L"\n" + publicPath + L"\n");
    return kCliSuccess;
}

int RunSign(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--key"}, {});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    if (!options.Has(L"--key")) return CliRefuse(RevealLiteralW(lit::CliNeedsKeyFile));
    const std::wstring& path = options.Words()[0];
    const std::wstring keyPath = options.Value(L"--key");
    std::string catalogue;
    if (!ReadSmallFile(path, static_cast<std::size_t>(kMaxCatalogueBytes), catalogue))
        return Fail(lit::CliSignFileUnreadable, path);
    std::string privatePem;
    if (!ReadSmallFile(keyPath, kMaxKeyFileBytes, privatePem)) return Fail(lit::CliKeyUnreadable, keyPath);
    std::string line;
    const bool signedOk = SignWithEcdsa(catalogue, privatePem, line);
    SecureZeroMemory(privatePem.data(), privatePem.size());
    if (!signedOk) return Fail(lit::CliKeyUnreadable, keyPath);
    const std::wstring signaturePath = SignatureAddressOf(path);
    if (!WriteNewFile(signaturePath, line, true)) return Fail(lit::CliKeyNotWritten, signaturePath);
    CliOut(signaturePath + L"\n");
    return kCliSuccess;
}

int RunVerify(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--key"}, {});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    if (!options.Has(L"--key")) return CliRefuse(RevealLiteralW(lit::CliNeedsKeyFile));
    const std::wstring& path = options.Words()[0];
    const std::wstring keyPath = options.Value(L"--key");
    std::string catalogue;
    if (!ReadSmallFile(path, static_cast<std::size_t>(kMaxCatalogueBytes), catalogue))
        return Fail(lit::CliSignFileUnreadable, path);
    std::string publicPem;
    if (!ReadSmallFile(keyPath, kMaxKeyFileBytes, publicPem)) return Fail(lit::CliKeyUnreadable, keyPath);
    std::string signature;
    const std::wstring signaturePath = SignatureAddressOf(path);
    if (!ReadSmallFile(signaturePath, kMaxSignatureFileBytes, signature)) signature.clear();
    switch (CheckCatalogueSignature(catalogue, signature, {Utf8ToWide(publicPem)})) {
        case SignatureVerdict::kValid:
            CliOut(FormatLiteralW(lit::CliSignatureGood, path.c_str()) + L"\n");
            return kCliSuccess;
        case SignatureVerdict::kNoUsableKey:
            return Fail(lit::CliKeyUnreadable, keyPath);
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
