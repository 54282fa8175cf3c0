#include "usbprep/CapacityCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;

// The places of the blocks: `blocks` evenly over the claimed size (the first at the start, the last
// at the end), and every power of two from 1 MiB on. Fake sticks usually drop the high address
// bits, so the block at a power of two at or above the real size lands on the block at 0.
std::vector<std::uint64_t> BlockOffsets(std::uint64_t size, unsigned blocks) {
    std::vector<std::uint64_t> offsets;
    const std::uint64_t last = (size - kBlock) / kBlock * kBlock;
    for (unsigned i = 0; i < blocks; ++i) offsets.push_back(last / (blocks - 1) * i / kBlock * kBlock);
    for (std::uint64_t power = 1u << 20; power <= last; power <<= 1) offsets.push_back(power);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

void Mark(BYTE* block, std::uint64_t seed, unsigned index, std::uint64_t offset) {
    std::uint64_t state = seed ^ (std::uint64_t(index) << 32) ^ offset;
    for (std::size_t i = 0; i < kBlock; i += 8) {
        // xorshift: every block differs everywhere, so a wrapped write shows in any of its bytes.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(block + i, &state, 8);
    }
}

}  // namespace

CapacityResult CheckCapacity(RawDisk& disk, unsigned blocks, std::uint64_t seed) {
    if (blocks < 2) blocks = 2;
    const std::uint64_t size = disk.SizeBytes();
    if (size < kBlock * blocks) return CapacityResult::Unreadable;
    const std::vector<std::uint64_t> offsets = BlockOffsets(size, blocks);
    std::vector<BYTE> block(kBlock), back(kBlock);
    for (unsigned i = 0; i < offsets.size(); ++i) {
        Mark(block.data(), seed, i, offsets[i]);
        if (!disk.Write(offsets[i], block.data(), kBlock)) return CapacityResult::Unreadable;
    }
    for (unsigned i = 0; i < offsets.size(); ++i) {
        Mark(block.data(), seed, i, offsets[i]);
        if (!disk.Read(offsets[i], back.data(), kBlock)) return CapacityResult::Unreadable;
        if (back != block) return CapacityResult::Fake;
    }
    return CapacityResult::Genuine;
}
