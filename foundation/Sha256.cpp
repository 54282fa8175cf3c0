#include "foundation/Sha256.h"

#include <algorithm>
#include <climits>

Sha256::Sha256() : algorithm_(BCRYPT_SHA256_ALGORITHM), hash_(algorithm_) {}

bool Sha256::Update(const void* data, std::size_t length) {
    if (failed_ || !hash_.IsValid()) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        // BCryptHashData takes a ULONG count.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(length, ULONG_MAX / 2));
        if (BCryptHashData(hash_.Get(), const_cast<PUCHAR>(bytes), part, 0) < 0) {
            failed_ = true;
            return false;
        }
        bytes += part;
        length -= part;
    }
    return true;
}

bool Sha256::Finish(std::uint8_t digest[kDigestBytes]) {
    if (failed_ || !hash_.IsValid()) return false;
    failed_ = true;  // finished: no further use
    return BCryptFinishHash(hash_.Get(), digest, kDigestBytes, 0) >= 0;
}

std::wstring Sha256::FinishHex() {
    std::uint8_t digest[kDigestBytes];
    if (!Finish(digest)) return {};
    return HexDigits(digest, kDigestBytes);
}

void Sha256::Reset() {
    hash_ = BCryptHashObject(algorithm_);
    failed_ = false;
}

std::wstring HexDigits(const std::uint8_t* bytes, std::size_t count) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}
