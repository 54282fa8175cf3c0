#include "foundation/AddressCipher.h"

#include <cwctype>
#include <vector>

namespace {

std::wstring Trimmed(const std::wstring& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool ParseWord(const std::wstring& field, std::uint32_t& word) {
    if (field.empty() || field.size() > 10) return false;
    std::uint64_t value = 0;
    for (wchar_t c : field) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (value == 0 || value > 0xFFFFFFFFull) return false;
    word = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

std::wstring DecipherStoredAddress(const std::wstring& stored, const TeaKey& key) {
    std::vector<std::uint32_t> words;
    std::size_t start = 0;
    while (start <= stored.size()) {
        std::size_t comma = stored.find(L',', start);
        if (comma == std::wstring::npos) comma = stored.size();
        const std::wstring field = Trimmed(stored.substr(start, comma - start));
        if (field.empty()) break;
        std::uint32_t word = 0;
        if (!ParseWord(field, word)) return {};
        words.push_back(word);
        start = comma + 1;
    }
    if (words.empty()) return {};
    XxteaDecipher(words.data(), words.size(), key);
    std::wstring text;
    text.reserve(words.size());
    for (std::uint32_t word : words) text += static_cast<wchar_t>(word & 0xFFFF);
    return text;
}
