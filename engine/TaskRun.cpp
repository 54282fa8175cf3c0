#include "engine/TaskRun.h"

#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "engine/ConnectionGrowth.h"
#include "engine/ResumeState.h"

namespace {

// Asked for by the first request: small, as its answer decides how the rest is fetched (the file's
// size, validators and ranges), and later pieces follow on the same connection.
constexpr std::uint64_t kProbeBytes = 1u << 20;
constexpr DWORD kReadBytes = 1024 * 1024;  // a read returns what arrived, up to this
constexpr DWORD kHashChunkBytes = 1024 * 1024;
// When the digest has this many received bytes in order before it, receivers wait until it has half
// as many: the digest is the slower part then, and a receiver would only take processor time from it
// and leave bytes to read back. Bytes beyond a gap do not count: they wait for a receiver, not for it.
constexpr std::uint64_t kMostDigestBacklog = 8u << 20;
constexpr DWORD kIdlePollMs = 100;
constexpr DWORD kWatchMs = 250;
constexpr std::uint64_t kSaveIntervalMs = 3000;
constexpr std::uint64_t kSpeedWindowMs = 3000;
constexpr int kMaxRestarts = 3;

DWORD BackoffMs(int failures) { return std::min<DWORD>(4000, 250u << std::min(failures - 1, 4)); }

bool IsTransientStatus(DWORD status) { return status == 408 || status == 429 || status >= 500; }

}  // namespace

void TaskRun::Execute() {
    {
        std::lock_guard guard(task_.lock_);
        task_.runStartTick_ = GetTickCount64();
    }
    effective_ = task_.address;
    Outcome outcome;
    if (!OpenPartial()) {
        outcome = control_.stop ? Outcome::Stopped : Fail(kTaskFailed, kEngineLocalFile);
    } else if (!session_.Open(task_.stallMs, &control_.stop)) {
        outcome = Fail(kTaskEnded, kEngineConnection);
    } else {
        outcome = Attempt();
        while (outcome == Outcome::Restart) {
            outcome = ++restarts_ > kMaxRestarts ? Fail(kTaskEnded, kEngineFileChanged) : Attempt();
        }
    }
    StopHasher();
    file_.Release();
    std::lock_guard guard(task_.lock_);
    if (outcome == Outcome::Stopped || (outcome == Outcome::Failed && control_.stop)) {
        task_.status_ = kTaskWaiting;
        task_.error_ = kEngineStopped;
    }
    task_.endTick_ = GetTickCount64();
    task_.speed_ = 0;
    task_.receiving_ = 0;
}

TaskRun::Outcome TaskRun::Fail(int status, int code) {
    std::lock_guard guard(task_.lock_);
    task_.status_ = status;
    task_.error_ = code;
    return Outcome::Failed;
}

void TaskRun::SetStatus(int status, int code) {
    std::lock_guard guard(task_.lock_);
    if (control_.stop) return;
    task_.status_ = status;
    task_.error_ = code;
}

bool TaskRun::OpenPartial() {
    const int created = SHCreateDirectoryExW(nullptr, task_.folder.c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS && created != ERROR_FILE_EXISTS) return false;
    if (!file_.Open(task_.partialPath)) return false;
    LARGE_INTEGER size{};
    const bool sized = file_.Use([&](HANDLE file) { return GetFileSizeEx(file, &size) != FALSE; });

    // Every start looks at the files again, also after a pause inside this process: what an earlier
    // run of this task remembers counts only when the partial file and its state file still say the
    // same (a file deleted or replaced underneath starts the download over).
    std::lock_guard guard(task_.lock_);
    const bool earlierRun = task_.progressKnown_;
    task_.progressKnown_ = false;
    ResumeState state;
    const bool stateReadable = (earlierRun || task_.resumeAcrossRuns) && LoadResumeState(task_.statePath, state);
    const bool sameVersion = !earlierRun || (state.size == task_.size_ && state.entityTag == task_.entityTag_ &&
                                             state.lastModified == task_.lastModified_);
    if (stateReadable && sameVersion && sized &&
        static_cast<std::uint64_t>(size.QuadPart) == state.size && !(state.entityTag.empty() && state.lastModified.empty())) {
        task_.progressKnown_ = true;
        task_.size_ = state.size;
        task_.entityTag_ = state.entityTag;
        task_.lastModified_ = state.lastModified;
        task_.received_ = RangeSet(state.received);
        task_.digests_.Reset();
        task_.hashed_ = 0;
        feed_.Clear();
        task_.totalBytes_ = state.size;
        task_.doneBytes_ = task_.received_.Total();
        savedRanges_ = task_.received_.Ranges();
    } else if (earlierRun) {
        task_.size_ = 0;
        task_.entityTag_.clear();
        task_.lastModified_.clear();
        task_.received_.Clear();
        task_.totalBytes_ = 0;
        task_.doneBytes_ = 0;
    }
    return true;
}

