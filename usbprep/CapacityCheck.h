#pragma once
// A quick check against sticks that claim more room than they have: marked blocks are written at
// places spread over the claimed size and read back. A fake stick wraps its writes around (or drops
// them), so a block read back holds another block's mark or none.
#include <cstdint>

#include "usbprep/RawDisk.h"

enum class CapacityResult { Genuine, Fake, Unreadable };

// Writes `blocks` blocks of 4 KiB (at least 2), then reads every one back. `seed` makes the marks of
// this run differ from any earlier run's. The blocks' old content is lost (the disk is erased next).
CapacityResult CheckCapacity(RawDisk& disk, unsigned blocks, std::uint64_t seed);
