/*
 * Reads, renders and compares disk identity tokens. A token is a table letter (M, G or R), the MBR
 * signature or GPT disk id in hex, a dash, the size in hex, a dash, and a 64-bit FNV-1a hash of
 * vendor, product and serial. ReadDiskIdentity fills a DiskIdentity from the device's descriptor,
 * length and layout header, and Token renders it. IsChosenDisk compares the current token with the
 * one kept at the choice. Through SignatureAfterErase, it also accepts an MBR whose signature is
 * the one the erase derives from the chosen token.
 */
#include "usbprep/DiskIdentity.h"

#include "machine/DiskQueries.h"

#include <winioctl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Only the layout's header is used. The entry room lets the query succeed for disks with up to 128
// partitions.
constexpr DWORD kMaxLayoutEntries = 128;

std::uint64_t Fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// A descriptor text without the blanks devices pad it with.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

// The parts of a token; false when the text is not one.
struct TokenParts {
    wchar_t table = 0;
    DWORD signature = 0;
    std::wstring rest;  // "-<size>-<texts>"
};

// A token is accepted only if it has a dash and at most 128 characters, and holds only hex digits
// and dashes after its letter. "M1A2B3C4D-…" gives signature 0x1A2B3C4D.
bool SplitToken(const std::wstring& token, TokenParts& parts) {
    const std::size_t dash = token.find(L'-');
    if (token.empty() || dash == std::wstring::npos || token.size() > 128) return false;
    parts.table = token[0];
    const std::wstring id = token.substr(1, dash - 1);
    // `rest` is everything from the first dash, the size and the texts hash, so it stays the same
    // when only the signature changes.
    parts.rest = token.substr(dash);
    for (const wchar_t c : token.substr(1)) {
        if (!iswxdigit(c) && c != L'-') return false;
    }
    switch (parts.table) {
        case L'M':
            if (id.size() != 8) return false;
            parts.signature = static_cast<DWORD>(wcstoul(id.c_str(), nullptr, 16));
            return true;
        case L'G': return id.size() == 32;
        case L'R': return id.empty();
        default: return false;
    }
}

// The value is zero-padded to at least `digits`. With 1 digit a size of 16,000,000,000 bytes
// renders as "3B9ACA000".
std::wstring Hex(std::uint64_t value, int digits) {
    wchar_t text[24];
    _snwprintf(text, 23, L"%0*llX", digits, static_cast<unsigned long long>(value));
    text[23] = L'\0';
    return text;
}

}  // namespace

std::wstring DiskIdentity::Token() const {
    std::wstring token(1, table);
    if (table == L'M') token += Hex(mbrSignature, 8);
    if (table == L'G') {
        // Writing the GUID field by field (Data1, Data2, Data3, then the eight Data4 bytes) gives
        // the 32 hex digits that SplitToken expects.
        token += Hex(gptDiskId.Data1, 8) + Hex(gptDiskId.Data2, 4) + Hex(gptDiskId.Data3, 4);
        for (const BYTE b : gptDiskId.Data4) token += Hex(b, 2);
    }
    // The separator byte keeps the fields apart, so vendor "AB" with product "C" hashes
    // differently from vendor "A" with product "BC".
    const std::string texts = vendor + '\x1F' + product + '\x1F' + serial;
    return token + L'-' + Hex(sizeBytes, 1) + L'-' + Hex(Fnv1a(texts), 16);
}

// The identity is built in a local and copied out only on full success, so a failed read leaves
// `identity` unchanged.
bool ReadDiskIdentity(Machine& machine, const std::wstring& path, DiskIdentity& identity) {
    std::unique_ptr<MachineDevice> device = machine.OpenDevice(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!device) return false;
    DiskIdentity result;

    DiskDescriptor descriptor;
    if (!ReadDiskDescriptor(*device, descriptor)) return false;
    result.vendor = Trimmed(descriptor.vendor.value_or(std::string()));
    result.product = Trimmed(descriptor.product.value_or(std::string()));
    result.serial = Trimmed(descriptor.serial.value_or(std::string()));

    DWORD returned = 0;
    GET_LENGTH_INFORMATION length{};
    if (!device->Control(IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned) ||
        returned < sizeof length || length.Length.QuadPart <= 0)
        return false;
    result.sizeBytes = static_cast<std::uint64_t>(length.Length.QuadPart);

    std::vector<BYTE> layout(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
                             kMaxLayoutEntries * sizeof(PARTITION_INFORMATION_EX));
    if (!device->Control(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout.data(), static_cast<DWORD>(layout.size()),
                         &returned) ||
        returned < offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry))
        return false;
    DRIVE_LAYOUT_INFORMATION_EX header{};
    // Only the fixed header is copied into an aligned struct, and the partition entries are never
    // read.
    std::memcpy(&header, layout.data(), offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    switch (header.PartitionStyle) {
        case PARTITION_STYLE_MBR:
            result.table = L'M';
            result.mbrSignature = header.Mbr.Signature;
            break;
        case PARTITION_STYLE_GPT:
            result.table = L'G';
            result.gptDiskId = header.Gpt.DiskId;
            break;
        default: result.table = L'R'; break;
    }
    identity = result;
    return true;
}

DWORD SignatureAfterErase(const std::wstring& token) {
    TokenParts parts;
    if (!SplitToken(token, parts)) return 0;
    // A nonzero MBR signature is returned as it is. Any other valid token gets a signature derived
    // from its hash.
    if (parts.table == L'M' && parts.signature != 0) return parts.signature;
    // Narrowing to char loses nothing, since a valid token holds only a letter, hex digits and
    // dashes.
    std::string bytes(token.begin(), token.end());
    const std::uint64_t hash = Fnv1a(bytes);
    // The 64-bit hash is folded to 32 bits and the low bit is set, so the result is never 0, the
    // value returned for an invalid token.
    return static_cast<DWORD>(hash ^ (hash >> 32)) | 1u;
}

bool IsChosenDisk(const std::wstring& current, const std::wstring& chosen) {
    TokenParts now, then;
    // An invalid token never matches, even one equal to the other.
    if (!SplitToken(current, now) || !SplitToken(chosen, then)) return false;
    if (current == chosen) return true;
    // Erased by our tools since: an MBR with the signature the erase gives, the rest unchanged.
    return now.table == L'M' && now.rest == then.rest && now.signature == SignatureAfterErase(chosen);
}
