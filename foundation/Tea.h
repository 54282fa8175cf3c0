#pragma once
// The block ciphers of Wheeler and Needham used for the program's resources: XTEA (deciphering the
// resources a build stores enciphered) and XXTEA, the corrected block TEA (the catalogue addresses).
// No Windows dependency: the build's host tools use it too.
#include <array>
#include <cstddef>
#include <cstdint>

using TeaKey = std::array<std::uint32_t, 4>;

// XTEA, 32 cycles: deciphers one 64-bit block held as two words.
void XteaDecipherBlock(std::uint32_t block[2], const TeaKey& key);
void XteaEncipherBlock(std::uint32_t block[2], const TeaKey& key);

// XXTEA over `count` words in place; fewer than 2 words are left unchanged.
void XxteaEncipher(std::uint32_t* words, std::size_t count, const TeaKey& key);
void XxteaDecipher(std::uint32_t* words, std::size_t count, const TeaKey& key);

// Four little-endian words from a 16-byte digest.
TeaKey TeaKeyFromDigest(const std::uint8_t digest[16]);
