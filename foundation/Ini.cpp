#include "foundation/Ini.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "texts/foundation_texts.h"

namespace {

constexpr int kValueBufferLength = 1024;

// One line on the debugger output naming the failing CryptoAPI step and the system's reason.
void ReportCryptoFailure(const char* stepLiteral) {
    const DWORD error = GetLastError();
    wchar_t* reason = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&reason),
                   0, nullptr);
    wchar_t line[1024];
    _snwprintf(line, 1023, RevealLiteralW(lit::IniCryptoPattern), RevealLiteralW(lit::IniCryptoCaption),
               RevealLiteralW(stepLiteral), reason ? reason : L"");
    line[1023] = L'\0';
    OutputDebugStringW(line);
    if (reason) LocalFree(reason);
}

struct CryptContext {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;
    ~CryptContext() {
        if (key) CryptDestroyKey(key);
        if (hash) CryptDestroyHash(hash);
        if (provider) CryptReleaseContext(provider, 0);
    }
};

// RC4 over `bytes` in place with the key CryptoAPI derives from the MD5 of the pass phrase.
bool Rc4InPlace(std::string& bytes, const std::wstring& passPhrase, bool encrypt) {
    const std::string phrase = WideToAnsi(passPhrase, CP_THREAD_ACP);
    CryptContext context;
    if (!CryptAcquireContextW(&context.provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        ReportCryptoFailure(lit::IniStepAcquireContext);
        return false;
    }
    if (!CryptCreateHash(context.provider, CALG_MD5, 0, 0, &context.hash)) {
        ReportCryptoFailure(lit::IniStepCreateHash);
        return false;
    }
    if (!CryptHashData(context.hash, reinterpret_cast<const BYTE*>(phrase.data()), static_cast<DWORD>(phrase.size()),
                       0)) {
        ReportCryptoFailure(lit::IniStepHashData);
        return false;
    }
    if (!CryptDeriveKey(context.provider, CALG_RC4, context.hash, CRYPT_EXPORTABLE, &context.key)) {
        ReportCryptoFailure(lit::IniStepDeriveKey);
        return false;
    }
    const std::size_t length = bytes.size();
    std::string work(length + 4096, '\0');
    std::copy(bytes.begin(), bytes.end(), work.begin());
    DWORD dataLength = static_cast<DWORD>(length);
    BYTE* data = reinterpret_cast<BYTE*>(work.data());
    const BOOL done = encrypt ? CryptEncrypt(context.key, 0, TRUE, 0, data, &dataLength, static_cast<DWORD>(work.size()))
                              : CryptDecrypt(context.key, 0, TRUE, 0, data, &dataLength);
    if (!done) {
        ReportCryptoFailure(encrypt ? lit::IniStepEncrypt : lit::IniStepDecrypt);
        return false;
    }
    bytes.assign(work.data(), dataLength);
    return true;
}

int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool HasDrivePart(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return true;
    return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The bytes of `key` in `section` of an INI file, found the way the profile functions find them: names
// compared without regard to ASCII case, blanks around names and values dropped, one pair of quotes
// around a value removed, the first match taken.
bool FindValueBytes(const std::wstring& path, const std::string& section, const std::string& key,
                    std::string& value) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > 64 * 1024 * 1024) return false;
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && !ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) {
        return false;
    }
    text.resize(read);

    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            inSection = close != std::string::npos && SameName(TrimBlanks(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos || !SameName(TrimBlanks(line.substr(0, equals)), key)) continue;
        value = TrimBlanks(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return true;
    }
    return false;
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence: the cut
// goes before the lead byte of a sequence whose continuation bytes are not all within the limit.
std::size_t Utf8CutLength(const std::string& bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes.size();
    std::size_t start = limit;  // the first byte that does not fit
    while (start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80 && limit - start < 3) --start;
    return (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80 ? limit : start;
}

std::wstring ProgramPath() {
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return buffer;
}

}  // namespace

std::wstring EncryptText(const std::wstring& text, const std::wstring& passPhrase) {
    std::string bytes = WideToAnsi(text, CP_THREAD_ACP);
    if (!Rc4InPlace(bytes, passPhrase, true)) return {};
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring stored;
    stored.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        stored.push_back(kDigits[byte >> 4]);
        stored.push_back(kDigits[byte & 0x0F]);
    }
    return stored;
}

std::wstring DecryptText(const std::wstring& text, const std::wstring& passPhrase) {
    std::string bytes;
    int high = -1;
    for (const wchar_t c : text) {
        const int value = HexDigitValue(c);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + value));
            high = -1;
        }
    }
    if (!Rc4InPlace(bytes, passPhrase, false)) return {};
    // The plain text ends at its first NUL, as a C string would.
    const auto end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    return AnsiToWide(bytes, CP_THREAD_ACP);
}

bool DecodeUtf8Strict(const std::string& bytes, std::wstring& out) {
    std::wstring result;
    result.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::uint32_t code = 0;
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1F, extra = 1, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0F, extra = 2, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            return false;  // stray continuation byte, overlong lead (C0, C1) or a lead above F4
        }
        if (extra > 0 && i + extra >= bytes.size()) {
            return false;  // truncated sequence
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<wchar_t>(code));
        }
        i += 1 + extra;
    }
    out = std::move(result);
    return true;
}

