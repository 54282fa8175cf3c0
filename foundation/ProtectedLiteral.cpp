#include "ProtectedLiteral.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Aes256.h"
#include "LiteralCodec.h"

const void* LiteralCache::Reveal(const char* literal, const void* fallback) {
    std::lock_guard guard(lock_);
    for (Entry* entry = sentinel_.next; entry != nullptr; entry = entry->next) {
        if (entry->source == literal) return entry->text;
    }

    const std::size_t byteCount = std::strlen(literal) / 2;
    auto* scratch = static_cast<std::uint8_t*>(allocate_(byteCount ? byteCount : 1));
    if (scratch == nullptr) return fallback;
    auto* entry = static_cast<Entry*>(allocate_(offsetof(Entry, text) + byteCount + sizeof(wchar_t)));
    if (entry == nullptr) {
        deallocate_(scratch);
        return fallback;
    }
    entry->source = literal;
    entry->next = nullptr;
    std::memset(entry->text, 0, byteCount + sizeof(wchar_t));

    literal_codec::DecodeTextLayer(literal, std::strlen(literal), scratch);
    if (byteCount > 4) {
        const std::uint32_t seed = scratch[0] | scratch[1] << 8 | scratch[2] << 16 |
                                   static_cast<std::uint32_t>(scratch[3]) << 24;
        std::uint8_t key[32];
        literal_codec::KeyFromSeed(seed, key);
        const Aes256 aes(key);
        const std::size_t cipherCount = byteCount - 4;
        std::memcpy(entry->text, scratch + 4, cipherCount);
        for (std::size_t offset = 0; offset + Aes256::kBlockSize <= cipherCount; offset += Aes256::kBlockSize)
            aes.DecryptBlock(entry->text + offset);
    }
    deallocate_(scratch);

    tail_->next = entry;
    tail_ = entry;
    return entry->text;
}

namespace {

LiteralCache& WideCache() {
    static LiteralCache cache(std::malloc, std::free);
    return cache;
}

LiteralCache& NarrowCache() {
    static LiteralCache cache(std::malloc, std::free);
    return cache;
}

}  // namespace

const wchar_t* RevealLiteralW(const char* literal) {
    return static_cast<const wchar_t*>(WideCache().Reveal(literal, kLiteralFallbackW));
}

const char* RevealLiteralA(const char* literal) {
    return static_cast<const char*>(NarrowCache().Reveal(literal, kLiteralFallbackA));
}

std::wstring FormatLiteralW(const char* pattern, ...) {
    const wchar_t* format = RevealLiteralW(pattern);
    va_list arguments;
    va_start(arguments, pattern);
    va_list copy;
    va_copy(copy, arguments);
    const int length = _vscwprintf(format, arguments);
    va_end(arguments);
    std::wstring text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        _vsnwprintf(text.data(), text.size(), format, copy);
    }
    va_end(copy);
    return text;
}
