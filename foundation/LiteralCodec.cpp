#include "LiteralCodec.h"

#include <array>

#include "Aes256.h"

namespace literal_codec {
namespace {

constexpr int kAlphabetSize = static_cast<int>(kAlphabet.size());

struct AlphabetIndex {
    std::array<std::int8_t, 128> index{};
    constexpr AlphabetIndex() {
        for (auto& i : index) i = -1;
        for (int i = 0; i < kAlphabetSize; ++i) index[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
};
constexpr AlphabetIndex kIndex;

int IndexOf(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 128 && kIndex.index[u] >= 0 ? kIndex.index[u] : 0;
}

}  // namespace

void KeyFromSeed(std::uint32_t seed, std::uint8_t (&key)[32]) {
    ClassicRandom random(seed);
    for (auto& b : key) b = static_cast<std::uint8_t>(random.Next() & 0xFF);
}

void DecodeTextLayer(const char* stored, std::size_t count, std::uint8_t* out) {
    int previous = 0;
    for (std::size_t i = 0; i < count - count % 2; ++i) {
        const int position = IndexOf(stored[i]);
        const int nibble = i == 0 ? position % 16 : (position - previous + kAlphabetSize) % kAlphabetSize;
        previous = position;
        if (i % 2 == 0)
            out[i / 2] = static_cast<std::uint8_t>(nibble << 4);
        else
            out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | nibble);
    }
}

std::string Encode(std::uint32_t seed, const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed >> 8),
                                       static_cast<std::uint8_t>(seed >> 16), static_cast<std::uint8_t>(seed >> 24)};
    // The text with its terminator, zero padding to a whole block.
    std::vector<std::uint8_t> body = plain;
    if (body.empty()) body.push_back(0);
    while (body.size() % Aes256::kBlockSize) body.push_back(0);
    std::uint8_t key[32];
    KeyFromSeed(seed, key);
    const Aes256 aes(key);
    for (std::size_t i = 0; i < body.size(); i += Aes256::kBlockSize) aes.EncryptBlock(&body[i]);
    bytes.insert(bytes.end(), body.begin(), body.end());

    std::string stored;
    int position = 0;
    for (std::size_t i = 0; i < bytes.size() * 2; ++i) {
        const int nibble = i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0x0F;
        // The first character carries its value in its position modulo 16; the seed picks which row.
        position = i == 0 ? nibble + 16 * static_cast<int>(seed % 5) : (position + nibble) % kAlphabetSize;
        stored.push_back(kAlphabet[position]);
    }
    return stored;
}

}  // namespace literal_codec
