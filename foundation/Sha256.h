#pragma once
// SHA-256 through Windows' own CNG (the system's implementation uses the CPU's SHA instructions where
// it has them), incremental. The algorithm provider is opened per object: BCryptHash and the shared
// pseudo-handles exist only from Windows 10 on.
#include <windows.h>

#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/BCryptHandles.h"

class Sha256 {
  public:
    static constexpr std::size_t kDigestBytes = 32;

    Sha256();
    // False when CNG could not give a SHA-256 object; Update and Finish then do nothing and fail.
    bool Ready() const { return hash_.IsValid(); }
    // Feeds bytes; false once anything failed (the digest is then never given out).
    bool Update(const void* data, std::size_t length);
    // Ends the computation: the 32 bytes, or false. The object must not be updated afterwards.
    bool Finish(std::uint8_t digest[kDigestBytes]);
    // The digest as 64 lower-case hexadecimal digits; empty when it could not be computed.
    std::wstring FinishHex();
    // Starts over with no bytes.
    void Reset();

  private:
    BCryptAlgorithm algorithm_;
    BCryptHashObject hash_;
    bool failed_ = false;
};

// Lower-case hexadecimal digits of bytes.
std::wstring HexDigits(const std::uint8_t* bytes, std::size_t count);