bool TaskRun::WriteAt(std::uint64_t offset, const void* data, DWORD length) {
    return file_.Use([&](HANDLE file) {
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(offset);
        position.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        return WriteFile(file, data, length, &written, &position) && written == length;
    });
}

bool TaskRun::SetPartialSize(std::uint64_t size) {
    return file_.Use([&](HANDLE file) {
        LARGE_INTEGER current{};
        if (GetFileSizeEx(file, &current) && static_cast<std::uint64_t>(current.QuadPart) == size) return true;
        LARGE_INTEGER target{};
        target.QuadPart = static_cast<LONGLONG>(size);
        return SetFilePointerEx(file, target, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    });
}

void TaskRun::DiscardProgress() {
    StopHasher();
    // The state goes first: it must never outlive the bytes it names.
    file_.Use([&](HANDLE) { return DeleteFileW(task_.statePath.c_str()) != FALSE; });
    savedRanges_.clear();
    SetPartialSize(0);
    std::lock_guard guard(task_.lock_);
    task_.progressKnown_ = false;
    task_.size_ = 0;
    task_.entityTag_.clear();
    task_.lastModified_.clear();
    task_.received_.Clear();
    task_.digests_.Reset();
    task_.hashed_ = 0;
    feed_.Clear();
    task_.totalBytes_ = 0;
    task_.doneBytes_ = 0;
    scheduler_.reset();
    streamPosition_ = 0;
    streamEnded_ = false;
    hashFailed_ = false;
}

void TaskRun::SaveState() {
    if (!scheduler_ || singleOnly_ || (entityTag_.empty() && lastModified_.empty())) return;
    lastSaveTick_ = GetTickCount64();
    std::vector<ByteRange> ranges;
    {
        std::lock_guard guard(task_.lock_);
        ranges = scheduler_->Received().Ranges();
    }
    if (ranges.empty() || ranges == savedRanges_) return;
    // Everything in `ranges` was written before this flush began, so the state names only bytes that
    // are on the disk once the flush returns.
    const bool saved = file_.Use([&](HANDLE file) {
        return FlushFileBuffers(file) &&
               SaveResumeState(task_.statePath, task_.stateTempPath, ResumeState{size_, entityTag_, lastModified_, ranges});
    });
    if (saved) savedRanges_ = std::move(ranges);
}

void TaskRun::LetGoOfFiles() {
    if (file_.Released()) return;
    StopHasher();
    SaveState();
    file_.Release();
}

void TaskRun::SampleSpeed() {
    const std::uint64_t now = GetTickCount64();
    if (!samples_.empty() && now - samples_.back().first < 200) return;
    samples_.emplace_back(now, runBytes_.load());
    while (samples_.size() > 2 && now - samples_[1].first >= kSpeedWindowMs) samples_.pop_front();
    const auto& [oldest, oldBytes] = samples_.front();
    if (now - oldest < 500) return;
    const std::uint64_t speed = (samples_.back().second - oldBytes) * 1000 / (now - oldest);
    task_.speed_ = static_cast<std::int32_t>(std::min<std::uint64_t>(speed, INT32_MAX));
}

// ---- Hashing -------------------------------------------------------------------------------------

void TaskRun::StartHasher() {
    StopHasher();
    hasherStop_ = false;
    hasherRunning_ = true;
    hasher_.Reset(StartEngineThread([this] {
        Hasher();
        hasherRunning_ = false;
        SetEvent(hashedMore_.Get());  // a receiver waiting for it reads on
    }, false));
    if (!hasher_) hashFailed_ = true, hasherRunning_ = false;
}

void TaskRun::StopHasher() {
    if (!hasher_) return;
    hasherStop_ = true;
    SetEvent(hashWake_.Get());
    WaitForSingleObject(hasher_.Get(), INFINITE);
    hasher_.Reset();
}

// Feeds the digests with the file's bytes in order as the received prefix grows: from the buffers the
// receivers hand over, or read back through its own handle (from the cache, right behind the writes).
void TaskRun::Hasher() {
    UniqueHandle file(CreateFileW(task_.partialPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(kHashChunkBytes);
    } catch (...) {
    }
    if (!file || buffer.empty()) {
        hashFailed_ = true;
        return;
    }
    // A stop ends it too: the files may be handed to another task before the run ends.
    while (!hasherStop_ && !control_.stop) {
        std::uint64_t available = 0, total = 0, hashed = 0;
        bool ended = false;
        HashFeed::Work work;
        bool wakeReceiver = false;
        {
            std::lock_guard guard(task_.lock_);
            hashed = task_.hashed_;
            if (scheduler_) {
                available = scheduler_->Received().PrefixEnd();
                total = scheduler_->Size();
                ended = true;
            } else {
                available = total = streamPosition_;
                ended = streamEnded_;
            }
            work = feed_.Next(hashed, available, kHashChunkBytes);
        }
        if (work.chunk) {
            const std::uint64_t skip = work.begin - work.chunk->offset;
            task_.digests_.Update(work.chunk->bytes.data() + skip, static_cast<std::size_t>(work.chunk->length - skip));
            {
                std::lock_guard guard(task_.lock_);
                task_.hashed_ = work.chunk->End();
                feed_.Done(std::move(*work.chunk), task_.hashed_);
                wakeReceiver = feed_.TakeReceiverWaiting();
            }
            if (wakeReceiver) SetEvent(hashedMore_.Get());
            continue;
        }
        if (work.fileBytes > 0) {
            const DWORD length = static_cast<DWORD>(work.fileBytes);
            OVERLAPPED position{};
            position.Offset = static_cast<DWORD>(hashed);
            position.OffsetHigh = static_cast<DWORD>(hashed >> 32);
            DWORD read = 0;
            if (!ReadFile(file.Get(), buffer.data(), length, &read, &position) || read != length) {
                hashFailed_ = true;
                return;
            }
            task_.digests_.Update(buffer.data(), read);
            {
                std::lock_guard guard(task_.lock_);
                task_.hashed_ = hashed + read;
                feed_.Hashed(task_.hashed_);
                wakeReceiver = feed_.TakeReceiverWaiting();
            }
            if (wakeReceiver) SetEvent(hashedMore_.Get());
            continue;
        }
        if (ended && hashed >= total) {
            std::lock_guard guard(task_.lock_);
            const std::uint64_t now = GetTickCount64();
            task_.digestLagMs_ = static_cast<std::uint32_t>(lastByteTick_ && now > lastByteTick_ ? now - lastByteTick_ : 0);
            return;
        }
        WaitForSingleObject(hashWake_.Get(), 200);
    }
}

bool TaskRun::FeedHasher(std::uint64_t offset, std::vector<char>& buffer, DWORD length, bool& behind) {
    feed_.Offer(offset, buffer, length);
    behind = DigestBehind(kMostDigestBacklog);
    return feed_.TakeSleeping();
}

bool TaskRun::DigestBehind(std::uint64_t most) const {
    const std::uint64_t hashable = scheduler_ ? scheduler_->Received().PrefixEnd() : streamPosition_;
    return task_.hashed_ >= earlierPrefix_ && hashable > task_.hashed_ + most;
}

void TaskRun::WaitForHasher() {
    heldBack_ = true;
    while (hasherRunning_ && !ShouldEnd()) {
        {
            std::lock_guard guard(task_.lock_);
            if (!DigestBehind(kMostDigestBacklog / 2)) return;
            ResetEvent(hashedMore_.Get());
            feed_.ReceiverWaits();
        }
        WaitForSingleObject(hashedMore_.Get(), 50);
    }
}

// ---- The download ----------------------------------------------------------------------------------

TaskRun::Outcome TaskRun::Attempt() {
    if (control_.stop) return Outcome::Stopped;
    flag_ = kNoFlag;
    if (singleOnly_) return SingleStream(std::nullopt, HttpAnswer{});
    return Probe();
}

std::wstring TaskRun::IfRangeValue() const { return !entityTag_.empty() ? entityTag_ : lastModified_; }

TaskRun::Outcome TaskRun::Probe() {
    bool resuming = false;
    ByteRange asked{0, kProbeBytes};
    {
        std::lock_guard guard(task_.lock_);
        if (task_.progressKnown_ && !task_.received_.Empty()) {
            resuming = true;
            size_ = task_.size_;
            entityTag_ = task_.entityTag_;
            lastModified_ = task_.lastModified_;
            const RangeSet missing = task_.received_.Complement(task_.size_);
            if (missing.Empty()) {
                asked = {0, 1};  // all received: the request only confirms the validators
            } else {
                const ByteRange first = missing.Ranges().front();
                asked = {first.begin, std::min(first.end, first.begin + kProbeBytes)};
            }
        }
    }
    const std::wstring ifRange = resuming ? IfRangeValue() : std::wstring();

    HttpRequest request;
    HttpAnswer answer;
    for (int attempt = 0;; ++attempt) {
        if (control_.stop) return Outcome::Stopped;
        const int code = request.Send(session_, task_.address, asked, ifRange, answer);
        if (code == kEngineCertificate || code == kEngineRedirect) return Fail(kTaskEnded, code);
        if (code == 0 && !IsTransientStatus(answer.status)) break;
        if (attempt >= task_.retryCount) return Fail(kTaskEnded, code ? code : static_cast<int>(answer.status));
        if (WaitStop(BackoffMs(attempt + 1))) return Outcome::Stopped;
    }
    HttpAddress final;
    if (ParseHttpAddress(answer.finalAddress, final)) {
        std::lock_guard guard(task_.lock_);
        effective_ = final;
    }
    // A length no download of ours has is this link's fault: another link may serve the file.
    if (Unbelievable(answer)) {
        request.Close();
        return Fail(kTaskEnded, kEngineBadAnswer);
    }

    switch (answer.status) {
        case 206: {
            if (answer.rangeTotal) expectedSize_ = answer.rangeTotal;
            const bool fits = answer.hasRange && answer.rangeTotal && answer.range.begin == asked.begin &&
                              answer.range.end <= asked.end &&
                              (!answer.contentLength || *answer.contentLength == answer.range.Length());
            if (!fits) {
                // Ranges that do not fit what was asked: one stream of the whole file.
                request.Close();
                if (resuming) DiscardProgress();
                singleOnly_ = true;
                return SingleStream(std::nullopt, HttpAnswer{});
            }
            if (resuming && (*answer.rangeTotal != size_ || ValidatorsDiffer(answer))) {
                request.Close();
                DiscardProgress();
                expectedSize_.reset();
                return Outcome::Restart;  // the file changed: start over
            }
            if (answer.entityTag.empty() && answer.lastModified.empty()) {
                // Nothing vouches that later pieces come from the same file: one stream.
                request.Close();
                if (resuming) DiscardProgress();
                singleOnly_ = true;
                return SingleStream(std::nullopt, HttpAnswer{});
            }
            if (!resuming) {
                DiscardProgress();  // whatever an earlier attempt left in the partial file
                size_ = *answer.rangeTotal;
                entityTag_ = answer.entityTag;
                lastModified_ = answer.lastModified;
                std::lock_guard guard(task_.lock_);
                task_.progressKnown_ = true;
                task_.size_ = size_;
                task_.entityTag_ = entityTag_;
                task_.lastModified_ = lastModified_;
            }
            return Segmented(std::move(request), answer.range);
        }
        case 200:
            if (resuming) {
                // The server sent the whole file: it changed, or ranges are no longer served.
                request.Close();
                DiscardProgress();
                return Outcome::Restart;
            }
            DiscardProgress();
            expectedSize_.reset();
            return SingleStream(std::move(request), answer);
        case 416:
            request.Close();
            if (resuming) {
                DiscardProgress();
                expectedSize_.reset();
                return Outcome::Restart;
            }
            if (answer.rangeTotal && *answer.rangeTotal == 0) {
                DiscardProgress();  // an empty file
                {
                    std::lock_guard guard(task_.lock_);
                    streamEnded_ = true;
                    lastByteTick_ = GetTickCount64();
                }
                return Finish();
            }
            singleOnly_ = true;
            return SingleStream(std::nullopt, HttpAnswer{});
        default:
            request.Close();
            if (answer.status >= 300 && answer.status < 400) return Fail(kTaskEnded, kEngineRedirect);
            return Fail(kTaskEnded, static_cast<int>(answer.status));
    }
}

// The answer must name the file by the same validators as the probe did, each of them: an ETag that
// is gone or turned weak, a Last-Modified that appears or goes, is another file as far as we can tell.
// (A server that ignores If-Range and sends the range of a changed file shows itself here too.)
bool TaskRun::ValidatorsDiffer(const HttpAnswer& answer) const {
    return answer.entityTag != entityTag_ || answer.lastModified != lastModified_;
}

bool TaskRun::Unbelievable(const HttpAnswer& answer) {
    return (answer.contentLength && *answer.contentLength > kMaxBelievableBytes) ||
           (answer.rangeTotal && *answer.rangeTotal > kMaxBelievableBytes);
}

TaskRun::Fit TaskRun::CheckPieceAnswer(const HttpAnswer& answer, const ByteRange& asked, int& code) const {
    if (Unbelievable(answer)) return Fit::Unbelievable;
    switch (answer.status) {
        case 206:
            if (!answer.hasRange) return Fit::RangesUnusable;
            if (!answer.rangeTotal || *answer.rangeTotal != size_ || ValidatorsDiffer(answer)) return Fit::Changed;
            if (answer.range.begin != asked.begin || answer.range.end > asked.end) return Fit::RangesUnusable;
            if (answer.contentLength && *answer.contentLength != answer.range.Length()) {
                code = kEngineBadAnswer;
                return Fit::Retry;
            }
            return Fit::Good;
        case 200:
            if (ValidatorsDiffer(answer) || (answer.contentLength && *answer.contentLength != size_)) return Fit::Changed;
            return Fit::RangesUnusable;
        case 416:
            if (answer.rangeTotal && *answer.rangeTotal != size_) return Fit::Changed;
            return Fit::RangesUnusable;
        default:
            if (answer.status >= 300 && answer.status < 400) {
                code = kEngineRedirect;
                return Fit::Retry;
            }
            if (answer.status >= 400 && answer.status < 600) {
                code = static_cast<int>(answer.status);
                // An address reached through a redirect may have expired: ask the original again.
                return IsTransientStatus(answer.status) ? Fit::Retry : Fit::RetryOriginal;
            }
            code = kEngineBadAnswer;
            return Fit::Retry;
    }
}

TaskRun::Outcome TaskRun::Segmented(HttpRequest probe, const ByteRange& served) {
    if (!SetPartialSize(size_)) {
        probe.Close();
        return Fail(kTaskFailed, kEngineLocalFile);
    }
    int firstPiece = -1;
    {
        std::lock_guard guard(task_.lock_);
        scheduler_.emplace(size_, task_.received_,
                           PieceScheduler::SettingsFor(size_, task_.connectionCount, task_.stallMs));
        firstPiece = scheduler_->Assign(served.begin, served.end, GetTickCount64());
        earlierPrefix_ = scheduler_->Received().PrefixEnd();
        task_.totalBytes_ = size_;
        task_.doneBytes_ = scheduler_->Received().Total();
    }
    if (firstPiece < 0) probe.Close();
    StartHasher();

    // Connections start one by one as the growth rule asks for them; the probe's connection is the
    // first. A slot whose connection retired (fewer were wanted) may start again later; one that ended
    // for any other reason (nothing left, retries used up) stays ended.
    const int most = std::clamp(task_.connectionCount, 1, kMostConnections);
    std::vector<UniqueHandle> slots(most);
    ConnectionGrowth growth(most, GetTickCount64());
    wanted_ = 1;
    for (auto& retired : retired_) retired = false;
    auto first = std::make_shared<HttpRequest>(std::move(probe));
    slots[0].Reset(StartEngineThread([this, first, firstPiece, served] {
        Worker(0, firstPiece >= 0 ? std::optional<HttpRequest>(std::move(*first)) : std::nullopt, firstPiece, served);
    }, false));
    first.reset();
    if (!slots[0]) {
        std::lock_guard guard(task_.lock_);
        if (firstPiece >= 0) scheduler_->Release(firstPiece);
    }

    lastSaveTick_ = GetTickCount64();
    SampleSpeed();
    while (true) {
        std::vector<HANDLE> handles;
        for (const UniqueHandle& slot : slots) {
            if (slot) handles.push_back(slot.Get());
        }
        if (handles.empty() ||
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, kWatchMs) != WAIT_TIMEOUT)
            break;
        SampleSpeed();
        if (control_.stop) {
            LetGoOfFiles();
            continue;
        }
        if (GetTickCount64() - lastSaveTick_ >= kSaveIntervalMs) SaveState();
        if (flag_ != kNoFlag) continue;
        wanted_ = growth.Update(GetTickCount64(), runBytes_, task_.receiving_, heldBack_.exchange(false));
        for (int i = 1; i < wanted_; ++i) {
            if (slots[i] && !(retired_[i] && WaitForSingleObject(slots[i].Get(), 0) == WAIT_OBJECT_0)) continue;
            retired_[i] = false;
            slots[i].Reset(StartEngineThread([this, i] { Worker(i, std::nullopt, -1, ByteRange{}); }, false));
        }
    }
    task_.receiving_ = 0;

    bool complete = false;
    {
        std::lock_guard guard(task_.lock_);
        task_.received_ = scheduler_->Received();
        complete = scheduler_->Complete();
    }
    switch (flag_.load()) {
        case kFlagLocalFile:
            SaveState();
            return Fail(kTaskFailed, kEngineLocalFile);
        case kFlagChanged:
            DiscardProgress();
            expectedSize_.reset();
            return Outcome::Restart;
        case kFlagRangesUnusable:
            DiscardProgress();
            singleOnly_ = true;
            return Outcome::Restart;
        case kFlagUnbelievable:
            SaveState();
            return Fail(kTaskEnded, kEngineBadAnswer);
        default:
            break;
    }
    if (complete) return Finish();
    SaveState();
    if (control_.stop) return Outcome::Stopped;
    return Fail(kTaskEnded, lastError_);
}

void TaskRun::Worker(int slot, std::optional<HttpRequest> request, int piece, ByteRange served) {
    std::vector<char> buffer(kReadBytes);
    int failures = 0;
    bool progressed = false;
    bool useOriginal = false;
    const std::wstring ifRange = IfRangeValue();

    while (!ShouldEnd()) {
        if (piece < 0) {
            if (slot >= wanted_) {
                retired_[slot] = true;  // fewer connections are wanted: this one ends between pieces
                break;
            }
            int active = 0;
            {
                std::lock_guard guard(task_.lock_);
                piece = scheduler_->Take(GetTickCount64());
                active = scheduler_->ActivePieces();
            }
            if (piece < 0) {
                // Nothing to hand out now; another connection may stall or fail and leave work.
                if (active == 0 || WaitStop(kIdlePollMs)) break;
                continue;
            }
        }

        int code = 0;
        if (!request) {
            ByteRange asked;
            HttpAddress address;
            {
                std::lock_guard guard(task_.lock_);
                asked = scheduler_->Remaining(piece);
                // A lone connection asks for everything up to the next piece of another one, and
                // reads on from piece to piece in the same answer.
                if (wanted_ == 1 && asked.begin < asked.end) asked.end = scheduler_->FollowingEnd(piece);
                address = useOriginal ? task_.address : effective_;
            }
            if (asked.begin >= asked.end) {
                std::lock_guard guard(task_.lock_);
                scheduler_->Release(piece);
                piece = -1;
                continue;
            }
            request.emplace();
            HttpAnswer answer;
            code = request->Send(session_, address, asked, ifRange, answer);
            if (code == 0) {
                switch (CheckPieceAnswer(answer, asked, code)) {
                    case Fit::Changed:
                        Raise(kFlagChanged);
                        break;
                    case Fit::RangesUnusable:
                        Raise(kFlagRangesUnusable);
                        break;
                    case Fit::Unbelievable:
                        Raise(kFlagUnbelievable);
                        break;
                    case Fit::Good:
                        served = answer.range;
                        if (useOriginal) {
                            HttpAddress final;
                            std::lock_guard guard(task_.lock_);
                            if (ParseHttpAddress(answer.finalAddress, final)) effective_ = final;
                        }
                        useOriginal = false;
                        break;
                    case Fit::Retry:
                        break;
                    case Fit::RetryOriginal:
                        useOriginal = true;
                        break;
                }
                if (flag_ != kNoFlag) break;
            }
        }

        bool received = false;
        if (code == 0) {
            ++task_.receiving_;
            while (!ShouldEnd()) {
                std::uint64_t position = 0, granted = 0;
                {
                    std::lock_guard guard(task_.lock_);
                    position = scheduler_->Remaining(piece).begin;
                    if (position < served.end) {
                        granted = scheduler_->Reserve(piece, std::min<std::uint64_t>(kReadBytes, served.end - position));
                        // The piece is done and the answer goes on: its bytes make the next piece.
                        if (granted == 0 && scheduler_->Extend(piece, GetTickCount64()))
                            granted = scheduler_->Reserve(piece, std::min<std::uint64_t>(kReadBytes, served.end - position));
                    }
                }
                if (granted == 0) break;  // the piece is done, was shortened, or this answer has no more of it
                DWORD got = 0;
                code = request->Read(buffer.data(), static_cast<DWORD>(granted), got);
                const std::uint64_t now = GetTickCount64();
                if (got > 0 && !WriteAt(position, buffer.data(), got)) {
                    {
                        std::lock_guard guard(task_.lock_);
                        scheduler_->Commit(piece, 0, now);
                    }
                    // After a stop the files may have been taken away: nothing to report.
                    if (!control_.stop) Raise(kFlagLocalFile);
                    break;
                }
                std::uint64_t done = 0;
                bool wakeHasher = false, behind = false;
                {
                    std::lock_guard guard(task_.lock_);
                    scheduler_->Commit(piece, got, now);
                    done = scheduler_->Received().Total();
                    if (scheduler_->Complete()) lastByteTick_ = now;
                    if (got > 0) wakeHasher = FeedHasher(position, buffer, got, behind);
                }
                task_.doneBytes_ = done;
                if (wakeHasher) SetEvent(hashWake_.Get());
                if (behind) WaitForHasher();
                if (got > 0) {
                    runBytes_ += got;
                    received = progressed = true;
                    MarkTransferring();
                }
                if (code != 0 || got == 0) {
                    if (code == 0) code = kEngineConnection;  // the answer ended before its length
                    break;
                }
            }
            --task_.receiving_;
        }
        // An answer read to its end leaves its connection to the next piece's request; an unread
        // rest (the piece was shortened) closes it.
        request.reset();
        if (ShouldEnd()) break;

        ByteRange left;
        {
            std::lock_guard guard(task_.lock_);
            left = scheduler_->Remaining(piece);
            if (code == 0 && left.begin >= left.end) {
                scheduler_->Release(piece);
                piece = -1;
            }
        }
        if (piece < 0) continue;
        if (code == 0 && received) continue;  // a shorter answer than asked: ask for the rest
        if (code == 0) code = kEngineBadAnswer;

        // A failed request: the piece goes back, the connection waits and tries again.
        {
            std::lock_guard guard(task_.lock_);
            scheduler_->Release(piece);
            piece = -1;
        }
        if (progressed) failures = 0;
        progressed = false;
        lastError_ = code;
        if (++failures > task_.retryCount || WaitStop(BackoffMs(failures))) break;
    }
    if (piece >= 0) {
        std::lock_guard guard(task_.lock_);
        scheduler_->Release(piece);
    }
}

void TaskRun::MarkTransferring() {
    if (transferring_.exchange(true)) return;
    SetStatus(kTaskTransferring, kEngineOk);
}

TaskRun::Outcome TaskRun::SingleStream(std::optional<HttpRequest> request, HttpAnswer answer) {
    singleOnly_ = true;
    file_.Use([&](HANDLE) { return DeleteFileW(task_.statePath.c_str()) != FALSE; });  // one stream cannot continue later
    savedRanges_.clear();
    {
        std::lock_guard guard(task_.lock_);
        task_.progressKnown_ = false;
        task_.received_.Clear();
        scheduler_.reset();
    }
    std::vector<char> buffer(kReadBytes);
    for (int attempts = 0;;) {
        if (control_.stop) return Outcome::Stopped;
        int code = 0;
        if (!request) {
            request.emplace();
            code = request->Send(session_, task_.address, std::nullopt, std::wstring(), answer);
            if (code == kEngineCertificate || code == kEngineRedirect) return Fail(kTaskEnded, code);
            if (code == 0 && answer.status != 200) {
                if (answer.status >= 300 && answer.status < 400) return Fail(kTaskEnded, kEngineRedirect);
                if (!IsTransientStatus(answer.status)) return Fail(kTaskEnded, static_cast<int>(answer.status));
                code = static_cast<int>(answer.status);
            }
        }
        if (code == 0 && Unbelievable(answer)) return Fail(kTaskEnded, kEngineBadAnswer);
        // A whole-file answer must agree with the size an earlier ranged answer gave.
        if (code == 0 && expectedSize_ && answer.contentLength && *answer.contentLength != *expectedSize_)
            code = kEngineBadAnswer;
        if (code == 0) {
            StopHasher();
            const std::optional<std::uint64_t> length = answer.contentLength ? answer.contentLength : expectedSize_;
            if (!SetPartialSize(0) || (length && !SetPartialSize(*length))) return Fail(kTaskFailed, kEngineLocalFile);
            {
                std::lock_guard guard(task_.lock_);
                streamPosition_ = 0;
                streamEnded_ = false;
                earlierPrefix_ = 0;
                task_.digests_.Reset();
                task_.hashed_ = 0;
                feed_.Clear();
                task_.totalBytes_ = length.value_or(0);
                task_.doneBytes_ = 0;
            }
            StartHasher();
            std::uint64_t position = 0;
            bool ended = false;
            task_.receiving_ = 1;
            while (!control_.stop) {
                DWORD wanted = kReadBytes;
                if (length) {
                    if (position >= *length) {
                        ended = true;
                        break;
                    }
                    wanted = static_cast<DWORD>(std::min<std::uint64_t>(wanted, *length - position));
                }
                DWORD got = 0;
                code = request->Read(buffer.data(), wanted, got);
                if (got > 0) {
                    if (!WriteAt(position, buffer.data(), got)) {
                        task_.receiving_ = 0;
                        return Fail(kTaskFailed, kEngineLocalFile);
                    }
                    bool wakeHasher = false, behind = false;
                    {
                        std::lock_guard guard(task_.lock_);
                        streamPosition_ = position + got;
                        wakeHasher = FeedHasher(position, buffer, got, behind);
                    }
                    position += got;
                    task_.doneBytes_ = position;
                    runBytes_ += got;
                    if (wakeHasher) SetEvent(hashWake_.Get());
                    if (behind) WaitForHasher();
                    MarkTransferring();
                    SampleSpeed();
                }
                if (code != 0) break;
                if (got == 0) {
                    ended = true;
                    break;
                }
            }
            task_.receiving_ = 0;
            request.reset();
            if (control_.stop) return Outcome::Stopped;
            if (ended && (!length || position == *length)) {
                {
                    std::lock_guard guard(task_.lock_);
                    streamEnded_ = true;
                    size_ = position;
                    task_.size_ = position;
                    task_.totalBytes_ = position;
                    lastByteTick_ = GetTickCount64();
                }
                SetEvent(hashWake_.Get());
                return Finish();
            }
            if (code == 0) code = kEngineConnection;  // the answer ended before its length
        }
        request.reset();
        if (++attempts > task_.retryCount) return Fail(kTaskEnded, code);
        if (WaitStop(BackoffMs(attempts))) return Outcome::Stopped;
    }
}

TaskRun::Outcome TaskRun::Finish() {
    // The digest follows the last byte closely; wait for it (the hasher ends at a stop too, and then
    // the bytes stay for a later run).
    if (hasher_) WaitForSingleObject(hasher_.Get(), INFINITE);
    hasher_.Reset();
    if (control_.stop) {
        SaveState();
        return Outcome::Stopped;
    }
    // The rename happens before any release can: a stop that came first leaves the files alone.
    bool moved = false;
    const bool held = file_.CloseAndUse([&] {
        moved = MoveFileExW(task_.partialPath.c_str(), task_.finalPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
        if (moved) DeleteFileW(task_.statePath.c_str());
    });
    if (!held) return Outcome::Stopped;
    if (!moved) return Fail(kTaskFailed, kEngineLocalFile);

    std::lock_guard guard(task_.lock_);
    task_.digestKnown_ = !hashFailed_ && task_.hashed_ == task_.size_;
    task_.sha256Known_ = false;
    if (task_.digestKnown_) task_.digests_.Finish(task_.digest_, task_.sha256_, task_.sha256Known_);
    task_.progressKnown_ = false;
    task_.received_.Clear();
    task_.totalBytes_ = task_.size_;
    task_.doneBytes_ = task_.size_;
    task_.status_ = kTaskComplete;
    task_.error_ = kEngineOk;
    return Outcome::Complete;
}
