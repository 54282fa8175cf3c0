#pragma once
// What the end-to-end flows read back after the program has gone: the simulated machine's record (one
// line per request, in order) and INI files whose values are stored encrypted.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/Ini.h"
#include "foundation/Settings.h"

namespace e2e {

inline std::wstring Environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The non-empty lines of a record, without line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The position of the first record line at or after `from` that holds every part; -1 when none.
inline int FindLine(const std::vector<std::string>& lines, std::initializer_list<const char*> parts, int from = 0) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
        bool all = true;
        for (const char* part : parts) all = all && lines[i].find(part) != std::string::npos;
        if (all) return i;
    }
    return -1;
}

// Every key and value of every section of an INI file, values as stored.
struct IniValue {
    std::wstring section, key, stored;
};
inline std::vector<IniValue> AllValues(const std::wstring& path) {
    std::vector<IniValue> values;
    std::vector<std::wstring> sections;
    CIni(path, false).SectionNames(sections);
    for (const std::wstring& section : sections) {
        std::vector<wchar_t> buffer(65536);
        const DWORD length = GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       path.c_str());
        for (const wchar_t* entry = buffer.data(); entry < buffer.data() + length && *entry; entry += wcslen(entry) + 1) {
            const std::wstring line = entry;
            const std::size_t equals = line.find(L'=');
            if (equals == std::wstring::npos) continue;
            values.push_back({section, line.substr(0, equals), line.substr(equals + 1)});
        }
    }
    return values;
}

inline bool AnyDecryptsTo(const std::vector<IniValue>& values, const std::wstring& key, const std::wstring& expected) {
    for (const IniValue& value : values)
        if (DecryptText(value.stored, key) == expected) return true;
    return false;
}

// The value of `key` in `section`, decrypted with `cryptKey`; empty when there is none.
inline std::wstring DecryptedValue(const std::vector<IniValue>& values, const std::wstring& section,
                                   const std::wstring& key, const std::wstring& cryptKey) {
    for (const IniValue& value : values)
        if (value.section == section && value.key == key) return DecryptText(value.stored, cryptKey);
    return {};
}

}  // namespace e2e
