// Reading a machine description (format: demo/machines/README.md). Everything in it is checked: a
// fault gives one line naming the key (disks[1].partitions[0].start) or the image's byte offset.
#include "machine/MachineDescription.h"

#include <nlohmann/json.hpp>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <set>

#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "machine/PartitionTables.h"
#include "texts/machine_texts.h"
#include "texts/recorders_texts.h"

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kMaxDescriptionBytes = 16u << 20;
constexpr DWORD kBusTypeSata = 11;
constexpr std::size_t kMaxGptNameLength = 36;
constexpr DWORD kGptFirstUsableSectors = 34;  // MBR, header and a 128-entry array of 512-byte sectors
constexpr DWORD kGptBackupSectors = 33;
constexpr DWORD kGptEntries = 128;
constexpr DWORD kDefaultBootRecordGap = 2048;  // sectors between a boot record and its logical partition

// GPT type GUIDs a description may name by a short word.
struct TypeAlias {
    const char* word;
    GUID type;
};
const TypeAlias kGptTypeAliases[] = {
    {"esp", {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}}},
    {"msr", {0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}}},
    {"basic", {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}}},
    {"recovery", {0xDE94BBA4, 0x06D1, 0x4D40, {0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC}}},
};

// Drive-encryption states by name; the numbers are the shell property's values.
struct ProtectionWord {
    const char* word;
    ULONG status;
};
const ProtectionWord kProtectionWords[] = {
    {"none", 0},       {"on", 1},        {"off", 2},    {"encrypting", 3},
    {"decrypting", 4}, {"suspended", 5}, {"locked", 6}, {"waiting", 8},
};

struct DriveTypeWord {
    const char* word;
    UINT type;
};
const DriveTypeWord kDriveTypeWords[] = {
    {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},     {"remote", DRIVE_REMOTE},
    {"cdrom", DRIVE_CDROM},         {"ramdisk", DRIVE_RAMDISK},
};

std::wstring Widen(std::string_view text) { return Utf8ToWide(text); }

bool ParseGuid(std::string text, GUID& guid) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    unsigned value[11];
    int consumed = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &value[0], &value[1], &value[2], &value[3],
                    &value[4], &value[5], &value[6], &value[7], &value[8], &value[9], &value[10], &consumed) != 11 ||
        consumed != 36)
        return false;
    guid.Data1 = value[0];
    guid.Data2 = static_cast<unsigned short>(value[1]);
    guid.Data3 = static_cast<unsigned short>(value[2]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(value[3 + i]);
    return true;
}

// A stable identifier for a partition or disk whose description gives none.
GUID DerivedGuid(DWORD disk, DWORD index) {
    return GUID{0x7A4B0000u | (disk & 0xFFFF), static_cast<unsigned short>(index), 0x4000,
                {0x80, 0x00, 0x54, 0x41, 0x52, 0x56, 0x49, 0x4B}};
}

// Reads one object's keys with their types, remembering the first fault.
class Reader {
public:
    explicit Reader(std::wstring& error) : error_(error) {}

