#pragma once
// The received bytes on their way to the digests.
//
// The digests need the file's bytes in file order. A receiver whose bytes are the next ones the
// digests need (a lone connection always, several connections now and then) hands over the buffer
// it has just written, so the hasher reads nothing back; every other byte, and every byte that
// finds the hand-over full (the hasher is behind), the hasher reads back from the partial file.
// Which way a byte takes changes only the cost, never the digest: a buffer is taken only for the
// bytes right after those hashed or already handed over.
//
// It also remembers whether the hasher sleeps and whether a receiver waits for it (one that is too
// far ahead of the digest), so each wakes the other only then.
//
// Not thread-safe: the run calls it under the task's lock. The hashing itself happens outside.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class HashFeed {
public:
    // How many handed-over buffers may wait for the hasher; beyond them it reads the file.
    static constexpr std::size_t kMostWaiting = 12;
    // How many buffers back from the hasher are kept for the next hand-overs.
    static constexpr std::size_t kMostSpare = 4;

    struct Chunk {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::vector<char> bytes;  // at least `length` long
        std::uint64_t End() const { return offset + length; }
    };
    // What the hasher does next: hash part of a chunk, or read bytes of the file.
    struct Work {
        std::optional<Chunk> chunk;  // hash from `begin` (inside it) to its end, then give it back
        std::uint64_t begin = 0;
        std::uint64_t fileBytes = 0;  // otherwise: read this many bytes of the file at `begin`
    };

    // A receiver wrote `length` bytes at `offset` from `buffer` and counted them as received. When
    // they are the next the digests need and there is room, the buffer is kept and `buffer` becomes
    // another one of the same size (true); otherwise nothing changes.
    bool Offer(std::uint64_t offset, std::vector<char>& buffer, std::size_t length);
    // Every place for waiting buffers is taken.
    bool Full() const { return waiting_.size() >= kMostWaiting; }
    // A receiver waits for the hasher; the hasher wakes it when it has hashed more.
    void ReceiverWaits() { receiverWaiting_ = true; }
    bool TakeReceiverWaiting() {
        const bool waiting = receiverWaiting_;
        receiverWaiting_ = false;
        return waiting;
    }

    // The next work for the hasher, which has hashed `hashed` bytes and may hash up to `available`
    // (the end of the received prefix), at most `mostFileBytes` of the file at once. Empty work
    // (neither a chunk nor file bytes) means nothing to do now; the hasher is then taken to sleep.
    Work Next(std::uint64_t hashed, std::uint64_t available, std::uint64_t mostFileBytes);
    // The hasher is done with a chunk's buffer (hashed up to `hashed`).
    void Done(Chunk&& chunk, std::uint64_t hashed);
    // The hasher hashed up to `hashed` from the file.
    void Hashed(std::uint64_t hashed);

    // True once after the hasher found nothing to do: the receiver that sees it wakes the hasher.
    bool TakeSleeping() {
        const bool sleeping = sleeping_;
        sleeping_ = false;
        return sleeping;
    }

    // Forgets every waiting chunk: the digests start over from byte 0.
    void Clear();

private:
    void Keep(std::vector<char>&& buffer);

    std::deque<Chunk> waiting_;
    std::vector<std::vector<char>> spare_;  // buffers back from the hasher, for the next hand-over
    std::uint64_t fedEnd_ = 0;  // the end of the bytes hashed or waiting in `waiting_`
    bool sleeping_ = false;
    bool receiverWaiting_ = false;
};
