/*
 * Signs and verifies ECDSA P-256 signatures over SHA-256 digests through CNG, and converts keys
 * and signatures between CNG's raw forms and PEM and DER text. Verification strips PEM armour and
 * whitespace, base64-decodes the text, has CryptoAPI decode the key and signature DER, and hands
 * the raw r||s and the digest to BCryptVerifySignature. Signing and key generation go the other
 * way: a CNG private blob is assembled from, or turned into, a fixed-layout PKCS#8 DER. The
 * 64-byte r||s from BCryptSignHash is rewrapped as a DER SEQUENCE of two INTEGERs.
 */
#include "foundation/EcdsaSignature.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "foundation/BCryptHandles.h"
#include "foundation/Base64.h"
#include "foundation/Sha256.h"

namespace {

// Size of one P-256 coordinate and of the private scalar d; a CNG P-256 blob's cbKey must equal
// it.
constexpr std::size_t kCoordinateBytes = 32;
// A key or signature text longer than this is not one.
constexpr std::size_t kMaxKeyText = 8 * 1024;
constexpr std::size_t kMaxSignatureText = 1024;

// The fixed DER around a P-256 key in the forms openssl writes: SubjectPublicKeyInfo (id-ecPublicKey,
// prime256v1, the uncompressed point 04 X Y) and PKCS#8 with the ECPrivateKey d and the public point.
constexpr std::uint8_t kPublicKeyInfoPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr std::uint8_t kPrivateKeyPrefix[] = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::uint8_t kPrivateKeyMiddle[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
// Total size of the only PKCS#8 layout accepted: prefix, d, middle, then X and Y. PrivateBlobOfPem
// requires exactly this size, so any other encoding of a P-256 key is refused.
constexpr std::size_t kPrivateKeyBytes =
    sizeof kPrivateKeyPrefix + kCoordinateBytes + sizeof kPrivateKeyMiddle + 2 * kCoordinateBytes;

// The DER encoding of the P-256 curve's name (the parameters of the public key's algorithm).
constexpr std::uint8_t kCurveP256Oid[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// Frees buffers that CryptDecodeObjectEx allocated under CRYPT_DECODE_ALLOC_FLAG with no decode
// parameters; those come from LocalAlloc.
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The whitespace dropped before base64 decoding, so line breaks and CRLF endings inside a PEM body
// are ignored.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes of the PEM block labelled `label` in `text`, or of `text` itself when it holds no PEM
// armour (a base64 body alone). Empty when it cannot be decoded.
std::vector<std::uint8_t> PemBody(std::string_view text, std::string_view label, std::size_t maxText) {
    // The length bound is checked before any searching, so oversized input is refused without
    // being scanned.
    if (text.size() > maxText) return {};
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    std::string_view body = text;
    const std::size_t at = text.find(begin);
    if (at != std::string_view::npos) {
        // Everything after the BEGIN line up to the first matching END line is the body; text
        // before BEGIN or after END is ignored.
        body = text.substr(at + begin.size());
        const std::size_t stop = body.find(end);
        if (stop == std::string_view::npos) return {};
        body = body.substr(0, stop);
    } else if (text.find("-----") != std::string_view::npos) {
        return {};  // armour of another kind
    }
    // With no armour the whole text, minus whitespace, is taken as base64.
    std::string packed;
    for (const char c : body) {
        if (!IsBlank(c)) packed.push_back(c);
    }
    return Base64Decode(packed);
}

std::string PemText(std::string_view label, const std::vector<std::uint8_t>& der) {
    // The body is split into 64-character lines; for example, 100 base64 characters become one
    // line of 64 and one of 36.
    const std::string body = Base64Encode(der.data(), der.size());
    std::string text = "-----BEGIN " + std::string(label) + "-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) text += body.substr(i, 64) + "\n";
    text += "-----END " + std::string(label) + "-----\n";
    return text;
}

bool Sha256Of(std::string_view message, std::uint8_t digest[Sha256::kDigestBytes]) {
    Sha256 sha;
    // Both steps must succeed; the digest is used only when this returns true.
    return sha.Update(message.data(), message.size()) && sha.Finish(digest);
}

// A CNG key for a DER SubjectPublicKeyInfo of a P-256 key, decoded by the system.
bool ImportPublicKey(const std::vector<std::uint8_t>& der, BCryptKey& key) {
    // An empty vector is what PemBody gives for unreadable text, so it is refused here before the
    // system decoder sees it.
    if (der.empty()) return false;
    CERT_PUBLIC_KEY_INFO* raw = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &raw, &size)) {
        return false;
    }
    const std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreeDeleter> info(raw);
    const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info->Algorithm;
    // Only an EC public key is accepted, and its parameters must be exactly the P-256 curve name,
    // so keys on other curves are refused before CNG import.
    if (algorithm.pszObjId == nullptr || std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0) return false;
    if (algorithm.Parameters.cbData != sizeof kCurveP256Oid ||
        std::memcmp(algorithm.Parameters.pbData, kCurveP256Oid, sizeof kCurveP256Oid) != 0) {
        return false;
    }
    // key.Receive() hands the handle slot to the import; IsValid guards against success being
    // reported without a handle.
    return CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, key.Receive()) && key.IsValid();
}

