/*
 * Turns the argument texts of the partitioning tool and the boot-record tool into command
 * structures, and checks volume labels. Both parsers split the text into blank-separated words,
 * read the disk number from the first word, then take each remaining word case-insensitively, once
 * at most, through a chain of tests whose last branch refuses the whole text. A final check
 * requires the words each action needs and forbids the ones it must not have. The output structure
 * is written only after every check has passed. The label functions share one OEM code-page
 * conversion, so the parser's label check and the formatter's encoding measure a label the same
 * way.
 */
#include "usbprep/PartitionCommand.h"

#include <cstring>
#include <cwctype>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"

namespace {

// Runs of whitespace separate words, so leading, trailing or doubled blanks never yield an empty
// word. For example, "  1   x " gives {"1", "x"}, and an all-blank text gives none.
std::vector<std::wstring> Words(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && iswspace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !iswspace(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool Is(const std::wstring& word, const char* literal) { return _wcsicmp(word.c_str(), RevealLiteralW(literal)) == 0; }

// The rest of `word` after the prefix `literal` (case-insensitive); false when it does not start so.
bool After(const std::wstring& word, const char* literal, std::wstring& rest) {
    const std::wstring prefix = RevealLiteralW(literal);
    // The size test comes first so that a word shorter than the prefix fails rather than comparing
    // past its end. A word that equals the prefix succeeds with an empty rest, which each caller
    // must handle.
    if (word.size() < prefix.size() || _wcsnicmp(word.c_str(), prefix.c_str(), prefix.size()) != 0) return false;
    rest = word.substr(prefix.size());
    return true;
}

// A decimal number without sign, at most 9 digits, inside [minimum, ~1e9).
bool Number(const std::wstring& text, std::uint64_t minimum, std::uint64_t& value) {
    // Nine digits keep the value below 1e9, so the loop cannot overflow. Leading zeros are
    // accepted: "007" gives 7.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value >= minimum;
}

// A file name the boot-record tool accepts: printable ASCII without path or wildcard characters.
bool ValidFileName(const std::wstring& name) {
    // The limit is 11 characters, and the punctuation set is the same one FAT forbids in labels.
    // Control and non-ASCII characters fail the range test.
    if (name.empty() || name.size() > 11) return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c > 0x7E || wcschr(L"\"*+,./:;<=>?[\\]|", c)) return false;
    }
    return true;
}

// The characters FAT forbids in a volume label, besides the control characters.
constexpr const wchar_t* kFatForbidden = L"\"*+,./:;<=>?[\\]|";
constexpr std::size_t kFatLabelBytes = 11;
constexpr std::size_t kNtfsLabelCharacters = 32;

// The label in the OEM code page, ASCII letters upper-cased as FAT stores them; false when a character
// has no form there.
bool FatLabelBytes(const std::wstring& label, std::string& bytes) {
    // Only ASCII letters are upper-cased; other letters go to the code page as typed.
    std::wstring upper = label;
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    // An empty label is settled here, because a zero-length conversion would yield no size and
    // read as a failure.
    if (upper.empty()) {
        bytes.clear();
        return true;
    }
    BOOL usedDefault = FALSE;
    // This first call only measures. With WC_NO_BEST_FIT_CHARS, any character lacking an exact OEM
    // form sets usedDefault instead of being silently replaced. In a double-byte code page the
    // byte count can exceed the character count.
    const int size = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, upper.c_str(), static_cast<int>(upper.size()),
                                         nullptr, 0, nullptr, &usedDefault);
    if (size <= 0 || usedDefault) return false;
    bytes.assign(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, upper.c_str(), static_cast<int>(upper.size()), bytes.data(),
                        size, nullptr, &usedDefault);
    return !usedDefault;
}

}  // namespace

