#pragma once
// The stored form of protected literals, shared by the build-time encoder and the reveal code.
//
// Byte layer: 4-byte little-endian seed, then AES-256-ECB ciphertext (whole 16-byte blocks) of the
// text with a terminating NUL and zero padding. The key is 32 draws of the classic seeded generator.
// Text layer: two characters per byte, one 4-bit value each, high half first. Every character after
// the first steps forward from its predecessor by its value, cyclically over kAlphabet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace literal_codec {

// Printable ASCII without '"', '\\' and '?', so a stored literal needs no escaping in C++ source.
inline constexpr std::string_view kAlphabet =
    " !#$%&'()*+,-./0123456789:;<=>@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";

// The run-time library's classic seeded generator (state * 214013 + 2531011, 15-bit draws).
// A private instance per literal, so no other user of random numbers can disturb the key.
class ClassicRandom {
public:
    explicit ClassicRandom(std::uint32_t seed) : state_(seed) {}
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    std::uint32_t state_;
};

void KeyFromSeed(std::uint32_t seed, std::uint8_t (&key)[32]);

// Decodes the text layer of `stored` (length `count` characters) into count/2 bytes at `out`.
void DecodeTextLayer(const char* stored, std::size_t count, std::uint8_t* out);

// Builds the stored form of `plain`: the text's bytes including its terminator (1 byte narrow, 2 wide).
std::string Encode(std::uint32_t seed, const std::vector<std::uint8_t>& plain);

}  // namespace literal_codec