// One DER integer of the signature, little-endian as the system decodes it, into 32 big-endian bytes.
bool PutCoordinate(const CRYPT_UINT_BLOB& value, std::uint8_t* out) {
    // Trailing zero bytes in this little-endian form are the high-order bytes, including the
    // sign-padding zero DER adds. For example, a 33-byte r ending in 0x00 shrinks to 32 bytes.
    std::size_t length = value.cbData;
    while (length > 0 && value.pbData[length - 1] == 0) --length;  // high-order zero bytes
    // A zero integer, or one wider than a coordinate, cannot be a P-256 signature component.
    if (length == 0 || length > kCoordinateBytes) return false;
    std::memset(out, 0, kCoordinateBytes);
    // Reversed into place and right-aligned: a 31-byte value fills out[1..31] and leaves out[0]
    // zero.
    for (std::size_t i = 0; i < length; ++i) out[kCoordinateBytes - 1 - i] = value.pbData[i];
    return true;
}

// The 64-byte r||s of a signature file's text; false when it is no readable signature.
bool DecodeSignature(std::string_view text, std::array<std::uint8_t, 2 * kCoordinateBytes>& rs) {
    // Empty and oversized texts are rejected before any decoding.
    if (text.empty() || text.size() > kMaxSignatureText) return false;
    std::string packed;
    for (const char c : text) {
        if (IsBlank(c)) continue;
        packed.push_back(c);
    }
    const std::vector<std::uint8_t> der = Base64Decode(packed);
    if (der.empty()) return false;
    CERT_ECC_SIGNATURE* raw = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE, der.data(), static_cast<DWORD>(der.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &raw, &size)) {
        return false;
    }
    const std::unique_ptr<CERT_ECC_SIGNATURE, LocalFreeDeleter> signature(raw);
    // r fills the first 32 bytes and s the last 32, which is the layout BCryptVerifySignature
    // expects for ECDSA.
    return PutCoordinate(signature->r, rs.data()) && PutCoordinate(signature->s, rs.data() + kCoordinateBytes);
}

// A DER INTEGER of a 32-byte big-endian unsigned value.
void AppendDerInteger(std::vector<std::uint8_t>& der, const std::uint8_t* value) {
    std::size_t skip = 0;
    while (skip < kCoordinateBytes - 1 && value[skip] == 0) ++skip;
    // A leading byte of 0x80 or more would read as negative in DER, so a 00 is added in front; 32
    // bytes starting 0x9F become length 33.
    const bool pad = (value[skip] & 0x80) != 0;  // keep it positive
    der.push_back(0x02);
    // At most 33 bytes, so the short one-byte length form always suffices.
    der.push_back(static_cast<std::uint8_t>(kCoordinateBytes - skip + (pad ? 1 : 0)));
    if (pad) der.push_back(0x00);
    der.insert(der.end(), value + skip, value + kCoordinateBytes);
}