int DetectTextEncoding(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return kTextUnreadable;
    unsigned char head[500];
    DWORD read = 0;
    if (!ReadFile(file.Get(), head, sizeof head, &read, nullptr)) read = 0;
    if (read >= 2 && head[0] == 0xFF && head[1] == 0xFE) return kTextUtf16Le;
    if (read >= 2 && head[0] == 0xFE && head[1] == 0xFF) return kTextUtf16Be;
    if (read >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return kTextUtf8Bom;
    return IsUtf8Text(head, read) ? kTextUtf8 : kTextAnsi;
}

CIni::CIni(const std::wstring& givenPath, bool relativeToProgramFolder) : relativeToProgram(relativeToProgramFolder) {
    const std::wstring program = ProgramPath();
    const std::size_t slash = program.find_last_of(L"\\/");
    const std::wstring programDir = slash == std::wstring::npos ? std::wstring() : program.substr(0, slash);
    std::wstring programStem = program.substr(slash == std::wstring::npos ? 0 : slash + 1);
    const std::size_t dot = programStem.find_last_of(L'.');
    if (dot != std::wstring::npos) programStem.resize(dot);

    path = givenPath.empty() ? programStem + RevealLiteralW(lit::IniSettingsExtension) : givenPath;
    if (givenPath.empty() || !HasDrivePart(path)) {
        std::wstring base;
        if (relativeToProgram || givenPath.empty()) {
            base = programDir;
        } else {
            wchar_t current[MAX_PATH] = {};
            GetCurrentDirectoryW(MAX_PATH, current);
            base = current;
        }
        path = WithoutTrailingSeparators(base) + L"\\" + path;
    }
    section = sectionPlain = programStem;
    passPhrase = RevealLiteralW(lit::IniDefaultPassPhrase);
}

void CIni::SetPassPhrase(const std::wstring& text) {
    if (text.empty()) return;
    passPhrase = text;
    encrypted = true;
}

void CIni::SetSection(const std::wstring& name, bool givenInPlain) {
    if (!encrypted) {
        section = sectionPlain = name;
    } else if (givenInPlain) {
        sectionPlain = name;
        section = EncryptText(name, passPhrase);
    } else {
        section = name;
        sectionPlain = DecryptText(name, passPhrase);
    }
}

std::wstring CIni::ReadRaw(const std::wstring& key, const std::wstring& defaultValue) {
    if (!utf8File) {
        wchar_t value[kValueBufferLength] = {};
        GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), value, kValueBufferLength,
                                 path.c_str());
        return value;
    }
    // A UTF-8 file without a mark. The 8-bit profile interface would pass the bytes through the ANSI
    // code page, which does not keep every UTF-8 sequence intact (Wine converts in both directions), so
    // the value's bytes are looked up here and decoded as UTF-8.
    std::string bytes;
    if (!FindValueBytes(path, WideToUtf8(section), WideToUtf8(key), bytes)) return defaultValue;
    if (bytes.size() > kValueBufferLength - 1) bytes.resize(Utf8CutLength(bytes, kValueBufferLength - 1));
    std::wstring decoded;
    if (DecodeUtf8Strict(bytes, decoded)) return decoded;
    return AnsiToWide(bytes, CP_THREAD_ACP);
}

std::wstring CIni::ReadString(const std::wstring& key, const std::wstring& defaultValue) {
    if (!encrypted) return ReadRaw(key, defaultValue);
    wchar_t value[kValueBufferLength] = {};
    GetPrivateProfileStringW(section.c_str(), EncryptText(key, passPhrase).c_str(),
                             RevealLiteralW(lit::IniEncryptedReadDefault), value, kValueBufferLength, path.c_str());
    if (value[0] != L'\0') {
        std::wstring plain = DecryptText(value, passPhrase);
        if (!plain.empty()) return plain;
    }
    return defaultValue;
}

int CIni::ReadInt(const std::wstring& key, int defaultValue) {
    if (!encrypted) {
        wchar_t defaultText[260];
        _snwprintf(defaultText, 259, RevealLiteralW(lit::IniDecimalPattern), defaultValue);
        defaultText[259] = L'\0';
        return _wtoi(ReadRaw(key, defaultText).c_str());
    }
    wchar_t value[kValueBufferLength] = {};
    GetPrivateProfileStringW(section.c_str(), EncryptText(key, passPhrase).c_str(),
                             RevealLiteralW(lit::IniEncryptedReadDefault), value, kValueBufferLength, path.c_str());
    if (value[0] != L'\0') {
        const std::wstring plain = DecryptText(value, passPhrase);
        if (!plain.empty()) return _wtoi(plain.c_str());
    }
    return defaultValue;
}

bool CIni::WriteString(const std::wstring& key, const std::wstring& value) {
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
}

void CIni::SectionNames(std::vector<std::wstring>& names) const {
    std::wstring buffer(40960, L'\0');
    const DWORD length = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    std::size_t start = 0;
    while (start < length && buffer[start] != L'\0') {
        const std::size_t end = buffer.find(L'\0', start);
        names.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
}
