#pragma once
// Settings files in the INI format (Windows private-profile files) with an optional encryption layer:
// key names and values (and, on request, the section name) stored as lower-case hexadecimal text of
// RC4-encrypted bytes, the RC4 key derived by CryptoAPI from the MD5 of a pass phrase. The installer
// environment decrypts the hand-off file the same way, so every step of the derivation is fixed.
#include <string>
#include <vector>

// Stored form of `text` under `passPhrase`; empty when a CryptoAPI step fails.
std::wstring EncryptText(const std::wstring& text, const std::wstring& passPhrase);
// Plain text of a stored form (either letter case; non-hex characters skipped); empty on failure.
std::wstring DecryptText(const std::wstring& text, const std::wstring& passPhrase);

// Text encodings reported by DetectTextEncoding.
inline constexpr int kTextUnreadable = -1;
inline constexpr int kTextAnsi = 1;
inline constexpr int kTextUtf16Le = 2;
inline constexpr int kTextUtf16Be = 3;
inline constexpr int kTextUtf8Bom = 4;
inline constexpr int kTextUtf8 = 5;
// Looks at the first 500 bytes of a file. Readers set CIni::utf8File when the result is above 3.
int DetectTextEncoding(const std::wstring& path);

// Strict UTF-8 decoding; false (and `out` untouched) for malformed bytes.
bool DecodeUtf8Strict(const std::string& bytes, std::wstring& out);

class CIni {
public:
    // An empty path names the program's own settings file beside it; a path without a drive part is
    // taken relative to the program's folder (or the current folder when !relativeToProgram).
    explicit CIni(const std::wstring& path = {}, bool relativeToProgram = true);
    virtual ~CIni() = default;

    // A non-empty pass phrase switches encryption on; an empty one changes nothing.
    void SetPassPhrase(const std::wstring& text);
    // Selects the section for the following calls; with encryption on, a name given in plain is stored
    // encrypted, otherwise it is taken as stored and decrypted for sectionPlain.
    void SetSection(const std::wstring& name, bool givenInPlain);

    std::wstring ReadString(const std::wstring& key, const std::wstring& defaultValue);
    int ReadInt(const std::wstring& key, int defaultValue);
    // Writes `value` as given into the current section (encrypted writers pass EncryptText results).
    bool WriteString(const std::wstring& key, const std::wstring& value);
    // Appends every section name of the file.
    void SectionNames(std::vector<std::wstring>& names) const;

    const std::wstring& Path() const { return path; }
    const std::wstring& Section() const { return section; }
    const std::wstring& SectionPlain() const { return sectionPlain; }
    bool IsEncrypted() const { return encrypted; }

    bool relativeToProgram = true;
    bool utf8File = false;  // a UTF-8 file: values are read as bytes and decoded as UTF-8

private:
    std::wstring ReadRaw(const std::wstring& key, const std::wstring& defaultValue);

    std::wstring path;
    std::wstring section;
    std::wstring sectionPlain;
    std::wstring passPhrase;
    bool encrypted = false;
};