    bool Failed() const { return !error_.empty(); }
    bool Fail(const std::wstring& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    static std::wstring Key(const std::wstring& where, const char* key) {
        return where.empty() ? Widen(key) : where + L"." + Widen(key);
    }
    static std::wstring Item(const std::wstring& where, std::size_t index) {
        return where + L"[" + std::to_wstring(index) + L"]";
    }

    bool IsObject(const Json& value, const std::wstring& where) {
        return value.is_object() || Fail(FormatLiteralW(lit::MachineErrorNotObject, where.c_str()));
    }
    // Every key of `object` must be one of `known`.
    bool OnlyKnownKeys(const Json& object, const std::wstring& where, std::initializer_list<const char*> known) {
        for (const auto& item : object.items()) {
            const bool listed = std::any_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; });
            if (!listed && item.key() != "comment") return Fail(FormatLiteralW(lit::MachineErrorUnknownKey, Key(where, item.key().c_str()).c_str()));
        }
        return true;
    }

    // An unsigned number, or a text "0x..." in hexadecimal. False (and no fault) when absent and optional.
    bool Unsigned(const Json& object, const std::wstring& where, const char* key, std::uint64_t& out, bool required,
                  std::uint64_t maximum = UINT64_MAX) {
        const auto found = object.find(key);
        if (found == object.end()) return required ? Fail(FormatLiteralW(lit::MachineErrorMissing, Key(where, key).c_str())) : false;
        std::uint64_t value = 0;
        const bool read = found->is_number_unsigned() ? (value = found->get<std::uint64_t>(), true)
                          : found->is_string()        ? ParseHex(found->get<std::string>(), value)
                                                      : false;  // negative, fractional, or not a number
        if (!read) return Fail(FormatLiteralW(lit::MachineErrorNotNumber, Key(where, key).c_str()));
        if (value > maximum) return Fail(FormatLiteralW(lit::MachineErrorRange, Key(where, key).c_str()));
        out = value;
        return true;
    }
    bool Text(const Json& object, const std::wstring& where, const char* key, std::string& out, bool required) {
        const auto found = object.find(key);
        if (found == object.end()) return required ? Fail(FormatLiteralW(lit::MachineErrorMissing, Key(where, key).c_str())) : false;
        if (!found->is_string()) return Fail(FormatLiteralW(lit::MachineErrorNotText, Key(where, key).c_str()));
        out = found->get<std::string>();
        return true;
    }
    bool Flag(const Json& object, const std::wstring& where, const char* key, bool& out) {
        const auto found = object.find(key);
        if (found == object.end()) return false;
        if (!found->is_boolean()) return Fail(FormatLiteralW(lit::MachineErrorNotFlag, Key(where, key).c_str()));
        out = found->get<bool>();
        return true;
    }
    // A list; false (and no fault) when absent.
    const Json* List(const Json& object, const std::wstring& where, const char* key) {
        const auto found = object.find(key);
        if (found == object.end()) return nullptr;
        if (!found->is_array()) {
            Fail(FormatLiteralW(lit::MachineErrorNotList, Key(where, key).c_str()));
            return nullptr;
        }
        return &*found;
    }
    bool BadValue(const std::wstring& where, const char* key, const std::string& value) {
        return Fail(FormatLiteralW(lit::MachineErrorBadValue, Key(where, key).c_str(), Widen(value).c_str()));
    }

private:
    static bool ParseHex(const std::string& text, std::uint64_t& value) {
        if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
        value = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    std::wstring& error_;
};

// A path from the description: absolute as it stands, otherwise below `base`.
std::wstring ResolvePath(const std::string& text, const std::wstring& base) {
    std::wstring path = Widen(text);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (!PathIsRelativeW(path.c_str()) || base.empty()) return path;
    wchar_t combined[MAX_PATH * 2] = {};
    if (!PathCombineW(combined, base.c_str(), path.c_str())) return base + L"\\" + path;
    return combined;
}

class DescriptionParser {
public:
    DescriptionParser(const std::wstring& folder, const std::wstring& rootBase, MachineDescription& description,
                      std::wstring& error)
        : folder_(folder), rootBase_(rootBase.empty() ? folder : rootBase), out_(description), read_(error) {}

