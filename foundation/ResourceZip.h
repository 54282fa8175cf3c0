#pragma once
// The skin archive: a ZIP (stored and deflate entries) read straight from memory.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ResourceFile.h"

struct ZipEntryInfo {
    std::uint32_t index = 0;
    std::wstring name;  // as stored, "/" between folders
    DWORD attributes = 0;  // FILE_ATTRIBUTE_DIRECTORY marks a folder
    FILETIME modified{};
    std::uint32_t packedSize = 0;
    std::uint32_t unpackedSize = 0;
};

class CResourceZip : public CResourceFile {
public:
    enum MatchMode : int { kStartsWith = 0, kEndsWith = 1, kContains = 2 };

    void Release() override;
    bool LoadFromResource(HMODULE module, UINT id, const wchar_t* type) override;
    void Attach(std::vector<std::uint8_t> bytes) override;
    void AttachBorrowed(const std::uint8_t* data, std::size_t size) override;

    // True when the bytes form a readable archive (an empty one included).
    bool IsOpen() const { return open_; }
    std::size_t EntryCount() const { return entries_.size(); }
    std::optional<ZipEntryInfo> EntryInfo(std::size_t index) const;

    // Search state: what FindEntry looks for and where it starts.
    void SetSearch(const std::wstring& wantedName, MatchMode mode, std::uint32_t startIndex = 0);
    // The first entry from the start index whose name matches (letter case ignored); the start index
    // becomes the match's index.
    std::optional<ZipEntryInfo> FindEntry();
    // The whole unpacked entry; nothing for a folder, a missing index or a damaged entry.
    std::optional<std::vector<std::uint8_t>> ReadEntry(std::size_t index) const;

private:
    struct Entry {
        ZipEntryInfo info;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t localHeaderOffset = 0;
    };
    void OpenArchive();

    std::vector<Entry> entries_;
    bool open_ = false;
    MatchMode matchMode_ = kEndsWith;
    std::uint32_t nextIndex_ = 0;
    std::wstring wantedName_;
};
