#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). No Windows dependency: the build's host tools
// use it too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The decoded bytes; empty for an empty text or any decoding error (a character outside the
// alphabet, a length that is not a multiple of 4, padding in the middle).
std::vector<std::uint8_t> Base64Decode(std::string_view text);

std::string Base64Encode(const std::uint8_t* data, std::size_t size);