    bool Parse(const Json& top) {
        if (!read_.IsObject(top, L"")) return false;
        if (!read_.OnlyKnownKeys(top, L"", {"memoryMiB", "visibleMemoryMiB", "memoryFunction", "disks", "volumes", "toolFailures",
                                                 "folderLinks", "unreadableFolders", "windowsVersion",
                                                 "networkAdapters", "wifiProfiles"}))
            return false;
        std::uint64_t memory = 0;
        if (read_.Unsigned(top, L"", "memoryMiB", memory, false, 1ull << 32)) out_.memoryMiB = memory;
        out_.visibleMemoryMiB = out_.memoryMiB;
        if (read_.Unsigned(top, L"", "visibleMemoryMiB", memory, false, 1ull << 32)) out_.visibleMemoryMiB = memory;
        read_.Flag(top, L"", "memoryFunction", out_.memoryFunction);
        if (read_.Failed()) return false;

        if (const Json* disks = read_.List(top, L"", "disks")) {
            for (std::size_t i = 0; i < disks->size(); ++i) {
                if (!ParseDisk((*disks)[i], Reader::Item(L"disks", i))) return false;
            }
        }
        if (read_.Failed()) return false;
        if (const Json* volumes = read_.List(top, L"", "volumes")) {
            for (std::size_t i = 0; i < volumes->size(); ++i) {
                if (!ParseVolume((*volumes)[i], Reader::Item(L"volumes", i))) return false;
            }
        }
        if (read_.Failed()) return false;
        if (const Json* failures = read_.List(top, L"", "toolFailures")) {
            for (std::size_t i = 0; i < failures->size(); ++i) {
                if (!ParseToolFailure((*failures)[i], Reader::Item(L"toolFailures", i))) return false;
            }
        }
        if (read_.Failed()) return false;
        if (const Json* links = read_.List(top, L"", "folderLinks")) {
            for (std::size_t i = 0; i < links->size(); ++i) {
                const Json& item = (*links)[i];
                const std::wstring where = Reader::Item(L"folderLinks", i);
                if (!read_.IsObject(item, where) || !read_.OnlyKnownKeys(item, where, {"folder", "target"})) return false;
                std::string folder, target;
                if (!read_.Text(item, where, "folder", folder, true)) return false;
                const bool hasTarget = read_.Text(item, where, "target", target, false);
                if (read_.Failed()) return false;
                out_.folderLinks.push_back({ResolvePath(folder, rootBase_), hasTarget ? ResolvePath(target, rootBase_) : L""});
            }
        }
        if (read_.Failed()) return false;
        if (const Json* folders = read_.List(top, L"", "unreadableFolders")) {
            for (std::size_t i = 0; i < folders->size(); ++i) {
                if (!(*folders)[i].is_string()) return read_.BadValue(Reader::Item(L"unreadableFolders", i), "", "");
                out_.unreadableFolders.push_back(ResolvePath((*folders)[i].get<std::string>(), rootBase_));
            }
        }
        if (read_.Failed()) return false;
        return ParseWindowsVersion(top) && ParseAdapters(top) && ParseWifiProfiles(top);
    }

private:
    bool ParseDisk(const Json& item, const std::wstring& where) {
        if (!read_.IsObject(item, where)) return false;
        if (!read_.OnlyKnownKeys(item, where,
                                 {"number", "busType", "removable", "silent", "vendor", "product", "revision",
                                  "serial", "sizeBytes", "sectorBytes", "style", "signature", "diskId", "image",
                                  "partitions", "mounts"}))
            return false;
        SimulatedDisk disk;
        std::uint64_t value = 0;
        if (!read_.Unsigned(item, where, "number", value, true, 0xFFFFFFFFu)) return false;
        disk.number = static_cast<DWORD>(value);
        if (!usedNumbers_.insert(disk.number).second)
            return read_.Fail(FormatLiteralW(lit::MachineErrorSameNumber, Reader::Key(where, "number").c_str(), disk.number));
        disk.busType = kBusTypeSata;
        if (read_.Unsigned(item, where, "busType", value, false, 0xFFFFFFFFu)) disk.busType = static_cast<DWORD>(value);
        read_.Flag(item, where, "removable", disk.removable);
        read_.Flag(item, where, "silent", disk.silent);
        std::string text;
        // The descriptor carries 8-bit texts in the system's code page.
        if (read_.Text(item, where, "vendor", text, false)) disk.vendor = WideToAnsi(Widen(text));
        if (read_.Text(item, where, "product", text, false)) disk.product = WideToAnsi(Widen(text));
        if (read_.Text(item, where, "revision", text, false)) disk.revision = WideToAnsi(Widen(text));
        if (read_.Text(item, where, "serial", text, false)) disk.serial = WideToAnsi(Widen(text));
        if (read_.Unsigned(item, where, "sectorBytes", value, false, 4096)) {
            if (value != 512 && value != 1024 && value != 2048 && value != 4096)
                return read_.BadValue(where, "sectorBytes", std::to_string(value));
            disk.sectorBytes = static_cast<DWORD>(value);
        }
        if (read_.Failed()) return false;

        std::string imageText;
        const bool hasImage = read_.Text(item, where, "image", imageText, false);
        const Json* partitions = read_.List(item, where, "partitions");
        if (read_.Failed()) return false;
        if (hasImage && (partitions || item.contains("style")))
            return read_.Fail(FormatLiteralW(lit::MachineErrorImageAndPartitions, where.c_str()));

        const bool hasSize = read_.Unsigned(item, where, "sizeBytes", disk.sizeBytes, !hasImage);
        if (read_.Failed()) return false;

        if (hasImage) {
            const std::wstring imagePath = ResolvePath(imageText, folder_);
            std::uint64_t imageBytes = 0;
            ImageProblem problem;
            if (!ReadDiskImage(imagePath, disk, imageBytes, problem)) {
                return read_.Fail(FormatLiteralW(lit::MachineErrorImage, Reader::Key(where, "image").c_str(), imagePath.c_str(),
                                         static_cast<unsigned long long>(problem.offset),
                                         RevealLiteralW(problem.reason)));
            }
            if (!hasSize) disk.sizeBytes = imageBytes;
            disk.imagePath = imagePath;
            if (!ParseMounts(item, where, disk)) return false;
        } else if (item.contains("mounts")) {
            return read_.Fail(FormatLiteralW(lit::MachineErrorMountsWithoutImage, where.c_str()));
        } else {
            std::string style = partitions ? "mbr" : "raw";
            read_.Text(item, where, "style", style, false);
            if (style == "mbr") {
                disk.style = DiskStyle::Mbr;
                if (!ParseMbrPartitions(partitions, where, disk)) return false;
            } else if (style == "gpt") {
                disk.style = DiskStyle::Gpt;
                if (!ParseGptPartitions(partitions, where, disk)) return false;
            } else if (style == "raw") {
                if (partitions && !partitions->empty())
                    return read_.Fail(FormatLiteralW(lit::MachineErrorRawWithPartitions, where.c_str()));
                disk.style = DiskStyle::Raw;
            } else {
                return read_.BadValue(where, "style", style);
            }
        }
        // Identifiers a description may give for the disk (they replace an image's own).
        if (read_.Unsigned(item, where, "signature", value, false, 0xFFFFFFFFu)) disk.mbrSignature = static_cast<DWORD>(value);
        if (read_.Text(item, where, "diskId", text, false) && !ParseGuid(text, disk.gptDiskId))
            return read_.BadValue(where, "diskId", text);
        if (read_.Failed()) return false;
        out_.disks.push_back(std::move(disk));
        return true;
    }

