// Enciphers a file for the program's resources: XTEA (32 cycles) over 8-byte blocks, the last one
// padded with zeros, under the MD5 digest of the key text read as four little-endian words. The
// program deciphers it with the same key text (a protected text); the plain file never enters it.
//
//   resource_encipherer <key-text> <input> <output>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/Md5.h"
#include "foundation/Tea.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: resource_encipherer <key-text> <input> <output>\n";
        return 2;
    }
    const std::string keyText = argv[1];
    if (keyText.empty()) {
        std::cerr << "resource_encipherer: empty key text\n";
        return 2;
    }
    Md5 md5;
    md5.Update(keyText.data(), keyText.size());
    std::uint8_t digest[16];
    md5.Finish(digest);
    const TeaKey key = TeaKeyFromDigest(digest);

    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::cerr << "resource_encipherer: cannot read " << argv[2] << "\n";
        return 1;
    }
    data.resize((data.size() + 7) / 8 * 8, 0);
    for (std::size_t at = 0; at < data.size(); at += 8) {
        std::uint32_t block[2];
        for (int w = 0; w < 2; ++w) {
            block[w] = 0;
            for (int b = 0; b < 4; ++b) block[w] |= static_cast<std::uint32_t>(data[at + w * 4 + b]) << (8 * b);
        }
        XteaEncipherBlock(block, key);
        for (int w = 0; w < 2; ++w) {
            for (int b = 0; b < 4; ++b) data[at + w * 4 + b] = static_cast<std::uint8_t>(block[w] >> (8 * b));
        }
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        std::cerr << "resource_encipherer: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
