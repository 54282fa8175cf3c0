#pragma once
// Hands out the pieces of a segmented download to its connections and keeps account of the bytes
// received.
//
// Pieces go out in file order, so writes stay near the front of the file (NTFS fills the gap between
// a file's valid data and a write far beyond it with zeros, synchronously). Near the end pieces get
// smaller, and a free connection takes the back half of the largest piece still in progress, or the
// whole rest of a piece whose connection has not delivered for a while, so no slow connection holds
// the tail. Every byte of [0, size) is at any time in exactly one of: received, waiting to be handed
// out, or the unreceived part of one piece.
//
// Not thread-safe: the task calls it under its lock. Times are milliseconds of any steady clock.
#include <cstdint>
#include <map>

#include "engine/RangeSet.h"

class PieceScheduler {
public:
    struct Settings {
        int connections = 8;
        std::uint64_t pieceBytes = 16u << 20;  // piece size while much is left
        std::uint64_t minSplitBytes = 1u << 20;  // no piece is split into parts smaller than this
        std::uint64_t stealAfterMs = 5000;  // a piece without progress this long may be taken over
    };
    // Settings that suit a file of `size` bytes over `connections` connections.
    static Settings SettingsFor(std::uint64_t size, int connections, std::uint64_t stallMs);

    PieceScheduler(std::uint64_t size, const RangeSet& received, const Settings& settings);

    // A new piece for a free connection; -1 when nothing is left to hand out.
    int Take(std::uint64_t now);
    // Makes [begin, end) a piece (a request already sent for it); -1 unless all of it is unassigned.
    int Assign(std::uint64_t begin, std::uint64_t end, std::uint64_t now);
    // The unreceived part of a piece.
    ByteRange Remaining(int piece) const;
    // Up to `wanted` bytes at the piece's position that its connection may read and write now; 0 when
    // the piece is finished (it may have been shortened by a split or a takeover).
    std::uint64_t Reserve(int piece, std::uint64_t wanted);
    // `bytes` of the reservation were written at the piece's position.
    void Commit(int piece, std::uint64_t bytes, std::uint64_t now);
    // The connection is done with the piece; what it did not receive is handed out again.
    void Release(int piece);
    // The end of the unassigned bytes that follow the piece without a gap (the piece's own end when
    // none follow): how far one request for the piece may reach and still be used.
    std::uint64_t FollowingEnd(int piece) const;
    // Lengthens a finished piece by the next piece's worth of the unassigned bytes right after it, so
    // its connection reads on in the same answer. False when none follow it (another piece has them).
    bool Extend(int piece, std::uint64_t now);

    bool Complete() const { return received_.Total() == size_; }
    std::uint64_t Size() const { return size_; }
    const RangeSet& Received() const { return received_; }
    const RangeSet& Unassigned() const { return unassigned_; }
    int ActivePieces() const { return static_cast<int>(pieces_.size()); }

private:
    struct Piece {
        std::uint64_t position = 0;     // next byte to receive
        std::uint64_t end = 0;
        std::uint64_t reservedEnd = 0;  // end of the read in flight (>= position)
        std::uint64_t lastProgress = 0;
    };
    int Add(std::uint64_t begin, std::uint64_t end, std::uint64_t now);
    int TakeOver(std::uint64_t now);

    std::uint64_t size_;
    Settings settings_;
    RangeSet received_;
    RangeSet unassigned_;
    std::map<int, Piece> pieces_;
    int nextId_ = 1;
};