bool ParsePartitionCommand(const std::wstring& text, PartitionCommand& command, std::wstring* why) {
    // Cleared first so that only a label refusal leaves a message behind.
    if (why) why->clear();
    const std::vector<std::wstring> words = Words(text);
    // At least the disk number and the action word are needed.
    if (words.size() < 2) return false;
    PartitionCommand result;
    std::uint64_t disk = 0;
    // Number's minimum of 1 refuses disk 0; 128 is the upper bound.
    if (!Number(words[0], 1, disk) || disk > 128) return false;
    result.disk = static_cast<DWORD>(disk);

    // Each flag records that its word was seen. A repeated word fails its own branch, falls
    // through every later one and reaches the final refusal.
    bool all = false, yes = false, primary = false, size = false, format = false, align = false, label = false,
         partition = false, fileSystemWord = false;
    if (Is(words[1], lit::PartWordDelete)) result.action = PartitionAction::DeleteAll;
    else if (Is(words[1], lit::PartWordCreate)) result.action = PartitionAction::CreatePrimary;
    else if (Is(words[1], lit::PartWordActivate)) result.action = PartitionAction::Activate;
    else return false;
    const bool creating = result.action == PartitionAction::CreatePrimary;

    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        std::wstring rest;
        std::uint64_t value = 0;
        if (Is(word, lit::PartWordYes) && !yes) yes = true;
        else if (result.action == PartitionAction::DeleteAll && Is(word, lit::PartWordAll) && !all) all = true;
        else if (creating && Is(word, lit::PartWordPrimary) && !primary) primary = true;
        else if (creating && After(word, lit::PartWordSize, rest) && !size && Number(rest, 1, value)) {
            size = true;
            result.sizeMiB = value;
        } else if (creating && Is(word, lit::PartWordFormat) && !format) format = true;
        else if (creating && Is(word, lit::PartWordNtfs) && !fileSystemWord) {
            fileSystemWord = true;
            result.fileSystem = PartitionFileSystem::Ntfs;
        } else if (creating && Is(word, lit::PartWordFat32) && !fileSystemWord) {
            fileSystemWord = true;
            result.fileSystem = PartitionFileSystem::Fat32;
        } else if (creating && After(word, lit::PartWordAlign, rest) && !align) {
            const std::wstring unit = RevealLiteralW(lit::PartWordMegabytes);
            // The rest must end in the unit word with at least one character before it. What
            // precedes the unit must be a number from 1 to 1024.
            if (rest.size() <= unit.size() || _wcsicmp(rest.c_str() + rest.size() - unit.size(), unit.c_str()) != 0)
                return false;
            if (!Number(rest.substr(0, rest.size() - unit.size()), 1, value) || value > 1024) return false;
            align = true;
            result.alignMiB = value;
        } else if (creating && Is(word, lit::PartWordQuick) && !result.quick) result.quick = true;
        else if (creating && After(word, lit::PartWordLabel, rest) && !label) {
            // An empty label is accepted here; the check after the loop refuses it as Empty with a
            // message.
            label = true;
            result.label = rest;
        } else if (creating && Is(word, lit::PartWordEnd) && !result.endMarker) result.endMarker = true;
        else if (After(word, lit::PartWordIdentity, rest) && result.identity.empty() && !rest.empty() &&
                 rest.size() <= 128)
            result.identity = rest;
        else if (result.action == PartitionAction::Activate && After(word, lit::PartWordPartition, rest) &&
                 !partition && Number(rest, 1, value) && value <= 4) {
            partition = true;
            result.partition = static_cast<DWORD>(value);
        } else return false;
    }

    // Delete and create both need the confirming word; activate needs a partition number, from 1
    // to 4.
    switch (result.action) {
        case PartitionAction::DeleteAll:
            if (!all || !yes) return false;
            break;
        case PartitionAction::CreatePrimary:
            if (!primary || !yes) return false;
            // A file-system word without /for, or /for without one (FAT32 then), as the tool's users write it.
            if (fileSystemWord && !format) return false;
            // A format word without a file-system word means FAT32.
            if (format && !fileSystemWord) result.fileSystem = PartitionFileSystem::Fat32;
            if (label) {
                // The label must fit the file system it is for, or nothing is done at all.
                const LabelCheck check = CheckVolumeLabel(result.label, result.fileSystem);
                if (check != LabelCheck::Fits) {
                    if (why) *why = LabelCheckMessage(check, result.label, result.fileSystem);
                    return false;
                }
            }
            break;
        case PartitionAction::Activate:
            if (!partition) return false;
            break;
    }
    // On any refusal the caller's structure stays as it was.
    command = result;
    return true;
}

