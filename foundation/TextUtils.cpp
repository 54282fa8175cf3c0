#include "foundation/TextUtils.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <random>

#include "foundation/ProtectedLiteral.h"
#include "texts/foundation_texts.h"

namespace {

// The one generator of random names: seeded once from the clock, shared under a lock.
class NameGenerator {
public:
    static NameGenerator& Instance() {
        static NameGenerator generator;
        return generator;
    }
    void Fill(wchar_t* out) {
        std::lock_guard guard(lock_);
        for (int i = 0; i < 10; ++i) {
            const std::uint32_t kind = engine_() % 3;
            const std::uint32_t next = engine_();
            if (kind == 1) {
                out[i] = static_cast<wchar_t>(L'A' + next % 26);
            } else if (kind == 2) {
                out[i] = static_cast<wchar_t>(L'a' + next % 26);
            } else {
                out[i] = static_cast<wchar_t>(L'0' + next % 10);
            }
        }
        out[10] = L'\0';
    }

private:
    NameGenerator()
        : engine_(static_cast<std::uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count() ^
                                             GetCurrentProcessId())) {}
    std::mutex lock_;
    std::mt19937 engine_;
};

}  // namespace

void RandomName(wchar_t (&buffer)[11]) { NameGenerator::Instance().Fill(buffer); }

std::wstring RandomName() {
    wchar_t buffer[11];
    RandomName(buffer);
    return buffer;
}

int CompareVersions(const wchar_t* first, const wchar_t* second) {
    if (first == nullptr || second == nullptr) return -2;
    int a[4] = {}, b[4] = {};
    swscanf(first, RevealLiteralW(lit::UtilVersionPattern), &a[0], &a[1], &a[2], &a[3]);
    swscanf(second, RevealLiteralW(lit::UtilVersionPattern), &b[0], &b[1], &b[2], &b[3]);
    for (int i = 0; i < 4; ++i) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

std::wstring FormatDuration(std::uint64_t seconds) {
    const auto inDay = static_cast<unsigned>(seconds % 86400);
    wchar_t text[64];
    _snwprintf(text, 63, RevealLiteralW(lit::UtilDurationPattern), inDay / 3600, inDay % 3600 / 60, inDay % 60);
    text[63] = L'\0';
    return text;
}

std::wstring FormatSize(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {lit::UtilUnitBytes, lit::UtilUnitKB, lit::UtilUnitMB,
                                             lit::UtilUnitGB,    lit::UtilUnitTB, lit::UtilUnitPB,
                                             lit::UtilUnitEB,    lit::UtilUnitZB, lit::UtilUnitYB};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value > 1023 && unit < 8) {
        value /= 1024;
        ++unit;
    }
    const wchar_t* pattern = RevealLiteralW(unit >= 4 ? lit::UtilSizePatternLarge : lit::UtilSizePatternSmall);
    wchar_t text[64];
    _snwprintf(text, 63, pattern, value, RevealLiteralW(kUnits[unit]));
    text[63] = L'\0';
    return text;
}

void SplitByChar(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& parts) {
    parts.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t found = text.find(separator, start);
        if (found == std::wstring::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

void SplitTokens(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& parts) {
    parts.clear();
    std::size_t position = 0;
    while (true) {
        const std::size_t begin = text.find_first_not_of(separators, position);
        if (begin == std::wstring::npos) break;
        const std::size_t end = text.find_first_of(separators, begin);
        parts.push_back(text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
        if (end == std::wstring::npos) break;
        position = end;
    }
}

bool IsUtf8Text(const void* bytes, std::size_t length) {
    if (length == 0) return false;
    const auto* data = static_cast<const unsigned char*>(bytes);
    int expected = 0;  // continuation bytes still due
    bool nonAscii = false;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        if (byte >= 0x80) nonAscii = true;
        if (expected > 0) {
            if (byte < 0x80 || byte > 0xBF) return false;
            --expected;
            continue;
        }
        if (byte < 0x80) continue;
        if (byte <= 0xBF) return false;  // a continuation byte where a sequence should start
        if (byte <= 0xDF) {
            expected = 1;
        } else if (byte <= 0xEF) {
            expected = 2;
        } else if (byte <= 0xF7) {
            expected = 3;
        } else if (byte <= 0xFB || byte >= 0xFE) {
            expected = 4;
        } else {
            expected = 5;
        }
    }
    return expected == 0 && nonAscii;
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}
