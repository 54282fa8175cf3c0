#pragma once
// The MD5 and, when asked for, the SHA-256 of one stream of bytes, fed once with each block: what a
// receiver computes while the bytes arrive, so neither digest needs the file read again.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/Md5.h"
#include "foundation/Sha256.h"

class StreamDigests {
  public:
    // Whether the SHA-256 is computed too (it costs more than the MD5 where the system's SHA-256 is
    // slow); set before the first block. Without it CNG is not touched at all.
    void UseSha256(bool use) {
        if (use && !sha256_) sha256_.emplace();
        if (!use) sha256_.reset();
    }

    void Update(const void* data, std::size_t length) {
        md5_.Update(data, length);
        if (sha256_) sha256_->Update(data, length);
    }
    // Starts over with no bytes.
    void Reset() {
        md5_ = Md5();
        if (sha256_) sha256_->Reset();
    }
    // Ends both; the MD5 is always given, the SHA-256 only when `sha256Known` says so (not asked for,
    // or CNG failed). The object must be Reset before it is fed again.
    void Finish(std::uint8_t md5[16], std::uint8_t sha256[Sha256::kDigestBytes], bool& sha256Known) {
        md5_.Finish(md5);
        sha256Known = sha256_ && sha256_->Finish(sha256);
    }

  private:
    Md5 md5_;
    std::optional<Sha256> sha256_;
};
