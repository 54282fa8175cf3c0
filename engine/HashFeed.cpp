/*
 * Passes received bytes to the hasher in file order and reuses the buffers that carry them. Offer
 * keeps a receiver's buffer only when its bytes start exactly at fedEnd_, and gives the receiver a
 * buffer of the same size in return. Next gives the hasher either the front waiting chunk or a
 * stretch of the partial file to read. Done and Hashed return buffers to the spares and move
 * fedEnd_ forward, which decides which offset the next Offer must start at.
 */
#include "engine/HashFeed.h"

#include <algorithm>
#include <new>

bool HashFeed::Offer(std::uint64_t offset, std::vector<char>& buffer, std::size_t length) {
    if (length == 0 || length > buffer.size() || offset != fedEnd_ || Full()) return false;
    std::vector<char> replacement;
    // Spares of another size are dropped while searching, so after a size change the spare list
    // empties instead of filling with unusable buffers.
    while (!spare_.empty() && replacement.empty()) {
        if (spare_.back().size() == buffer.size()) replacement = std::move(spare_.back());
        spare_.pop_back();
    }
    if (replacement.empty()) {
        try {
            replacement.resize(buffer.size());
        } catch (const std::bad_alloc&) {
            return false;  // the hasher reads these bytes back from the file
        }
    }
    waiting_.push_back(Chunk{offset, length, std::move(buffer)});
    buffer = std::move(replacement);
    fedEnd_ += length;
    return true;
}

HashFeed::Work HashFeed::Next(std::uint64_t hashed, std::uint64_t available, std::uint64_t mostFileBytes) {
    sleeping_ = false;
    // Chunks wholly below `hashed` were already covered by reading the file; their buffers go back
    // to the spares.
    while (!waiting_.empty() && waiting_.front().End() <= hashed) {
        Keep(std::move(waiting_.front().bytes));
        waiting_.pop_front();
    }
    Work work;
    work.begin = hashed;
    // Hashed 100, chunk [80, 180), available 200: the chunk is handed over with begin 100, so only
    // its last 80 bytes are hashed.
    if (!waiting_.empty() && waiting_.front().offset <= hashed && waiting_.front().End() <= available) {
        work.chunk = std::move(waiting_.front());
        waiting_.pop_front();
        return work;
    }
    // The file up to the next chunk (there is a gap only when bytes were skipped).
    std::uint64_t end = available;
    if (!waiting_.empty()) end = std::min(end, waiting_.front().offset);
    if (hashed < end) {
        // Hashed 0, available 1000, next chunk at 600, mostFileBytes 256: the hasher reads 256
        // bytes of the file at 0.
        work.fileBytes = std::min(mostFileBytes, end - hashed);
        return work;
    }
    sleeping_ = true;
    return work;
}

void HashFeed::Done(Chunk&& chunk, std::uint64_t hashed) {
    Keep(std::move(chunk.bytes));
    Hashed(hashed);
}

// The max keeps a file read that ends behind the waiting chunks from pulling fedEnd_ back.
void HashFeed::Hashed(std::uint64_t hashed) { fedEnd_ = std::max(fedEnd_, hashed); }

void HashFeed::Clear() {
    for (Chunk& chunk : waiting_) Keep(std::move(chunk.bytes));
    waiting_.clear();
    fedEnd_ = 0;
    sleeping_ = receiverWaiting_ = false;
}

void HashFeed::Keep(std::vector<char>&& buffer) {
    if (spare_.size() < kMostSpare && !buffer.empty()) spare_.push_back(std::move(buffer));
}
