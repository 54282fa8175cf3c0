#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Aes256.h"
#include "foundation/LiteralCodec.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/literals_fixture_texts.h"

namespace {

TEST(Aes256, MatchesTheFips197KnownAnswer) {
    // FIPS-197 appendix C.3 (AES-256).
    std::uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    std::uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(i * 0x11);
    const std::uint8_t expected[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                       0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
    const Aes256 aes(key);
    aes.EncryptBlock(block);
    EXPECT_EQ(0, std::memcmp(block, expected, 16));
    aes.DecryptBlock(block);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i * 0x11, block[i]);
}

TEST(ClassicRandom, FirstDrawsForSeedOneAreTheRuntimeLibrarys) {
    literal_codec::ClassicRandom random(1);
    EXPECT_EQ(41, random.Next());
    EXPECT_EQ(18467, random.Next());
    EXPECT_EQ(6334, random.Next());
    EXPECT_EQ(26500, random.Next());
}

TEST(ProtectedLiteral, StoredFormIsPrintableRisingRunOfWholeBlocks) {
    for (const char* stored : {lit::Ascii, lit::Chinese, lit::Empty, lit::Long, lita::NarrowEmpty}) {
        const std::size_t length = std::strlen(stored);
        EXPECT_GE(length, 40u);
        EXPECT_EQ(8u, (length - 8) % 32 + 8) << stored;
        for (const char* c = stored; *c; ++c) {
            EXPECT_GE(*c, 0x20);
            EXPECT_LE(*c, 0x7E);
            EXPECT_NE('"', *c);
            EXPECT_NE('\\', *c);
        }
    }
    EXPECT_EQ(40u, std::strlen(lit::Empty));  // an empty text still fills one block
}

TEST(ProtectedLiteral, RevealsWideTexts) {
    struct Case {
        const char* literal;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {lit::Ascii, L"Hello, Tarvik"},
        {lit::Chinese, L"正在检测系统环境，请稍候……"},
        {lit::Empty, L""},
        {lit::Long, L"The quick brown fox jumps over the lazy dog; 敏捷的棕色狐狸跳过了懒狗。0123456789 "
                    L"abcdefghijklmnopqrstuvwxyz"},
        {lit::Spaced, L"  two spaces  "},
        {lit::Escapes, L"line1\nline2\ttab\\"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.expected, RevealLiteralW(c.literal));
}

TEST(ProtectedLiteral, RevealsNarrowTexts) {
    EXPECT_STREQ("GetNativeSystemInfo", RevealLiteralA(lita::NarrowAscii));
    EXPECT_STREQ("", RevealLiteralA(lita::NarrowEmpty));
    EXPECT_STREQ("\xE4\xB8\xAD\xE6\x96\x87", RevealLiteralA(lita::NarrowUtf8));
}

TEST(ProtectedLiteral, SecondRevealGivesTheSamePointerAlsoForTheLastRevealed) {
    LiteralCache cache(std::malloc, std::free);
    const void* first = cache.Reveal(lit::Ascii, nullptr);
    const void* last = cache.Reveal(lit::Chinese, nullptr);  // now the tail of the list
    EXPECT_EQ(last, cache.Reveal(lit::Chinese, nullptr));
    EXPECT_EQ(first, cache.Reveal(lit::Ascii, nullptr));
    EXPECT_EQ(RevealLiteralW(lit::Long), RevealLiteralW(lit::Long));
}

TEST(ProtectedLiteral, EqualContentAtTwoAddressesGivesTwoEntries) {
    static char copy[256];  // the same stored characters at another address
    ASSERT_LT(std::strlen(lit::SameA), sizeof(copy));
    std::strcpy(copy, lit::SameA);
    const wchar_t* a = RevealLiteralW(lit::SameA);
    const wchar_t* b = RevealLiteralW(copy);
    EXPECT_NE(a, b);
    EXPECT_STREQ(L"相同的内容", a);
    EXPECT_STREQ(L"相同的内容", b);
    // Two names with the same text are two literals as well.
    EXPECT_NE(a, RevealLiteralW(lit::SameB));
    EXPECT_STREQ(a, RevealLiteralW(lit::SameB));
}

TEST(ProtectedLiteral, WideAndNarrowCachesAreIndependent) {
    const wchar_t* wide = RevealLiteralW(lit::Ascii);
    const char* narrow = RevealLiteralA(lit::Ascii);
    EXPECT_NE(static_cast<const void*>(wide), static_cast<const void*>(narrow));
    // The narrow reveal deciphers the UTF-16 bytes again: "H", then the high byte 0 ends it.
    EXPECT_STREQ("H", narrow);
    EXPECT_STREQ(L"Hello, Tarvik", wide);
}

std::atomic<int> allocationsLeft{0};
std::atomic<int> frees{0};

void* LimitedAllocate(std::size_t size) { return allocationsLeft-- > 0 ? std::malloc(size) : nullptr; }
void CountingFree(void* pointer) {
    ++frees;
    std::free(pointer);
}

TEST(ProtectedLiteral, OutOfMemoryGivesTheFallbackAndALaterRevealTriesAgain) {
    LiteralCache cache(LimitedAllocate, CountingFree);
    const wchar_t* fallback = kLiteralFallbackW;

    allocationsLeft = 0;  // the scratch buffer fails
    EXPECT_EQ(fallback, cache.Reveal(lit::Chinese, fallback));

    allocationsLeft = 1;  // the scratch buffer works, the cache entry fails: the scratch is freed
    frees = 0;
    EXPECT_EQ(fallback, cache.Reveal(lit::Chinese, fallback));
    EXPECT_EQ(1, frees.load());

    allocationsLeft = 2;
    const void* text = cache.Reveal(lit::Chinese, fallback);
    ASSERT_NE(static_cast<const void*>(fallback), text);
    EXPECT_STREQ(L"正在检测系统环境，请稍候……", static_cast<const wchar_t*>(text));
    allocationsLeft = 0;  // now cached: no allocation needed
    EXPECT_EQ(text, cache.Reveal(lit::Chinese, fallback));
    EXPECT_STREQ(L"Not enought memory", kLiteralFallbackW);
    EXPECT_STREQ("Not enought memory", kLiteralFallbackA);
}

TEST(ProtectedLiteral, EightThreadsRevealingAtOnceLoseNothing) {
    const std::vector<const char*> literals = {lit::Ascii,  lit::Chinese, lit::Empty, lit::Long,
                                               lit::Spaced, lit::Escapes, lit::SameA, lit::SameB};
    LiteralCache cache(std::malloc, std::free);
    constexpr int kThreads = 8;
    std::vector<std::vector<const void*>> seen(kThreads, std::vector<const void*>(literals.size()));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::size_t> order(literals.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int round = 0; round < 50; ++round)
                for (std::size_t i : order) {
                    const void* text = cache.Reveal(literals[i], nullptr);
                    if (round == 0) seen[t][i] = text;
                    else if (seen[t][i] != text) seen[t][i] = nullptr;  // a pointer that moved is a fault
                }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < literals.size(); ++i) {
        for (int t = 0; t < kThreads; ++t) ASSERT_EQ(seen[0][i], seen[t][i]) << "literal " << i;
        ASSERT_NE(nullptr, seen[0][i]);
        EXPECT_STREQ(RevealLiteralW(literals[i]), static_cast<const wchar_t*>(seen[0][i]));
    }
    std::set<const void*> distinct;
    for (const void* p : seen[0]) distinct.insert(p);
    EXPECT_EQ(literals.size(), distinct.size());
}

}  // namespace