    // The letters and folders of an image disk's volumes, partition 1 first.
    bool ParseMounts(const Json& item, const std::wstring& where, SimulatedDisk& disk) {
        const Json* mounts = read_.List(item, where, "mounts");
        if (read_.Failed()) return false;
        if (!mounts) return true;
        for (std::size_t i = 0; i < mounts->size(); ++i) {
            const std::wstring at = Reader::Item(Reader::Key(where, "mounts"), i);
            const Json& mount = (*mounts)[i];
            if (!read_.IsObject(mount, at) || !read_.OnlyKnownKeys(mount, at, {"letter", "root"})) return false;
            std::string letter, root;
            if (!read_.Text(mount, at, "letter", letter, true) || !read_.Text(mount, at, "root", root, true)) return false;
            if (letter.size() != 2 || letter[1] != ':' || !std::isalpha(static_cast<unsigned char>(letter[0])))
                return read_.BadValue(at, "letter", letter);
            const std::wstring drive = {static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0]))), L':'};
            if (drive == L"C:" || drive == L"Z:")
                return read_.Fail(FormatLiteralW(lit::MachineErrorWineDrive, Reader::Key(at, "letter").c_str(), drive.c_str()));
            if (!usedLetters_.insert(drive).second)
                return read_.Fail(FormatLiteralW(lit::MachineErrorSameLetter, Reader::Key(at, "letter").c_str(), drive.c_str()));
            disk.mounts.push_back({drive, ResolvePath(root, rootBase_)});
        }
        return true;
    }

    // Start and length of one explicit partition, checked against the disk.
    bool ParseExtent(const Json& item, const std::wstring& where, const SimulatedDisk& disk, std::uint64_t& start,
                     std::uint64_t& length) {
        if (!read_.IsObject(item, where)) return false;
        if (!read_.Unsigned(item, where, "start", start, true) || !read_.Unsigned(item, where, "length", length, true))
            return false;
        for (const auto& [key, value] : {std::pair{"start", start}, std::pair{"length", length}}) {
            if (value % disk.sectorBytes != 0)
                return read_.Fail(FormatLiteralW(lit::MachineErrorNotAligned, Reader::Key(where, key).c_str(), disk.sectorBytes));
        }
        if (length == 0 || start > disk.sizeBytes || length > disk.sizeBytes - start)
            return read_.Fail(FormatLiteralW(lit::MachineErrorOutsideDisk, where.c_str()));
        return true;
    }

    bool ParseMbrPartitions(const Json* partitions, const std::wstring& where, SimulatedDisk& disk) {
        disk.mbrSignature = 0x54520000u | (disk.number & 0xFFFF);
        struct Entry {
            MbrSlot slot;
            std::uint64_t startLba = 0;
            std::optional<std::uint64_t> gap;
            std::wstring where;
        };
        std::vector<Entry> entries;
        const std::uint64_t maxSectors = 0xFFFFFFFFu;
        for (std::size_t i = 0; partitions && i < partitions->size(); ++i) {
            const Json& item = (*partitions)[i];
            const std::wstring at = Reader::Item(Reader::Key(where, "partitions"), i);
            std::uint64_t start = 0, length = 0, value = 0;
            if (!ParseExtent(item, at, disk, start, length)) return false;
            if (!read_.OnlyKnownKeys(item, at, {"start", "length", "type", "active", "hiddenSectors"})) return false;
            Entry entry;
            entry.where = at;
            entry.startLba = start / disk.sectorBytes;
            if (entry.startLba > maxSectors || length / disk.sectorBytes > maxSectors)
                return read_.Fail(FormatLiteralW(lit::MachineErrorOutsideDisk, at.c_str()));
            entry.slot.sectors = static_cast<std::uint32_t>(length / disk.sectorBytes);
            entry.slot.type = 0x07;
            if (read_.Unsigned(item, at, "type", value, false, 0xFF)) entry.slot.type = static_cast<BYTE>(value);
            if (entry.slot.type == 0) return read_.BadValue(at, "type", "0");
            read_.Flag(item, at, "active", entry.slot.active);
            if (read_.Unsigned(item, at, "hiddenSectors", value, false, maxSectors)) entry.gap = value;
            if (read_.Failed()) return false;
            entries.push_back(entry);
        }

        // The extended container holds every partition that lies inside it (the logical ones).
        const Entry* container = nullptr;
        for (const Entry& entry : entries) {
            if (!IsExtendedPartitionType(entry.slot.type)) continue;
            if (container) return read_.Fail(FormatLiteralW(lit::MachineErrorExtendedTwice, entry.where.c_str()));
            container = &entry;
        }
        const auto isLogical = [&](const Entry& entry) {
            return container && &entry != container && entry.startLba >= container->startLba &&
                   entry.startLba + entry.slot.sectors <= container->startLba + container->slot.sectors;
        };

        std::vector<MbrTable> tables(1);
        std::size_t slot = 0;
        std::vector<const Entry*> logicals;
        for (const Entry& entry : entries) {
            if (isLogical(entry)) {
                logicals.push_back(&entry);
                continue;
            }
            if (slot == 4) return read_.Fail(FormatLiteralW(lit::MachineErrorPrimaryTable, entry.where.c_str()));
            tables[0].slots[slot] = entry.slot;
            tables[0].slots[slot].startLba = static_cast<std::uint32_t>(entry.startLba);
            ++slot;
        }
        // One boot record in front of each logical partition, each linking to the next.
        std::vector<std::uint64_t> recordLbas;
        for (const Entry* logical : logicals) {
            const std::uint64_t room = logical->startLba - container->startLba;
            const std::uint64_t gap = logical->gap.value_or(std::min<std::uint64_t>(kDefaultBootRecordGap, room));
            if (gap == 0 || gap > room) return read_.Fail(FormatLiteralW(lit::MachineErrorNoBootRecordRoom, logical->where.c_str()));
            recordLbas.push_back(logical->startLba - gap);
        }
        for (std::size_t i = 0; i < logicals.size(); ++i) {
            MbrTable table;
            table.tableLba = recordLbas[i];
            table.extendedLba = container->startLba;
            table.slots[0] = logicals[i]->slot;
            table.slots[0].startLba = static_cast<std::uint32_t>(logicals[i]->startLba - recordLbas[i]);
            if (i + 1 < logicals.size()) {
                MbrSlot& link = table.slots[1];
                link.type = 0x05;
                link.startLba = static_cast<std::uint32_t>(recordLbas[i + 1] - container->startLba);
                link.sectors = static_cast<std::uint32_t>(logicals[i + 1]->startLba + logicals[i + 1]->slot.sectors -
                                                          recordLbas[i + 1]);
            }
            tables.push_back(table);
        }
        disk.layout = BuildMbrLayout(tables, disk.sectorBytes);
        return true;
    }

    bool ParseGptPartitions(const Json* partitions, const std::wstring& where, SimulatedDisk& disk) {
        const std::uint64_t sectors = disk.sizeBytes / disk.sectorBytes;
        if (sectors < kGptFirstUsableSectors + kGptBackupSectors + 1)
            return read_.Fail(FormatLiteralW(lit::MachineErrorOutsideDisk, Reader::Key(where, "sizeBytes").c_str()));
        disk.gptDiskId = DerivedGuid(disk.number, 0xFFFF);
        disk.usableStart = static_cast<std::int64_t>(kGptFirstUsableSectors) * disk.sectorBytes;
        disk.usableLength =
            static_cast<std::int64_t>((sectors - kGptFirstUsableSectors - kGptBackupSectors) * disk.sectorBytes);
        disk.maxPartitionCount = kGptEntries;
        for (std::size_t i = 0; partitions && i < partitions->size(); ++i) {
            const Json& item = (*partitions)[i];
            const std::wstring at = Reader::Item(Reader::Key(where, "partitions"), i);
            std::uint64_t start = 0, length = 0;
            if (!ParseExtent(item, at, disk, start, length)) return false;
            if (!read_.OnlyKnownKeys(item, at, {"start", "length", "type", "id", "name", "attributes"})) return false;
            if (static_cast<std::int64_t>(start) < disk.usableStart ||
                static_cast<std::int64_t>(start + length) > disk.usableStart + disk.usableLength)
                return read_.Fail(FormatLiteralW(lit::MachineErrorOutsideDisk, at.c_str()));
            SimulatedPartition partition;
            partition.startOffset = static_cast<std::int64_t>(start);
            partition.length = static_cast<std::int64_t>(length);
            partition.number = static_cast<DWORD>(disk.layout.size() + 1);
            std::string text;
            if (!read_.Text(item, at, "type", text, true)) return false;
            const auto alias = std::find_if(std::begin(kGptTypeAliases), std::end(kGptTypeAliases),
                                            [&](const TypeAlias& a) { return text == a.word; });
            if (alias != std::end(kGptTypeAliases)) partition.typeGuid = alias->type;
            else if (!ParseGuid(text, partition.typeGuid) || partition.typeGuid == GUID{}) return read_.BadValue(at, "type", text);
            partition.id = DerivedGuid(disk.number, partition.number);
            if (read_.Text(item, at, "id", text, false) && !ParseGuid(text, partition.id)) return read_.BadValue(at, "id", text);
            if (read_.Text(item, at, "name", text, false)) {
                partition.name = Widen(text);
                if (partition.name.size() > kMaxGptNameLength)
                    return read_.Fail(FormatLiteralW(lit::MachineErrorNameLength, Reader::Key(at, "name").c_str()));
            }
            read_.Unsigned(item, at, "attributes", partition.attributes, false);
            if (read_.Failed()) return false;
            disk.layout.push_back(partition);
        }
        return true;
    }

    bool ParseVolume(const Json& item, const std::wstring& where) {
        if (!read_.IsObject(item, where)) return false;
        if (!read_.OnlyKnownKeys(item, where,
                                 {"letter", "disk", "partition", "type", "fileSystem", "label", "freeBytes",
                                  "sizeBytes", "encryption", "root", "systemStore", "decryptionStep"}))
            return false;
        SimulatedVolume volume;
        std::string text;
        if (read_.Text(item, where, "letter", text, false) && !text.empty()) {
            if (text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
                volume.letter = {static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(text[0]))), L':'};
            else
                return read_.BadValue(where, "letter", text);
            if (!usedLetters_.insert(volume.letter).second)
                return read_.Fail(FormatLiteralW(lit::MachineErrorSameLetter, Reader::Key(where, "letter").c_str(), volume.letter.c_str()));
        }
        std::uint64_t disk = 0, partition = 0;
        const bool hasDisk = read_.Unsigned(item, where, "disk", disk, false, 0xFFFFFFFFu);
        const bool hasPartition = read_.Unsigned(item, where, "partition", partition, false, 0xFFFFFFFFu);
        if (read_.Failed()) return false;
        if (hasDisk != hasPartition) return read_.Fail(FormatLiteralW(lit::MachineErrorDiskWithoutPartition, where.c_str()));
        if (!hasDisk && volume.letter.empty()) return read_.Fail(FormatLiteralW(lit::MachineErrorVolumeNeedsPartition, where.c_str()));
        const SimulatedDisk* onDisk = nullptr;
        if (hasDisk) {
            const SimulatedPartition* found = partition == 0 ? nullptr : out_.FindPartition(static_cast<DWORD>(disk), static_cast<DWORD>(partition));
            if (!found)
                return read_.Fail(FormatLiteralW(lit::MachineErrorNoPartition, Reader::Key(where, "partition").c_str(),
                                         static_cast<DWORD>(disk), static_cast<DWORD>(partition)));
            if (!usedPartitions_.insert({disk, partition}).second)
                return read_.Fail(FormatLiteralW(lit::MachineErrorSamePartition, where.c_str()));
            volume.onDisk = true;
            volume.disk = static_cast<DWORD>(disk);
            volume.partition = static_cast<DWORD>(partition);
            volume.totalBytes = static_cast<std::uint64_t>(found->length);
            onDisk = out_.FindDisk(volume.disk);
        }
        read_.Unsigned(item, where, "sizeBytes", volume.totalBytes, false);

        volume.driveType = onDisk && onDisk->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
        if (read_.Text(item, where, "type", text, false)) {
            const auto word = std::find_if(std::begin(kDriveTypeWords), std::end(kDriveTypeWords),
                                           [&](const DriveTypeWord& w) { return text == w.word; });
            if (word == std::end(kDriveTypeWords)) return read_.BadValue(where, "type", text);
            volume.driveType = word->type;
        }
        volume.fileSystem = L"NTFS";
        if (read_.Text(item, where, "fileSystem", text, false)) volume.fileSystem = Widen(text);
        if (read_.Text(item, where, "label", text, false)) volume.label = Widen(text);
        read_.Unsigned(item, where, "freeBytes", volume.freeBytes, false);
        if (read_.Failed()) return false;
        if (volume.totalBytes != 0 && volume.freeBytes > volume.totalBytes)
            return read_.Fail(FormatLiteralW(lit::MachineErrorFreeSpace, Reader::Key(where, "freeBytes").c_str()));

        if (item.contains("encryption")) {
            std::uint64_t status = 0;
            if (item["encryption"].is_string()) {
                read_.Text(item, where, "encryption", text, true);
                const auto word = std::find_if(std::begin(kProtectionWords), std::end(kProtectionWords),
                                               [&](const ProtectionWord& w) { return text == w.word; });
                if (text == "unavailable") volume.protectionAvailable = false;
                else if (word != std::end(kProtectionWords)) volume.protectionStatus = word->status;
                else return read_.BadValue(where, "encryption", text);
            } else if (read_.Unsigned(item, where, "encryption", status, true, 0xFFFFFFFFu)) {
                volume.protectionStatus = static_cast<ULONG>(status);
            }
            if (read_.Failed()) return false;
        }

        if (read_.Text(item, where, "root", text, false)) {
            // Wine keeps its Windows folder on C: and the host's whole file system on Z:.
            if (volume.letter == L"C:" || volume.letter == L"Z:")
                return read_.Fail(FormatLiteralW(lit::MachineErrorWineDrive, Reader::Key(where, "root").c_str(), volume.letter.c_str()));
            volume.root = ResolvePath(text, rootBase_);
        }
        if (read_.Failed()) return false;

        read_.Flag(item, where, "systemStore", volume.systemStore);
        std::uint64_t step = 0;
        if (read_.Unsigned(item, where, "decryptionStep", step, false, 100)) {
            if (step == 0) return read_.BadValue(where, "decryptionStep", "0");
            volume.decryptionStep = static_cast<int>(step);
        }
        if (read_.Failed()) return false;
        if (volume.systemStore) {
            // The store lies in the volume's folder, or on Wine's own system drive.
            if (volume.root.empty() && volume.letter != L"C:")
                return read_.Fail(FormatLiteralW(lit::RecErrorStoreWithoutRoot, Reader::Key(where, "systemStore").c_str()));
            if (systemStoreSeen_)
                return read_.Fail(FormatLiteralW(lit::RecErrorSecondStore, Reader::Key(where, "systemStore").c_str()));
            systemStoreSeen_ = true;
        }
        out_.volumes.push_back(std::move(volume));
        return true;
    }

    // "major.minor.build", e.g. "6.1.7601".
    bool ParseWindowsVersion(const Json& top) {
        std::string text;
        if (!read_.Text(top, L"", "windowsVersion", text, false)) return !read_.Failed();
        unsigned major = 0, minor = 0, build = 0;
        char end = 0;
        if (std::sscanf(text.c_str(), "%3u.%3u.%6u%c", &major, &minor, &build, &end) != 3)
            return read_.BadValue(L"", "windowsVersion", text);
        out_.windowsMajor = major;
        out_.windowsMinor = minor;
        out_.windowsBuild = build;
        return true;
    }

    bool ParseAdapters(const Json& top) {
        const Json* adapters = read_.List(top, L"", "networkAdapters");
        if (!adapters) return !read_.Failed();
        for (std::size_t i = 0; i < adapters->size(); ++i) {
            const Json& item = (*adapters)[i];
            const std::wstring where = Reader::Item(L"networkAdapters", i);
            if (!read_.IsObject(item, where) || !read_.OnlyKnownKeys(item, where, {"name", "inf", "provider", "version"}))
                return false;
            std::string name, inf, provider, version;
            if (!read_.Text(item, where, "name", name, true) || !read_.Text(item, where, "inf", inf, true)) return false;
            read_.Text(item, where, "provider", provider, false);
            read_.Text(item, where, "version", version, false);
            if (read_.Failed()) return false;
            out_.networkAdapters.push_back({Widen(name), Widen(inf), Widen(provider), Widen(version)});
        }
        return true;
    }

    bool ParseWifiProfiles(const Json& top) {
        const Json* profiles = read_.List(top, L"", "wifiProfiles");
        if (!profiles) return !read_.Failed();
        for (std::size_t i = 0; i < profiles->size(); ++i) {
            const Json& item = (*profiles)[i];
            const std::wstring where = Reader::Item(L"wifiProfiles", i);
            if (!read_.IsObject(item, where) || !read_.OnlyKnownKeys(item, where, {"name", "key"})) return false;
            std::string name, key;
            if (!read_.Text(item, where, "name", name, true)) return false;
            read_.Text(item, where, "key", key, false);
            if (read_.Failed()) return false;
            out_.wifiProfiles.push_back({Widen(name), Widen(key)});
        }
        return true;
    }

    bool ParseToolFailure(const Json& item, const std::wstring& where) {
        if (!read_.IsObject(item, where)) return false;
        if (!read_.OnlyKnownKeys(item, where, {"program", "arguments", "exitCode", "output", "times"})) return false;
        ToolFailure failure;
        std::string text;
        if (!read_.Text(item, where, "program", text, true)) return false;
        failure.program = Widen(text);
        if (read_.Text(item, where, "arguments", text, false)) failure.arguments = Widen(text);
        if (read_.Text(item, where, "output", text, false)) failure.output = Widen(text);
        std::uint64_t value = 0;
        // Exit codes are 32-bit: 0xFFFFFFFF is -1.
        if (read_.Unsigned(item, where, "exitCode", value, false, 0xFFFFFFFFu))
            failure.exitCode = static_cast<int>(static_cast<std::uint32_t>(value));
        if (read_.Unsigned(item, where, "times", value, false, 1000000)) failure.times = static_cast<int>(value);
        if (read_.Failed()) return false;
        out_.toolFailures.push_back(std::move(failure));
        return true;
    }

    std::wstring folder_;
    std::wstring rootBase_;
    MachineDescription& out_;
    Reader read_;
    std::set<DWORD> usedNumbers_;
    std::set<std::wstring> usedLetters_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> usedPartitions_;
    bool systemStoreSeen_ = false;
};

}  // namespace