// The CNG private key blob (header, X, Y, d) of a PKCS#8 PEM P-256 key.
std::vector<std::uint8_t> PrivateBlobOfPem(std::string_view privateKeyPem) {
    const std::vector<std::uint8_t> der = PemBody(privateKeyPem, "PRIVATE KEY", kMaxKeyText);
    // The prefix and the middle bytes must both match, which pins the curve, the version and the
    // field lengths, not only the total size.
    if (der.size() != kPrivateKeyBytes || std::memcmp(der.data(), kPrivateKeyPrefix, sizeof kPrivateKeyPrefix) != 0 ||
        std::memcmp(der.data() + sizeof kPrivateKeyPrefix + kCoordinateBytes, kPrivateKeyMiddle,
                    sizeof kPrivateKeyMiddle) != 0) {
        return {};
    }
    const std::uint8_t* d = der.data() + sizeof kPrivateKeyPrefix;
    const std::uint8_t* point = d + kCoordinateBytes + sizeof kPrivateKeyMiddle;
    // CNG's private blob order is header, X, Y, d, while PKCS#8 stores d before the point; the
    // copies below reorder them.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, kCoordinateBytes};
    std::vector<std::uint8_t> blob(sizeof header + 3 * kCoordinateBytes);
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point, 2 * kCoordinateBytes);
    std::memcpy(blob.data() + sizeof header + 2 * kCoordinateBytes, d, kCoordinateBytes);
    return blob;
}

std::string PublicPemOfPoint(const std::uint8_t* point) {
    // The fixed prefix already ends with the 04 uncompressed marker, so only X and Y are appended.
    std::vector<std::uint8_t> der(std::begin(kPublicKeyInfoPrefix), std::end(kPublicKeyInfoPrefix));
    der.insert(der.end(), point, point + 2 * kCoordinateBytes);
    return PemText("PUBLIC KEY", der);
}

}  // namespace

SignatureVerdict VerifyEcdsaSignature(std::string_view message, std::string_view signatureText,
                                      const std::vector<std::string>& publicKeysPem) {
    std::array<std::uint8_t, 2 * kCoordinateBytes> rs{};
    // The signature is decoded and the message hashed once, before the key loop, and reused for
    // every key.
    const bool readable = DecodeSignature(signatureText, rs);
    std::uint8_t digest[Sha256::kDigestBytes];
    const bool hashed = Sha256Of(message, digest);
    bool anyKey = false;
    for (const std::string& pem : publicKeysPem) {
        BCryptKey key;
        // Keys that cannot be read are skipped; one readable key is enough to avoid kNoUsableKey.
        if (!ImportPublicKey(PemBody(pem, "PUBLIC KEY", kMaxKeyText), key)) continue;
        anyKey = true;
        if (readable && hashed &&
            BCryptVerifySignature(key.Get(), nullptr, digest, sizeof digest, rs.data(), rs.size(), 0) == 0) {
            return SignatureVerdict::kValid;
        }
    }
    // No usable key outranks an unreadable signature, so kUnreadable is reported only when at
    // least one key was readable.
    if (!anyKey) return SignatureVerdict::kNoUsableKey;
    return readable ? SignatureVerdict::kInvalid : SignatureVerdict::kUnreadable;
}

bool IsUsablePublicKey(std::string_view publicKeyPem) {
    BCryptKey key;
    return ImportPublicKey(PemBody(publicKeyPem, "PUBLIC KEY", kMaxKeyText), key);
}

