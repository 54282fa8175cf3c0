#include "Tea.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;

std::uint32_t Mix(std::uint32_t y, std::uint32_t z, std::uint32_t sum, std::size_t p, std::uint32_t e,
                  const TeaKey& key) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

}  // namespace

void XteaDecipherBlock(std::uint32_t block[2], const TeaKey& key) {
    std::uint32_t v0 = block[0], v1 = block[1];
    std::uint32_t sum = kDelta * 32;  // 0xC6EF3720
    for (int i = 0; i < 32; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void XteaEncipherBlock(std::uint32_t block[2], const TeaKey& key) {
    std::uint32_t v0 = block[0], v1 = block[1];
    std::uint32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void XxteaEncipher(std::uint32_t* v, std::size_t n, const TeaKey& key) {
    if (n < 2) return;
    std::size_t rounds = 6 + 52 / n;
    std::uint32_t sum = 0;
    std::uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += kDelta;
        const std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = 0;
        for (; p < n - 1; ++p) {
            const std::uint32_t y = v[p + 1];
            z = v[p] += Mix(y, z, sum, p, e, key);
        }
        const std::uint32_t y = v[0];
        z = v[n - 1] += Mix(y, z, sum, p, e, key);
    }
}

void XxteaDecipher(std::uint32_t* v, std::size_t n, const TeaKey& key) {
    if (n < 2) return;
    const std::size_t rounds = 6 + 52 / n;
    std::uint32_t sum = static_cast<std::uint32_t>(rounds * kDelta);
    std::uint32_t y = v[0];
    while (sum != 0) {
        const std::uint32_t e = (sum >> 2) & 3;
        std::size_t p = n - 1;
        for (; p > 0; --p) {
            const std::uint32_t z = v[p - 1];
            y = v[p] -= Mix(y, z, sum, p, e, key);
        }
        const std::uint32_t z = v[n - 1];
        y = v[0] -= Mix(y, z, sum, p, e, key);
        sum -= kDelta;
    }
}

TeaKey TeaKeyFromDigest(const std::uint8_t digest[16]) {
    TeaKey key{};
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<std::uint32_t>(digest[i * 4]) | static_cast<std::uint32_t>(digest[i * 4 + 1]) << 8 |
                 static_cast<std::uint32_t>(digest[i * 4 + 2]) << 16 |
                 static_cast<std::uint32_t>(digest[i * 4 + 3]) << 24;
    }
    return key;
}
