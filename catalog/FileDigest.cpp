/*
 * Reads a file from start to end in 1 MiB blocks and feeds each block to an MD5 or SHA-256
 * calculator. The file's size and the bytes done so far are published in atomics for other
 * threads. A stop request is noticed before the file is opened and before each block.
 */
#include "catalog/FileDigest.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "foundation/Md5.h"
#include "foundation/Sha256.h"
#include "framework/Handles.h"

namespace {

// Large reads: images are several GiB and the disk, not MD5, should set the pace.
constexpr DWORD kReadBlockBytes = 1024 * 1024;

}  // namespace

bool FileDigest::ReadAll(const std::wstring& path,
                         const std::function<bool(const std::uint8_t*, std::size_t)>& feed) {
    // Progress is reset first, and the guard below clears running_ on every return path, failures
    // included.
    total_ = 0;
    done_ = 0;
    running_ = true;
    struct RunningFlag {
        std::atomic<bool>& flag;
        ~RunningFlag() { flag = false; }
    } runningFlag{running_};

    if (stop_) return false;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
    total_ = static_cast<std::uint64_t>(size.QuadPart);

    std::vector<std::uint8_t> block(kReadBlockBytes);
    std::uint64_t left = total_;
    while (left > 0) {
        if (stop_) return false;
        // Each read asks for at most one block, so the count fits a DWORD. For a 2.5 MiB file the
        // last read asks for 0.5 MiB.
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, block.size()));
        DWORD read = 0;
        // A failed or short read must not pass off the digest of a part as the file's.
        if (!ReadFile(file.Get(), block.data(), want, &read, nullptr) || read == 0) return false;
        if (!feed(block.data(), read)) return false;
        left -= read;
        done_ += read;
    }
    return true;
}

std::wstring FileDigest::Compute(const std::wstring& path) {
    Md5 md5;
    const auto feed = [&md5](const std::uint8_t* data, std::size_t length) {
        md5.Update(data, length);
        return true;
    };
    return ReadAll(path, feed) ? md5.FinishHex() : std::wstring();
}

std::wstring FileDigest::ComputeSha256(const std::wstring& path) {
    Sha256 sha;
    // With no usable SHA-256 calculator, the result is empty before the file is opened, and
    // progress keeps its earlier values.
    if (!sha.Ready()) return {};
    const auto feed = [&sha](const std::uint8_t* data, std::size_t length) { return sha.Update(data, length); };
    return ReadAll(path, feed) ? sha.FinishHex() : std::wstring();
}