// The PEM forms written here are exactly those PrivateBlobOfPem and ImportPublicKey read back.
bool MakeEcdsaKeyPair(std::string& privateKeyPem, std::string& publicKeyPem) {
    const BCryptAlgorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!algorithm.IsValid()) return false;
    BCryptKey key;
    if (BCryptGenerateKeyPair(algorithm.Get(), key.Receive(), 256, 0) < 0 ||
        BCryptFinalizeKeyPair(key.Get(), 0) < 0) {
        return false;
    }
    // Sized for the P-256 private blob: header plus X, Y and d of 32 bytes each. The export must
    // fill it exactly.
    std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
    ULONG written = 0;
    if (BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()),
                        &written, 0) < 0 ||
        written != blob.size()) {
        return false;
    }
    BCRYPT_ECCKEY_BLOB header{};
    std::memcpy(&header, blob.data(), sizeof header);
    // The header is checked before the buffer is read as X, Y and d at fixed offsets.
    if (header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != kCoordinateBytes) return false;
    const std::uint8_t* point = blob.data() + sizeof header;
    const std::uint8_t* d = point + 2 * kCoordinateBytes;

    // The DER is assembled as prefix, d, middle, X Y, the same order PrivateBlobOfPem checks.
    std::vector<std::uint8_t> der(std::begin(kPrivateKeyPrefix), std::end(kPrivateKeyPrefix));
    der.insert(der.end(), d, d + kCoordinateBytes);
    der.insert(der.end(), std::begin(kPrivateKeyMiddle), std::end(kPrivateKeyMiddle));
    der.insert(der.end(), point, point + 2 * kCoordinateBytes);
    privateKeyPem = PemText("PRIVATE KEY", der);
    publicKeyPem = PublicPemOfPoint(point);
    // The raw blob and the DER both held d, so they are wiped once the PEM texts are made.
    SecureZeroMemory(blob.data(), blob.size());
    SecureZeroMemory(der.data(), der.size());
    return true;
}

bool SignWithEcdsa(std::string_view message, std::string_view privateKeyPem, std::string& signatureLine) {
    std::vector<std::uint8_t> blob = PrivateBlobOfPem(privateKeyPem);
    if (blob.empty()) return false;
    const BCryptAlgorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    BCryptKey key;
    const bool imported =
        algorithm.IsValid() && BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.Receive(),
                                                   blob.data(), static_cast<ULONG>(blob.size()), 0) >= 0;
    // The blob holds d, so it is wiped right after the import attempt, whether or not the import
    // succeeded.
    SecureZeroMemory(blob.data(), blob.size());
    if (!imported) return false;

    std::uint8_t digest[Sha256::kDigestBytes];
    if (!Sha256Of(message, digest)) return false;
    std::array<std::uint8_t, 2 * kCoordinateBytes> rs{};
    ULONG written = 0;
    // CNG writes the raw r||s, 64 bytes for P-256; anything shorter is treated as failure.
    if (BCryptSignHash(key.Get(), nullptr, digest, sizeof digest, rs.data(), rs.size(), &written, 0) < 0 ||
        written != rs.size()) {
        return false;
    }
    std::vector<std::uint8_t> integers;
    AppendDerInteger(integers, rs.data());
    AppendDerInteger(integers, rs.data() + kCoordinateBytes);
    // The two integers total at most 70 bytes, below 0x80, so the SEQUENCE length fits one byte.
    std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(integers.size())};
    der.insert(der.end(), integers.begin(), integers.end());
    // One base64 line ending in a line feed, the form DecodeSignature reads back.
    signatureLine = Base64Encode(der.data(), der.size()) + "\n";
    return true;
}

std::string PublicKeyOfPrivateKey(std::string_view privateKeyPem) {
    const std::vector<std::uint8_t> blob = PrivateBlobOfPem(privateKeyPem);
    if (blob.empty()) return {};
    // The point is derived without importing into CNG: in the private blob, X and Y directly
    // follow the header.
    return PublicPemOfPoint(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB));
}
