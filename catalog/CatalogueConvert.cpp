#include "catalog/CatalogueConvert.h"

#include <windows.h>

#include "catalog/CatalogueLoader.h"
#include "catalog/CatalogueReader.h"
#include "catalog/CryptoProviderHold.h"
#include "foundation/FileUtils.h"
#include "foundation/Ini.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"

namespace {

// An encrypted value is read through a 1024-character buffer of hexadecimal digits.
constexpr std::size_t kMaxEncryptedValueBytes = kMaxCatalogueValueChars / 2;

// Reads `input` and checks that its header line carries the marker in the expected form.
bool ReadInput(CatalogueReader& reader, const std::wstring& input, const std::wstring& key,
               const std::wstring& marker, CatalogueForm expected, CatalogueConversion& result) {
    switch (reader.Load(input)) {
        case CatalogueLoad::kLoaded:
            break;
        case CatalogueLoad::kMissing:
            result.error = L"no such file: " + input;
            return false;
        case CatalogueLoad::kTooLarge:
            result.error = L"larger than a catalogue may be: " + input;
            return false;
        default:
            result.error = L"cannot read " + input;
            return false;
    }
    const CatalogueForm form = CatalogueHeaderForm(reader, marker, key);
    if (form == expected) return true;
    if (form == CatalogueForm::kNone) {
        result.error = L"the header line carries no catalogue marker (or the key is wrong): " + input;
    } else {
        result.error = form == CatalogueForm::kPlain ? L"already in plain form: " + input
                                                     : L"already in encrypted form: " + input;
    }
    return false;
}

std::wstring Where(const std::wstring& section, const std::wstring& key) {
    return L"[" + section + L"] " + key + L": ";
}

// A plain value that the plain reader gives back as it is: blanks at its ends and quotes around it
// survive only inside quotes.
std::wstring QuotedIfNeeded(const std::wstring& value) {
    if (value.empty()) return value;
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    const bool quoted = value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
                        value.back() == value.front();
    return blank(value.front()) || blank(value.back()) || quoted ? L"\"" + value + L"\"" : value;
}

}  // namespace

CatalogueConversion EncryptCatalogueFile(const std::wstring& input, const std::wstring& output,
                                         const std::wstring& key, const std::wstring& marker) {
    CatalogueConversion result;
    const CryptoProviderHold provider;
    CatalogueReader reader;
    if (!ReadInput(reader, input, key, marker, CatalogueForm::kPlain, result)) return result;

    const auto encrypt = [&](const std::wstring& text) { return WideToAnsi(EncryptText(text, key), CP_ACP); };
    const std::string header = encrypt(marker);
    if (header.empty()) {
        result.error = L"the key cannot encrypt (an empty key?)";
        return result;
    }
    std::string text = ";" + header + "\r\n";
    std::wstring section;
    for (const CatalogueReader::Item& item : reader.Items()) {
        if (item.isSection) {
            section = item.name;
            text += "\r\n[" + encrypt(item.name) + "]\r\n";
            continue;
        }
        // What the loader will read back, and where it differs from the plain form.
        const std::string ansi = WideToAnsi(item.value, CP_THREAD_ACP);
        if (item.value.empty()) {
            result.warnings.push_back(Where(section, item.name) +
                                      L"empty: the encrypted form reads the default instead");
        } else if (AnsiToWide(ansi, CP_THREAD_ACP) != item.value) {
            result.warnings.push_back(Where(section, item.name) +
                                      L"characters outside the ANSI code page are lost");
        } else if (ansi.size() > kMaxEncryptedValueBytes) {
            result.warnings.push_back(Where(section, item.name) +
                                      L"longer than 511 bytes: the loader reads it cut");
        }
        text += encrypt(item.name) + "=" + encrypt(item.value) + "\r\n";
    }
    if (!WriteWholeFile(output, text)) result.error = L"cannot write " + output;
    return result;
}

CatalogueConversion DecryptCatalogueFile(const std::wstring& input, const std::wstring& output,
                                         const std::wstring& key, const std::wstring& marker) {
    CatalogueConversion result;
    const CryptoProviderHold provider;
    CatalogueReader reader;
    if (!ReadInput(reader, input, key, marker, CatalogueForm::kEncrypted, result)) return result;

    std::wstring text = L";" + marker + L"\r\n";
    std::wstring section;
    for (const CatalogueReader::Item& item : reader.Items()) {
        std::wstring name = DecryptText(item.name, key);
        if (name.empty()) result.warnings.push_back(L"a name does not decrypt: " + item.name);
        if (item.isSection) {
            section = name;
            text += L"\r\n[" + name + L"]\r\n";
            continue;
        }
        std::wstring value = item.value.empty() ? std::wstring() : DecryptText(item.value, key);
        if (!item.value.empty() && value.empty()) {
            result.warnings.push_back(Where(section, name) + L"the value does not decrypt");
        }
        for (wchar_t& c : value) {
            if (c == L'\r' || c == L'\n') c = L' ';
        }
        text += name + L"=" + QuotedIfNeeded(value) + L"\r\n";
    }
    if (!WriteWholeFile(output, WideToUtf8(text))) result.error = L"cannot write " + output;
    return result;
}
