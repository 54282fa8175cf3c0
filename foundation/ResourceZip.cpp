#include "foundation/ResourceZip.h"

#include <zlib.h>

#include <cstring>

#include "framework/TextConvert.h"

namespace {

constexpr std::uint32_t kEndOfDirectorySignature = 0x06054B50;
constexpr std::uint32_t kDirectoryEntrySignature = 0x02014B50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kFlagUtf8Names = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr UINT kCodePageIbmPc = 437;

std::uint16_t Read16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint32_t Read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

FILETIME FromDosTime(std::uint16_t date, std::uint16_t time) {
    FILETIME local{}, utc{};
    if (!DosDateTimeToFileTime(date, time, &local) || !LocalFileTimeToFileTime(&local, &utc)) return {};
    return utc;
}

std::wstring Lowered(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool Matches(const std::wstring& name, const std::wstring& wanted, CResourceZip::MatchMode mode) {
    const std::wstring lowName = Lowered(name);
    const std::wstring lowWanted = Lowered(wanted);
    switch (mode) {
    case CResourceZip::kEndsWith: return lowName.ends_with(lowWanted);
    case CResourceZip::kContains: return lowName.find(lowWanted) != std::wstring::npos;
    default: return lowName.starts_with(lowWanted);
    }
}

}  // namespace

void CResourceZip::Release() {
    entries_.clear();
    open_ = false;
    nextIndex_ = 0;
    CResourceFile::Release();
}

bool CResourceZip::LoadFromResource(HMODULE module, UINT id, const wchar_t* type) {
    entries_.clear();
    open_ = false;
    if (!CResourceFile::LoadFromResource(module, id, type)) return false;
    OpenArchive();
    return true;
}

void CResourceZip::Attach(std::vector<std::uint8_t> bytes) {
    Release();
    CResourceFile::Attach(std::move(bytes));
    OpenArchive();
}

void CResourceZip::AttachBorrowed(const std::uint8_t* data, std::size_t size) {
    Release();
    CResourceFile::AttachBorrowed(data, size);
    OpenArchive();
}

// Reads the central directory. An archive whose directory does not fit its bytes stays closed.
void CResourceZip::OpenArchive() {
    entries_.clear();
    open_ = false;
    nextIndex_ = 0;
    const std::uint8_t* data = Data();
    const std::size_t size = Size();
    if (!data || size < kEndOfDirectorySize) return;

    // The end record sits in the last 22 + 65535 (comment) bytes.
    std::size_t end = size - kEndOfDirectorySize + 1;
    const std::size_t lowest = size > kEndOfDirectorySize + 0xFFFF ? size - kEndOfDirectorySize - 0xFFFF : 0;
    const std::uint8_t* record = nullptr;
    while (end-- > lowest) {
        if (Read32(data + end) == kEndOfDirectorySignature) {
            record = data + end;
            break;
        }
    }
    if (!record) return;
    const std::uint16_t count = Read16(record + 10);
    const std::uint32_t directorySize = Read32(record + 12);
    const std::uint32_t directoryOffset = Read32(record + 16);
    if (static_cast<std::uint64_t>(directoryOffset) + directorySize > size) return;

    std::vector<Entry> entries;
    entries.reserve(count);
    std::size_t at = directoryOffset;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + kDirectoryEntrySize > size || Read32(data + at) != kDirectoryEntrySignature) return;
        const std::uint8_t* header = data + at;
        const std::uint16_t flags = Read16(header + 8);
        const std::uint16_t nameLength = Read16(header + 28);
        const std::size_t extraLength = Read16(header + 30) + static_cast<std::size_t>(Read16(header + 32));
        if (at + kDirectoryEntrySize + nameLength + extraLength > size) return;
        const std::string_view rawName(reinterpret_cast<const char*>(header + kDirectoryEntrySize), nameLength);

        Entry entry;
        entry.method = Read16(header + 10);
        entry.crc = Read32(header + 16);
        entry.localHeaderOffset = Read32(header + 42);
        entry.info.index = i;
        entry.info.name = (flags & kFlagUtf8Names) ? Utf8ToWide(rawName) : AnsiToWide(rawName, kCodePageIbmPc);
        entry.info.attributes = Read32(header + 38) & 0xFFFF;  // the MS-DOS attribute byte(s)
        if (entry.info.name.ends_with(L'/')) entry.info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        entry.info.modified = FromDosTime(Read16(header + 14), Read16(header + 12));
        entry.info.packedSize = Read32(header + 20);
        entry.info.unpackedSize = Read32(header + 24);
        entries.push_back(std::move(entry));
        at += kDirectoryEntrySize + nameLength + extraLength;
    }
    entries_ = std::move(entries);
    open_ = true;
}

std::optional<ZipEntryInfo> CResourceZip::EntryInfo(std::size_t index) const {
    if (index >= entries_.size()) return std::nullopt;
    return entries_[index].info;
}

void CResourceZip::SetSearch(const std::wstring& wantedName, MatchMode mode, std::uint32_t startIndex) {
    wantedName_ = wantedName.substr(0, 259);
    matchMode_ = mode;
    nextIndex_ = startIndex;
}

std::optional<ZipEntryInfo> CResourceZip::FindEntry() {
    if (!open_ || entries_.empty()) return std::nullopt;
    for (std::size_t i = nextIndex_; i < entries_.size(); ++i) {
        if (Matches(entries_[i].info.name, wantedName_, matchMode_)) {
            nextIndex_ = static_cast<std::uint32_t>(i);
            return entries_[i].info;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CResourceZip::ReadEntry(std::size_t index) const {
    if (!open_ || index >= entries_.size()) return std::nullopt;
    const Entry& entry = entries_[index];
    if (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;

    const std::uint8_t* data = Data();
    const std::size_t size = Size();
    const std::size_t local = entry.localHeaderOffset;
    if (local + kLocalHeaderSize > size || Read32(data + local) != kLocalHeaderSignature) return std::nullopt;
    const std::size_t start = local + kLocalHeaderSize + Read16(data + local + 26) + Read16(data + local + 28);
    if (start + static_cast<std::size_t>(entry.info.packedSize) > size) return std::nullopt;
    const std::uint8_t* packed = data + start;

    std::vector<std::uint8_t> out(entry.info.unpackedSize);
    if (entry.method == kMethodStored) {
        if (entry.info.packedSize != entry.info.unpackedSize) return std::nullopt;
        if (!out.empty()) std::memcpy(out.data(), packed, out.size());
    } else if (entry.method == kMethodDeflate) {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
        stream.next_in = const_cast<Bytef*>(packed);
        stream.avail_in = entry.info.packedSize;
        // One spare byte: a stream that would produce more than the stated size is damaged.
        out.resize(out.size() + 1);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        const uLong produced = stream.total_out;
        inflateEnd(&stream);
        if (result != Z_STREAM_END || produced != entry.info.unpackedSize) return std::nullopt;
        out.resize(produced);
    } else {
        return std::nullopt;
    }
    if (crc32(0, out.data(), static_cast<uInt>(out.size())) != entry.crc) return std::nullopt;
    return out;
}
