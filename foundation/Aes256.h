#pragma once
// AES-256 (FIPS-197) block cipher, ECB: each 16-byte block on its own.
// Plain C++ so that the build-time literal encoder and the program share it.
#include <array>
#include <cstddef>
#include <cstdint>

class Aes256 {
public:
    static constexpr std::size_t kBlockSize = 16;
    static constexpr std::size_t kKeySize = 32;

    explicit Aes256(const std::uint8_t (&key)[kKeySize]);

    void EncryptBlock(std::uint8_t* block) const;
    void DecryptBlock(std::uint8_t* block) const;

private:
    static constexpr int kRounds = 14;
    std::array<std::uint8_t, kBlockSize*(kRounds + 1)> roundKeys_{};
};
