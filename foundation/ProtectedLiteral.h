#pragma once
// Protected literals: program texts stored encoded and revealed on first use. A revealed text lives
// for the rest of the process; the same literal (by address) always gives the same pointer.
#include <cstddef>
#include <mutex>
#include <string>

const wchar_t* RevealLiteralW(const char* literal);
const char* RevealLiteralA(const char* literal);
// A protected printf-style pattern revealed and filled in (wide arguments: %ls, %d, ...). The result
// is as long as it needs to be.
std::wstring FormatLiteralW(const char* pattern, ...);

// Returned when memory for a reveal cannot be had; a later request for the same literal tries again.
inline constexpr wchar_t kLiteralFallbackW[] = L"Not enought memory";
inline constexpr char kLiteralFallbackA[] = "Not enought memory";

// One cache of revealed texts, keyed by the literal's address. Entries are appended, never moved or
// freed, so pointers handed out stay valid. The allocator is a parameter so tests can starve it.
class LiteralCache {
public:
    using Allocator = void* (*)(std::size_t);
    using Deallocator = void (*)(void*);

    LiteralCache(Allocator allocate, Deallocator deallocate)
        : allocate_(allocate), deallocate_(deallocate) {}
    LiteralCache(const LiteralCache&) = delete;
    LiteralCache& operator=(const LiteralCache&) = delete;

    // Returns the revealed bytes of `literal`, or `fallback` when memory runs out.
    const void* Reveal(const char* literal, const void* fallback);

private:
    struct Entry {
        const char* source = nullptr;
        Entry* next = nullptr;
        alignas(wchar_t) unsigned char text[1];
    };

    std::mutex lock_;
    Entry sentinel_{};
    Entry* tail_ = &sentinel_;
    Allocator allocate_;
    Deallocator deallocate_;
};
