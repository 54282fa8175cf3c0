#pragma once
// MD5 (RFC 1321), incremental.
#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
public:
    Md5();
    void Update(const void* data, std::size_t length);
    // Ends the computation; the object must not be updated afterwards.
    void Finish(std::uint8_t digest[16]);
    std::wstring FinishHex();

private:
    void Transform(const std::uint8_t* block, std::size_t blocks);

    std::uint32_t state_[4];
    std::uint64_t length_ = 0;
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
};
