#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "cli/CliCommand.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "texts/cli_texts.h"

namespace {

void Write(DWORD which, std::wstring_view text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = WideToUtf8(text);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void CliOut(std::wstring_view text) { Write(STD_OUTPUT_HANDLE, text); }
void CliErr(std::wstring_view text) { Write(STD_ERROR_HANDLE, text); }

bool CliOutIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

CliOptions::CliOptions(const CliArguments& arguments, const std::vector<std::wstring>& valued,
                       const std::vector<std::wstring>& flags) {
    const auto contains = [](const std::vector<std::wstring>& list, const std::wstring& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& word = arguments[i];
        if (word.size() < 2 || word.compare(0, 2, L"--") != 0) {
            words_.push_back(word);
        } else if (contains(valued, word)) {
            if (i + 1 >= arguments.size()) {
                error_ = FormatLiteralW(lit::CliOptionNeedsValue, word.c_str());
                return;
            }
            options_.emplace_back(word, arguments[++i]);
        } else if (contains(flags, word)) {
            options_.emplace_back(word, L"");
        } else {
            error_ = FormatLiteralW(lit::CliUnknownOption, word.c_str());
            return;
        }
    }
}

bool CliOptions::Has(const std::wstring& option) const {
    return std::any_of(options_.begin(), options_.end(), [&](const auto& entry) { return entry.first == option; });
}

std::wstring CliOptions::Value(const std::wstring& option, const std::wstring& fallback) const {
    for (auto it = options_.rbegin(); it != options_.rend(); ++it) {
        if (it->first == option) return it->second;
    }
    return fallback;
}

std::wstring CliOptions::Refusal(std::size_t leastWords, std::size_t mostWords) const {
    if (!Ok()) return error_;
    if (words_.size() > mostWords)
        return FormatLiteralW(lit::CliUnexpectedArgument, words_[mostWords].c_str());
    if (words_.size() < leastWords) return RevealLiteralW(lit::CliMissingArguments);
    return {};
}

int CliRefuse(std::wstring_view reason) {
    CliErr(std::wstring(reason) + L"\n");
    return kCliBadArguments;
}

bool CliParseNumber(const std::wstring& text, unsigned long long largest, unsigned long long& value) {
    // Twelve digits reach far beyond any value a command takes and stay clear of overflow.
    if (text.empty() || text.size() > 12 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    const unsigned long long parsed = std::wcstoull(text.c_str(), nullptr, 10);
    if (parsed > largest) return false;
    value = parsed;
    return true;
}

std::wstring JsonString(std::wstring_view text) {
    std::wstring out = L"\"";
    for (const wchar_t c : text) {
        switch (c) {
            case L'"': out += L"\\\""; break;
            case L'\\': out += L"\\\\"; break;
            case L'\n': out += L"\\n"; break;
            case L'\r': out += L"\\r"; break;
            case L'\t': out += L"\\t"; break;
            default:
                if (c < 0x20) {
                    wchar_t escape[8];
                    swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + L"\"";
}
