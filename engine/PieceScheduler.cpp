#include "engine/PieceScheduler.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kAlignment = 64 * 1024;

std::uint64_t AlignUp(std::uint64_t value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

PieceScheduler::Settings PieceScheduler::SettingsFor(std::uint64_t size, int connections, std::uint64_t stallMs) {
    Settings settings;
    settings.connections = std::max(1, connections);
    // About four pieces per connection, between 256 KiB and 16 MiB: large pieces keep requests few on
    // slow links, and the bound keeps the farthest write close to the front of the file.
    settings.pieceBytes = std::clamp<std::uint64_t>(AlignUp(size / (settings.connections * 4u)), 256u << 10, 16u << 20);
    settings.minSplitBytes = std::clamp<std::uint64_t>(AlignUp(size / 64), 64u << 10, 1u << 20);
    settings.stealAfterMs = std::max<std::uint64_t>(1000, stallMs / 2);
    return settings;
}

PieceScheduler::PieceScheduler(std::uint64_t size, const RangeSet& received, const Settings& settings)
    : size_(size), settings_(settings) {
    for (const ByteRange& range : received.Ranges()) {
        if (range.begin < size) received_.Add(range.begin, std::min(range.end, size));
    }
    unassigned_ = received_.Complement(size);
}

int PieceScheduler::Add(std::uint64_t begin, std::uint64_t end, std::uint64_t now) {
    const int id = nextId_++;
    pieces_[id] = Piece{begin, end, begin, now};
    return id;
}

int PieceScheduler::Take(std::uint64_t now) {
    if (unassigned_.Empty()) return TakeOver(now);
    const ByteRange first = unassigned_.Ranges().front();
    std::uint64_t length = settings_.pieceBytes;
    // Near the end the rest is shared out in smaller pieces.
    const std::uint64_t left = unassigned_.Total();
    if (left < settings_.pieceBytes * settings_.connections)
        length = std::max(settings_.minSplitBytes, AlignUp(left / settings_.connections));
    std::uint64_t end = first.begin + length;
    if (end % kAlignment) end = end / kAlignment * kAlignment + kAlignment;
    end = std::min(end, first.end);
    unassigned_.Remove(first.begin, end);
    return Add(first.begin, end, now);
}

// With nothing unassigned: the rest of a stalled piece, or else the back half of the largest piece.
int PieceScheduler::TakeOver(std::uint64_t now) {
    Piece* chosen = nullptr;
    bool chosenStalled = false;
    std::uint64_t chosenRest = 0;
    for (auto& [id, piece] : pieces_) {
        const std::uint64_t from = std::max(piece.position, piece.reservedEnd);
        const std::uint64_t rest = piece.end > from ? piece.end - from : 0;
        if (rest == 0) continue;
        const bool stalled = now >= piece.lastProgress + settings_.stealAfterMs;
        if (!stalled && rest < 2 * settings_.minSplitBytes) continue;
        if (chosen == nullptr || (stalled && !chosenStalled) || (stalled == chosenStalled && rest > chosenRest)) {
            chosen = &piece;
            chosenStalled = stalled;
            chosenRest = rest;
        }
    }
    if (chosen == nullptr) return -1;
    const std::uint64_t from = std::max(chosen->position, chosen->reservedEnd);
    std::uint64_t cut = from;
    if (!chosenStalled) {
        cut = (from + chosenRest / 2) / kAlignment * kAlignment;
        if (cut <= from) cut = from + chosenRest / 2;
    }
    const std::uint64_t end = chosen->end;
    chosen->end = cut;
    return Add(cut, end, now);
}

int PieceScheduler::Assign(std::uint64_t begin, std::uint64_t end, std::uint64_t now) {
    if (begin >= end || end > size_) return -1;
    bool inside = false;
    for (const ByteRange& range : unassigned_.Ranges()) inside = inside || (range.begin <= begin && end <= range.end);
    if (!inside) return -1;
    unassigned_.Remove(begin, end);
    return Add(begin, end, now);
}

ByteRange PieceScheduler::Remaining(int id) const {
    const auto found = pieces_.find(id);
    if (found == pieces_.end()) return {};
    return {found->second.position, std::max(found->second.position, found->second.end)};
}

std::uint64_t PieceScheduler::Reserve(int id, std::uint64_t wanted) {
    const auto found = pieces_.find(id);
    if (found == pieces_.end()) return 0;
    Piece& piece = found->second;
    const std::uint64_t left = piece.end > piece.position ? piece.end - piece.position : 0;
    const std::uint64_t granted = std::min(wanted, left);
    piece.reservedEnd = piece.position + granted;
    return granted;
}

void PieceScheduler::Commit(int id, std::uint64_t bytes, std::uint64_t now) {
    const auto found = pieces_.find(id);
    if (found == pieces_.end()) return;
    Piece& piece = found->second;
    bytes = std::min(bytes, piece.reservedEnd - piece.position);
    if (bytes > 0) {
        received_.Add(piece.position, piece.position + bytes);
        piece.position += bytes;
        piece.lastProgress = now;
    }
    piece.reservedEnd = piece.position;
}

std::uint64_t PieceScheduler::FollowingEnd(int id) const {
    const auto found = pieces_.find(id);
    if (found == pieces_.end()) return 0;
    for (const ByteRange& range : unassigned_.Ranges()) {
        if (range.begin == found->second.end) return range.end;
    }
    return found->second.end;
}

bool PieceScheduler::Extend(int id, std::uint64_t now) {
    const auto found = pieces_.find(id);
    if (found == pieces_.end() || found->second.position < found->second.end) return false;
    Piece& piece = found->second;
    for (const ByteRange& range : unassigned_.Ranges()) {
        if (range.begin != piece.end) continue;
        const std::uint64_t end = std::min(range.end, piece.end + settings_.pieceBytes);
        unassigned_.Remove(piece.end, end);
        piece.end = end;
        piece.lastProgress = now;
        return true;
    }
    return false;
}

void PieceScheduler::Release(int id) {
    const auto found = pieces_.find(id);
    if (found == pieces_.end()) return;
    if (found->second.end > found->second.position) unassigned_.Add(found->second.position, found->second.end);
    pieces_.erase(found);
}