bool ParseBootRecordCommand(const std::wstring& text, BootRecordCommand& command) {
    const std::vector<std::wstring> words = Words(text);
    if (words.size() < 2) return false;
    BootRecordCommand result;
    std::wstring rest;
    std::uint64_t value = 0;
    // The first word must be the device word, with a disk number from 0 to 127.
    if (!After(words[0], lit::PartWordDevice, rest) || !Number(rest, 0, value) || value > 127) return false;
    result.disk = static_cast<DWORD>(value);

    bool partitions = false, mbr = false, dismount = false, first = false, install = false, type = false,
         bootFile = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        if (Is(word, lit::PartWordQuiet) && !result.quiet) result.quiet = true;
        else if (Is(word, lit::PartWordPartitions) && !partitions) partitions = true;
        else if (Is(word, lit::PartWordMbr) && !mbr) mbr = true;
        else if (Is(word, lit::PartWordDismount) && !dismount) dismount = true;
        else if (After(word, lit::PartWordFirstPart, rest) && !first && Number(rest, 0, value) && value <= 3) {
            first = true;
            result.firstEntry = static_cast<DWORD>(value);
        } else if (Is(word, lit::PartWordInstall) && !install) install = true;
        else if (After(word, lit::PartWordType, rest) && !type && _wcsicmp(rest.c_str(), RevealLiteralW(lit::PartWordGrub4Dos)) == 0)
            type = true;
        else if (After(word, lit::PartWordIdentity, rest) && result.identity.empty() && !rest.empty() &&
                 rest.size() <= 128)
            result.identity = rest;
        else if (After(word, lit::PartWordBootFile, rest) && !bootFile && ValidFileName(rest)) {
            bootFile = true;
            result.bootFile = rest;
        } else return false;
    }
    // Exactly one of the three actions, neither none nor two.
    const int actions = int(partitions) + int(mbr) + int(dismount);
    if (actions != 1) return false;
    if (partitions) {
        // Ordering partitions needs the first-entry word and none of the installing words.
        // Installing the MBR needs all three installing words and no first entry.
        if (!first || install || type || bootFile) return false;
        result.action = BootRecordAction::OrderPartitions;
    } else if (mbr) {
        if (!install || !type || !bootFile || first) return false;
        result.action = BootRecordAction::InstallMbr;
    } else {
        if (first || install || type || bootFile) return false;
        result.action = BootRecordAction::Dismount;
    }
    command = result;
    return true;
}

LabelCheck CheckVolumeLabel(const std::wstring& label, PartitionFileSystem fileSystem) {
    // Empty is reported before any character test.
    if (label.empty()) return LabelCheck::Empty;
    for (wchar_t c : label) {
        // Control characters and DEL are refused for both file systems.
        if (c < 0x20 || c == 0x7F) return LabelCheck::Forbidden;
    }
    // A label without a file system named is held to FAT's rules, the stricter ones.
    if (fileSystem == PartitionFileSystem::Ntfs) return label.size() > kNtfsLabelCharacters ? LabelCheck::TooLong : LabelCheck::Fits;
    // Fat32 and None both reach the FAT rules.
    for (wchar_t c : label) {
        if (wcschr(kFatForbidden, c)) return LabelCheck::Forbidden;
    }
    std::string bytes;
    if (!FatLabelBytes(label, bytes)) return LabelCheck::NotRepresentable;
    // FAT's limit is on bytes: eleven single-byte characters fit, but eleven characters in a
    // double-byte code page may not.
    return bytes.size() > kFatLabelBytes ? LabelCheck::TooLong : LabelCheck::Fits;
}

std::wstring LabelCheckMessage(LabelCheck check, const std::wstring& label, PartitionFileSystem fileSystem) {
    switch (check) {
        // Fits has no message.
        case LabelCheck::Fits: return {};
        case LabelCheck::Empty: return RevealLiteralW(lit::PartLabelEmpty);
        case LabelCheck::TooLong:
            return FormatLiteralW(fileSystem == PartitionFileSystem::Ntfs ? lit::PartLabelTooLongNtfs : lit::PartLabelTooLongFat,
                                  label.c_str());
        case LabelCheck::NotRepresentable: return FormatLiteralW(lit::PartLabelNotRepresentable, label.c_str());
        case LabelCheck::Forbidden: return FormatLiteralW(lit::PartLabelForbidden, label.c_str());
    }
    // Reached only for a value outside the enumeration.
    return {};
}

bool EncodeFatLabel(const std::wstring& label, BYTE (&bytes)[11]) {
    std::string encoded;
    // Representability and the 11-byte limit are tested here; the forbidden characters are left to
    // CheckVolumeLabel.
    if (!FatLabelBytes(label, encoded) || encoded.size() > kFatLabelBytes) return false;
    // Blank padding fills the field: "Data" is stored as "DATA" followed by seven blanks.
    std::memset(bytes, ' ', sizeof bytes);
    std::memcpy(bytes, encoded.data(), encoded.size());
    return true;
}