const SimulatedDisk* MachineDescription::FindDisk(DWORD number) const {
    for (const SimulatedDisk& disk : disks)
        if (disk.number == number) return &disk;
    return nullptr;
}

const SimulatedPartition* MachineDescription::FindPartition(DWORD disk, DWORD partition) const {
    const SimulatedDisk* found = FindDisk(disk);
    if (!found || partition == 0) return nullptr;
    for (const SimulatedPartition& entry : found->layout)
        if (entry.number == partition) return &entry;
    return nullptr;
}

bool ParseMachineDescription(std::string_view json, const std::wstring& source, const std::wstring& descriptionFolder,
                             const std::wstring& rootBase, MachineDescription& description, std::wstring& error) {
    error.clear();
    description = MachineDescription{};
    Json top;
    try {
        top = Json::parse(json.begin(), json.end());
    } catch (const Json::parse_error& problem) {
        error = FormatLiteralW(lit::MachineErrorJson, source.c_str(), static_cast<unsigned long long>(problem.byte));
        return false;
    }
    DescriptionParser parser(descriptionFolder, rootBase, description, error);
    if (parser.Parse(top)) return true;
    // A fault leaves no half-read machine behind.
    description = MachineDescription{};
    return false;
}

bool LoadMachineDescription(const std::wstring& path, const std::wstring& rootBase, MachineDescription& description,
                            std::wstring& error) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.Get(), &size)) {
        error = FormatLiteralW(lit::MachineErrorFile, path.c_str());
        return false;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxDescriptionBytes) {
        error = FormatLiteralW(lit::MachineErrorTooLarge, path.c_str());
        return false;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && (!ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
                          read != text.size())) {
        error = FormatLiteralW(lit::MachineErrorFile, path.c_str());
        return false;
    }
    // Paths in the description count from its own folder.
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    std::wstring folder = length > 0 && length < MAX_PATH * 2 ? full : path;
    const std::size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash);
    return ParseMachineDescription(text, path, folder, rootBase, description, error);
}
