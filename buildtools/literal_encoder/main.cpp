// Build-time encoder: turns a UTF-8 text file of named program texts into a generated C++ header and
// source holding their protected (encoded) forms.
//
// Input format, one text per line:
//   # comment
//   [wide]      texts below are revealed as UTF-16 (the default)
//   [narrow]    texts below are revealed as 8-bit text (the bytes as written, UTF-8)
//   Name = text with escapes \n \r \t \s (space) \\ ; surrounding blanks of the text are dropped
// Wide texts become `lit::Name`, narrow texts `lita::Name`.
//
// Usage: literal_encoder <input.txt> <output.h> <output.cpp> <include-name-of-header>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LiteralCodec.h"

namespace {

struct Text {
    std::string name;
    std::string value;
    bool narrow = false;
    int line = 0;
};

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool Unescape(const std::string& raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        if (++i == raw.size()) return false;
        switch (raw[i]) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 's': out.push_back(' '); break;
            case '\\': out.push_back('\\'); break;
            default: return false;
        }
    }
    return true;
}

bool ValidName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// UTF-8 to UTF-16LE bytes; false on malformed input.
bool Utf8ToUtf16Bytes(const std::string& in, std::vector<std::uint8_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::uint32_t cp = 0;
        int extra = 0;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else return false;
        if (i + extra >= in.size() && extra) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += 1 + extra;
        auto put = [&out](std::uint32_t unit) {
            out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            out.push_back(static_cast<std::uint8_t>(unit >> 8));
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return true;
}

std::uint32_t SeedFor(const Text& text) {
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](unsigned char c) { hash = (hash ^ c) * 16777619u; };
    for (char c : text.name) mix(static_cast<unsigned char>(c));
    mix(text.narrow ? 1 : 0);
    for (char c : text.value) mix(static_cast<unsigned char>(c));
    return hash ? hash : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: literal_encoder <input.txt> <output.h> <output.cpp> <header-include-name>\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    std::vector<Text> texts;
    std::set<std::string> names;
    bool narrow = false;
    std::string line;
    int lineNumber = 0;
    bool failed = false;
    auto error = [&](const std::string& what) {
        std::cerr << argv[1] << ":" << lineNumber << ": " << what << "\n";
        failed = true;
    };
    while (std::getline(input, line)) {
        ++lineNumber;
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed == "[wide]") { narrow = false; continue; }
        if (trimmed == "[narrow]") { narrow = true; continue; }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) { error("expected 'Name = text'"); continue; }
        Text text;
        text.name = Trim(trimmed.substr(0, equals));
        text.narrow = narrow;
        text.line = lineNumber;
        if (!ValidName(text.name)) { error("invalid name '" + text.name + "'"); continue; }
        if (!names.insert(text.name).second) { error("duplicate name '" + text.name + "'"); continue; }
        if (!Unescape(Trim(trimmed.substr(equals + 1)), text.value)) { error("bad escape"); continue; }
        texts.push_back(text);
    }
    if (failed) return 1;

    std::ostringstream header, source;
    header << "#pragma once\n// Generated by the literal encoder; do not edit.\n";
    source << "// Generated by the literal encoder; do not edit.\n#include \"" << argv[4] << "\"\n";
    for (bool wantNarrow : {false, true}) {
        const char* space = wantNarrow ? "lita" : "lit";
        bool any = false;
        for (const Text& text : texts) {
            if (text.narrow != wantNarrow) continue;
            if (!any) {
                header << "namespace " << space << " {\n";
                source << "namespace " << space << " {\n";
                any = true;
            }
            std::vector<std::uint8_t> plain;
            if (wantNarrow) {
                plain.assign(text.value.begin(), text.value.end());
            } else if (!Utf8ToUtf16Bytes(text.value, plain)) {
                lineNumber = text.line;
                error("text is not valid UTF-8");
                continue;
            }
            plain.push_back(0);
            if (!wantNarrow) plain.push_back(0);  // a wide terminator is two bytes
            header << "extern const char " << text.name << "[];\n";
            source << "const char " << text.name << "[] = \"" << literal_codec::Encode(SeedFor(text), plain)
                   << "\";\n";
        }
        if (any) {
            header << "}  // namespace " << space << "\n";
            source << "}  // namespace " << space << "\n";
        }
    }
    if (failed) return 1;

    std::ofstream(argv[2], std::ios::binary) << header.str();
    std::ofstream(argv[3], std::ios::binary) << source.str();
    return 0;
}
