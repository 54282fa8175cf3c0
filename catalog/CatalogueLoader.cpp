/*
 * Turns a catalogue, read section by section through CatalogueReader, into the application
 * object's tables of categories, entries, dependencies and links. LoadCatalogueFile and
 * LoadCatalogueBytes first look for the marker in the header, either plain or encrypted with the
 * personal key, and then call ParseLoaded. ParseLoaded runs a CatalogueParser, which fills a
 * separate CatalogueTables and hands it to CommitTables in one piece, so a failed parse never
 * leaves half a catalogue in place. Every failed load ends in ClearCatalogueTables. FetchCatalogue
 * tries each configured address in turn: it downloads to a temporary file, checks the signature
 * when publisher keys are set, and loads the file.
 */
#include "catalog/CatalogueLoader.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <map>
#include <regex>
#include <utility>
#include <vector>

#include "app/TarvikApp.h"
#include "catalog/CatalogueReader.h"
#include "catalog/CatalogueSignature.h"
#include "foundation/Download.h"
#include "foundation/FileUtils.h"
#include "foundation/Ini.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/TextConvert.h"
#include "texts/catalog_texts.h"

namespace {

// ListNames stops collecting at this many names; any parts after that are dropped.
constexpr std::size_t kMaxListNames = 512;
// Values of systemDiskBusType that count as an old bus in BuildCategoryTable, where they pick kind
// 5A with header mode 0 instead of 5B with mode 2.
constexpr unsigned kBusAtapi = 2;
constexpr unsigned kBusAta = 3;
// The default passed to ReadInt for the slow-speed key. A result equal to it, whether the key is
// absent or set to exactly 100, leaves slowSpeedBytes as it came from the application.
constexpr int kSlowSpeedUnchanged = 100;
// A USB image order value is a few characters; longer ones are not matched at all.
constexpr std::size_t kMaxUsbOrderChars = 32;

// Returns an owned copy of the revealed wide literal, so callers can keep or concatenate it.
std::wstring Reveal(const char* literal) { return RevealLiteralW(literal); }

// Folds only A-Z. Every other character, non-ASCII letters included, is left as it is. AddLink
// uses CharLowerBuffW instead, which folds more.
std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}


// A key or title made from one of the catalogue's patterns (texts of this program) and a value.
std::wstring FillPattern(const char* patternLiteral, const std::wstring& text) {
    // The buffer holds the pattern's length plus the value's length plus one, all zeroed.
    // _snwprintf writes at most size-1 characters, so the last slot stays zero and the result is
    // terminated even when output is cut short. For example, a 10-character pattern and a
    // 5-character value give 16 slots, of which at most 15 are written.
    const wchar_t* pattern = RevealLiteralW(patternLiteral);
    std::vector<wchar_t> buffer(std::wcslen(pattern) + text.size() + 1);
    _snwprintf(buffer.data(), buffer.size() - 1, pattern, text.c_str());
    return buffer.data();
}

std::wstring FillNumber(const char* patternLiteral, int number) {
    // Same scheme as FillPattern: 64 zeroed slots and at most 63 written, so the last one always
    // terminates the string.
    wchar_t buffer[64] = {};
    _snwprintf(buffer, 63, RevealLiteralW(patternLiteral), number);
    return buffer;
}

// Names of a list value: the parts between the separators, blanks around them dropped, none empty.
std::vector<std::wstring> ListNames(const std::wstring& value) {
    // SplitTokens cuts at the catalogue's separator. The parts can still carry spaces or tabs, and
    // some may be blank.
    std::vector<std::wstring> parts;
    SplitTokens(value, Reveal(lit::CatListSeparator), parts);
    std::vector<std::wstring> names;
    for (const std::wstring& part : parts) {
        // A part made only of spaces and tabs has no first non-blank character and is skipped.
        // Parts " a ", "  " and "b" give the names "a" and "b".
        const std::size_t first = part.find_first_not_of(L" \t");
        if (first == std::wstring::npos) continue;
        // Keeps the text from the first non-blank character to the last one, inclusive.
        names.push_back(part.substr(first, part.find_last_not_of(L" \t") - first + 1));
        if (names.size() == kMaxListNames) break;
    }
    return names;
}

// The eight kinds, each with two names.
const char* const kKindNames[8][2] = {
    {lit::CatKind1A, lit::CatKind1B}, {lit::CatKind2A, lit::CatKind2B}, {lit::CatKind3A, lit::CatKind3B},
    {lit::CatKind4A, lit::CatKind4B}, {lit::CatKind5A, lit::CatKind5B}, {lit::CatKind6A, lit::CatKind6B},
    {lit::CatKind7A, lit::CatKind7B}, {lit::CatKind8A, lit::CatKind8B},
};

// Everything the catalogue puts into the application object, built aside and put in place whole.
struct CatalogueTables {
    std::wstring linkTarget1;
    std::wstring linkTarget2;
    std::wstring enableList;
    std::wstring disableList;
    // Set by BuildCategoryTable from the enable and disable lists. It picks between category
    // layouts.
    int featureEnabled = 0;
    // The same default of 20 that ReadGeneralSections passes for the stall key.
    int stallSampleLimit = 20;
    // 102400 is 100 × 1024, the value that the unchanged sentinel would give if it were scaled.
    int slowSpeedBytes = 102400;
    // These three stay at 0, 1 and 1 unless ReadUsbImageOrder accepts the catalogue's value.
    int usbImageOrder = 0;
    int usbImageFlagM = 1;
    int usbImageFlagOther = 1;
    std::wstring updateTarget;
    std::wstring minimumVersion;
    std::wstring latestVersion;
    std::vector<COsCatInfo> categories;
    // Reset to 2 by BuildCategoryTable. Only the small-memory layout sets it to 0.
    int reinstallPeIndex = 2;
    std::wstring recommendationText;
    std::vector<COnlinefileinfo> osEntries;
    std::vector<COnlinefileinfo> peEntries;
    // Shared by every entry that names the same dependency. Entries refer to it by position,
    // through dependencyIndex.
    std::vector<COnlinefileinfo> dependencies;
    COnlinefileinfo installExtraEntry;
    COnlinefileinfo sharedExtraEntry;
    COnlinefileinfo usbExtraEntry;
    // Holds each distinct (kind, case-folded address) pair once. Entry links store positions in
    // this vector.
    std::vector<CFileLinkInfo> linkTable;
    // Holds at most one refusal for each (section, file name) pair; AcceptFileName checks for an
    // existing one before adding.
    std::vector<CatalogueRefusal> refusals;
};

// The steps of parsing, on one reader, into one set of tables.
class CatalogueParser {
  public:
    // Starts from the application's current values, so keys the catalogue leaves out keep them.
    // peEntries is a copy, so ReadInstallerEnvironment edits only the tables until they are
    // committed.
    CatalogueParser(CatalogueReader& reader, const CTarvikApp& app) : reader_(reader), app_(app) {
        tables_.linkTarget1 = app.linkTarget1;
        tables_.linkTarget2 = app.linkTarget2;
        tables_.slowSpeedBytes = app.slowSpeedBytes;
        tables_.peEntries = app.peEntries;
    }

    void Parse();
    // ParseLoaded moves out of this reference once Parse has returned.
    CatalogueTables& Tables() { return tables_; }

  private:
    void ReadGeneralSections();
    void BuildCategoryTable();
    bool ReadCatalogueEntry(const std::wstring& id, COnlinefileinfo& entry, const COsCatInfo& category);
    void ReadEntryLinks(COnlinefileinfo& entry);
    int AddLink(const CFileLinkInfo& link);
    int FindOrAddDependency(const std::wstring& id);
    void ReadDependency(const std::wstring& id, COnlinefileinfo& entry);
    void ReadInstallerEnvironment(COnlinefileinfo& entry);
    void ReadFixedEntries();
    void ReadUsbImageOrder(const std::wstring& value);
    std::wstring ReadDigests(const std::wstring& id);
    std::wstring ReadSha256();
    // A file name from the catalogue is used only when it names one file in the download folder;
    // otherwise the refusal is noted and false returned.
    bool AcceptFileName(const std::wstring& section, const std::wstring& fileName);
    void AddCategory(const char* nameLiteral, int headerMode);

    CatalogueReader& reader_;
    const CTarvikApp& app_;
    CatalogueTables tables_;
    std::map<std::pair<int, std::wstring>, int> linkIndex_;  // (kind, lower-case url) -> linkTable index
};

// Order matters here. ReadGeneralSections builds the category table that the loop walks, and each
// entry switches the reader's section, so each category's keys are read right after SetSection.
void CatalogueParser::Parse() {
    ReadGeneralSections();
    for (COsCatInfo& category : tables_.categories) {
        // Each category starts enabled. An entry list that is absent or empty, or a title that is
        // empty, turns it off.
        category.enabled = 1;
        reader_.SetSection(category.name);
        const std::wstring list = reader_.ReadString(Reveal(lit::CatKeyEntryList), {});
        if (list.empty()) {
            category.enabled = 0;
            continue;
        }
        const std::vector<std::wstring> names = ListNames(list);
        if (names.empty()) continue;
        // The default is the title AddCategory gave, so only a title set explicitly to empty
        // disables the category.
        category.title = reader_.ReadString(Reveal(lit::CatKeyTitle), category.title);
        if (category.title.empty()) {
            category.enabled = 0;
            continue;
        }
        category.subtitle = reader_.ReadString(Reveal(lit::CatKeySubtitle), {});
        for (const std::wstring& name : names) {
            // kMaxOsEntries caps the total across all categories. Once it is reached, later
            // categories add nothing.
            if (tables_.osEntries.size() >= kMaxOsEntries) break;
            COnlinefileinfo entry;
            // Entries that are absent or refused return false and are not added. Their links and
            // dependencies may already be in the shared tables.
            if (ReadCatalogueEntry(name, entry, category)) tables_.osEntries.push_back(std::move(entry));
        }
    }
    // Only the first three installer environments are re-read from the catalogue. Any further
    // records keep their start-up contents.
    const std::size_t peCount = std::min<std::size_t>(tables_.peEntries.size(), 3);
    for (std::size_t i = 0; i < peCount; ++i) ReadInstallerEnvironment(tables_.peEntries[i]);
    ReadFixedEntries();
}

void CatalogueParser::ReadGeneralSections() {
    reader_.SetSection(Reveal(lit::CatSectionGeneral));
    // The defaults are the values copied from the application in the constructor, so a missing key
    // keeps the current target.
    tables_.linkTarget1 = reader_.ReadString(Reveal(lit::CatKeyLink1), tables_.linkTarget1);
    tables_.linkTarget2 = reader_.ReadString(Reveal(lit::CatKeyLink2), tables_.linkTarget2);
    tables_.enableList = reader_.ReadString(Reveal(lit::CatKeyEnableList), Reveal(lit::CatDefaultEnableList));
    tables_.disableList =
        reader_.ReadString(Reveal(lit::CatKeyDisableList), Reveal(lit::CatDefaultDisableList));
    tables_.stallSampleLimit = reader_.ReadInt(Reveal(lit::CatKeyStallLimit), 20);
    const int slowSpeed = reader_.ReadInt(Reveal(lit::CatKeySlowSpeed), kSlowSpeedUnchanged);
    if (slowSpeed != kSlowSpeedUnchanged) {
        // Kept inside int whatever the catalogue says.
        const long long bytes = static_cast<long long>(slowSpeed) * 1024;
        tables_.slowSpeedBytes = static_cast<int>(std::clamp<long long>(bytes, 0, INT_MAX));
    }
    ReadUsbImageOrder(reader_.ReadString(Reveal(lit::CatKeyUsbOrder), Reveal(lit::CatDefaultUsbOrder)));

    reader_.SetSection(Reveal(lit::CatSectionVersion));
    tables_.updateTarget =
        reader_.ReadString(Reveal(lit::CatKeyUpdateTarget), Reveal(lit::CatDefaultUpdateTarget));
    tables_.minimumVersion =
        reader_.ReadString(Reveal(lit::CatKeyMinimumVersion), Reveal(lit::CatDefaultMinimumVersion));
    tables_.latestVersion =
        reader_.ReadString(Reveal(lit::CatKeyLatestVersion), Reveal(lit::CatDefaultLatestVersion));

    // Must come after the enable and disable lists are read, because BuildCategoryTable searches
    // them for the machine's text.
    BuildCategoryTable();
}

void CatalogueParser::ReadUsbImageOrder(const std::wstring& value) {
    // A value that is too long is ignored whole, leaving the order at 0 and both flags at 1.
    if (value.size() > kMaxUsbOrderChars) return;
    const std::wregex pattern(Utf8ToWide(RevealLiteralA(lita::CatUsbOrderPattern)), std::regex::ECMAScript);
    std::wsmatch match;
    const std::wstring lower = AsciiLower(value);
    // The value is lower-cased before matching. Group 1 gives two letters and group 2 gives two
    // switch characters; the size check keeps the group accesses in range.
    if (!std::regex_match(lower, match, pattern) || match.size() < 3) return;
    const std::wstring letters = match[1].str();
    const std::wstring switches = match[2].str();
    // Both letters must differ and at least one switch must be non-zero; otherwise nothing
    // changes.
    if (letters.size() != 2 || switches.size() != 2 || letters[0] == letters[1] || switches == L"00") return;
    const wchar_t firstLetter = static_cast<wchar_t>(RevealLiteralA(lita::CatUsbOrderFirstLetter)[0]);
    // Each switch belongs to the letter at the same position. With F the configured letter and G
    // another, "fg" with switches "10" gives order 0, FlagM 1 and FlagOther 0, while "gf" with
    // "10" gives order 1, FlagM 0 and FlagOther 1.
    if (letters[0] == firstLetter) {
        tables_.usbImageOrder = 0;
        tables_.usbImageFlagM = switches[0] != L'0' ? 1 : 0;
        tables_.usbImageFlagOther = switches[1] != L'0' ? 1 : 0;
    } else {
        tables_.usbImageOrder = 1;
        tables_.usbImageFlagM = switches[1] != L'0' ? 1 : 0;
        tables_.usbImageFlagOther = switches[0] != L'0' ? 1 : 0;
    }
}

// Every category carries kKindMaskAlways plus the bit of its own name; an unknown name adds 0.
// Title and enabled are defaults that Parse may replace.
void CatalogueParser::AddCategory(const char* nameLiteral, int headerMode) {
    COsCatInfo category;
    category.name = Reveal(nameLiteral);
    category.title = Reveal(lit::CatDefaultCategoryTitle);
    category.headerMode = headerMode;
    category.enabled = 1;
    category.kindMask = kKindMaskAlways | KindBitOfName(category.name);
    tables_.categories.push_back(std::move(category));
}

// The layout depends on the firmware type, memory, the system's name and, for the GPT and
// older-system branches, featureEnabled. In each branch the first category added gets header mode
// 1, and the order added is the order Parse reads the entries in.
void CatalogueParser::BuildCategoryTable() {
    // Whether the machine's board is on the list that applies to its firmware type.
    if (app_.systemDiskGpt) {
        // With GPT the feature is on unless the machine's text appears in the disable list.
        // Otherwise it is on only when that text appears in the enable list. Both are substring
        // searches.
        tables_.featureEnabled = tables_.disableList.find(app_.machineText) != std::wstring::npos ? 0 : 1;
    } else {
        tables_.featureEnabled = tables_.enableList.find(app_.machineText) != std::wstring::npos ? 1 : 0;
    }
    const bool featureEnabled = tables_.featureEnabled != 0;
    // The table is rebuilt on every parse, so the categories of an earlier catalogue do not stay
    // behind.
    tables_.categories.clear();
    tables_.reinstallPeIndex = 2;

    // 4 GiB is 4096 MiB and 3 GiB is 3072 MiB, so both pass the 3000 test; 2 GiB (2048) falls to
    // the small layout.
    const double memoryMiB = static_cast<double>(app_.memoryBytes) / 1024.0 / 1024.0;
    const bool oldBus = app_.systemDiskBusType == kBusAtapi || app_.systemDiskBusType == kBusAta;
    const std::wstring& osName = app_.osName;
    const bool olderSystem = osName == Reveal(lit::CatVersionOld1) || osName == Reveal(lit::CatVersionOld2) ||
                             osName == Reveal(lit::CatVersionOld3) || osName == Reveal(lit::CatVersionOld4);

    // GPT is tested first and wins whatever the memory size.
    if (app_.systemDiskGpt) {
        // When the system's name matches the GPT version, kinds 1A and 2A swap places, so that
        // kind becomes first with header mode 1.
        const bool newest = osName == Reveal(lit::CatVersionGpt);
        AddCategory(newest ? lit::CatKind1A : lit::CatKind2A, 1);
        AddCategory(newest ? lit::CatKind2A : lit::CatKind1A, 0);
        AddCategory(lit::CatKind2B, 0);
        if (featureEnabled) {
            AddCategory(lit::CatKind4B, 2);
        } else {
            AddCategory(lit::CatKind3A, 0);
        }
        AddCategory(lit::CatKind1B, 2);
        AddCategory(lit::CatKind7B, 2);
        AddCategory(lit::CatKind7A, 2);
        AddCategory(lit::CatKind8B, 2);
        tables_.recommendationText = Reveal(lit::CatRecommendGpt);
    } else if (memoryMiB > 3000.0 && !olderSystem) {
        AddCategory(lit::CatKind2A, 1);
        AddCategory(lit::CatKind1A, 0);
        AddCategory(lit::CatKind2B, 0);
        AddCategory(lit::CatKind3A, 0);
        AddCategory(lit::CatKind4A, 0);
        AddCategory(lit::CatKind7A, 0);
        AddCategory(lit::CatKind8A, 0);
        AddCategory(oldBus ? lit::CatKind5A : lit::CatKind5B, oldBus ? 0 : 2);
        tables_.recommendationText = Reveal(lit::CatRecommendModern);
    } else if (memoryMiB > 3000.0) {
        // The same kind of swap as in the GPT branch: the preferred older system puts 4A first
        // instead of 2A.
        const bool preferred = osName == Reveal(lit::CatVersionOldPreferred);
        AddCategory(preferred ? lit::CatKind4A : lit::CatKind2A, 1);
        AddCategory(preferred ? lit::CatKind2A : lit::CatKind4A, 0);
        if (featureEnabled) {
            AddCategory(lit::CatKind3A, 0);
            AddCategory(lit::CatKind1A, 2);
            AddCategory(lit::CatKind2B, 2);
            AddCategory(lit::CatKind7A, 2);
            AddCategory(lit::CatKind8A, 2);
        } else {
            AddCategory(lit::CatKind3A, 0);
            AddCategory(lit::CatKind6A, 0);
            AddCategory(lit::CatKind6B, 0);
            AddCategory(lit::CatKind2B, 0);
            AddCategory(lit::CatKind8A, 0);
        }
        AddCategory(lit::CatKind7B, 2);
        tables_.recommendationText = Reveal(lit::CatRecommendOlder);
    } else {
        AddCategory(lit::CatKind6B, 1);
        AddCategory(oldBus ? lit::CatKind5A : lit::CatKind5B, oldBus ? 0 : 2);
        AddCategory(lit::CatKind6A, 0);
        AddCategory(lit::CatKind4A, 0);
        AddCategory(lit::CatKind2A, 0);
        AddCategory(lit::CatKind3A, 0);
        AddCategory(lit::CatKind8A, 0);
        AddCategory(lit::CatKind8B, 0);
        tables_.recommendationText = Reveal(lit::CatRecommendSmall);
        tables_.reinstallPeIndex = 0;  // the lighter installer environment for little memory
    }
}

// Asks PlainFileNameProblem for a verdict, and any problem refuses the name. The problem code is
// stored as an int next to the section and the file name.
bool CatalogueParser::AcceptFileName(const std::wstring& section, const std::wstring& fileName) {
    const FileNameProblem problem = PlainFileNameProblem(fileName);
    if (problem == FileNameProblem::kNone) return true;
    for (const CatalogueRefusal& refusal : tables_.refusals)
        if (refusal.section == section && refusal.fileName == fileName) return false;
    tables_.refusals.push_back({section, fileName, static_cast<int>(problem)});
    return false;
}

std::wstring CatalogueParser::ReadDigests(const std::wstring& id) {
    // When the key is absent, the default is the id joined to a fixed suffix. Either way the value
    // is lower-cased with AsciiLower before it is stored.
    return AsciiLower(reader_.ReadString(Reveal(lit::CatKeyDigests), id + Reveal(lit::CatDigestsSuffix)));
}

// The SHA-256 of the selected section's file, lower-cased; empty when the catalogue gives none.
std::wstring CatalogueParser::ReadSha256() {
    // Reads from whatever section the caller last selected, so it must follow that caller's
    // SetSection.
    return AsciiLower(reader_.ReadString(Reveal(lit::CatKeySha256), std::wstring()));
}

bool CatalogueParser::ReadCatalogueEntry(const std::wstring& id, COnlinefileinfo& entry,
                                         const COsCatInfo& category) {
    // Cleared first, so a refused entry never carries fields from an earlier one.
    entry = COnlinefileinfo{};
    reader_.SetSection(id);
    // A presence key set explicitly to empty leaves the entry out.
    if (reader_.ReadString(Reveal(lit::CatKeyPresence), Reveal(lit::CatDefaultPresence)).empty())
        return false;

    entry.id = id;
    entry.fileType = reader_.ReadString(Reveal(lit::CatKeyFileType), Reveal(lit::CatDefaultFileType));
    entry.handOffValue = reader_.ReadInt(Reveal(lit::CatKeyHandOff), 1);
    entry.verifyMode = reader_.ReadInt(Reveal(lit::CatKeyVerify), 0);
    entry.title = reader_.ReadString(Reveal(lit::CatKeyTitle), Reveal(lit::CatDefaultEntryTitle));
    entry.description =
        reader_.ReadString(Reveal(lit::CatKeyDescription), Reveal(lit::CatDefaultDescription));
    entry.infoA = reader_.ReadString(Reveal(lit::CatKeyInfoA), Reveal(lit::CatDefaultInfoA));
    entry.infoB = reader_.ReadString(Reveal(lit::CatKeyInfoB), Reveal(lit::CatDefaultInfoB));
    // The default file name is the id, a fixed infix and the file type.
    entry.fileName =
        reader_.ReadString(Reveal(lit::CatKeyFileName), id + Reveal(lit::CatFileNameInfix) + entry.fileType);
    if (!AcceptFileName(id, entry.fileName)) return false;
    entry.usbCapable = reader_.ReadInt(Reveal(lit::CatKeyUsb), 0);
    // The two USB texts are read only when the value is exactly 1.
    if (entry.usbCapable == 1) {
        entry.usbTextA = reader_.ReadString(Reveal(lit::CatKeyUsbTextA), Reveal(lit::CatDefaultUsbTextA));
        entry.usbTextB = reader_.ReadString(Reveal(lit::CatKeyUsbTextB), Reveal(lit::CatDefaultUsbTextB));
    }
    entry.expectedDigests = ReadDigests(id);
    entry.expectedSha256 = ReadSha256();

    entry.categoryName = category.name;
    if (!entry.categoryName.empty()) {
        std::vector<std::wstring> tokens;
        SplitTokens(entry.categoryName, Reveal(lit::CatCategorySeparator), tokens);
        // Each separated part of the category name that names a kind ORs its bit into the mask.
        for (const std::wstring& token : tokens) entry.kindMask |= KindBitOfName(token);
    }

    ReadEntryLinks(entry);
    // Read while the entry's own section is still selected. FindOrAddDependency switches sections,
    // so it comes last.
    const std::wstring dependency = reader_.ReadString(Reveal(lit::CatKeyDependency), {});
    // An image whose dependency cannot be fetched safely is left out with it.
    if (!dependency.empty() && !AcceptFileName(dependency, dependency + Reveal(lit::CatDependencyFileSuffix)))
        return false;
    // Also -1 when the dependency table is already full.
    entry.dependencyIndex = dependency.empty() ? -1 : FindOrAddDependency(dependency);
    return true;
}

// Link names come from the names key. When it holds none, they are numbered from the count key.
// For example, a count of 3 gives the pattern filled with 1, 2 and 3.
void CatalogueParser::ReadEntryLinks(COnlinefileinfo& entry) {
    std::vector<std::wstring> names =
        ListNames(reader_.ReadString(Reveal(lit::CatKeyLinkNames), Reveal(lit::CatDefaultLinkNames)));
    if (names.empty()) {
        // A count of 0 or 1 names no links: a single link is always written with its name.
        const int count = reader_.ReadInt(Reveal(lit::CatKeyLinkCount), 0);
        if (count > 1) {
            for (int n = 1; n <= std::min(count, kMaxEntryLinks); ++n)
                names.push_back(FillNumber(lit::CatLinkNamePattern, n));
        }
    }
    // With no names, the entry keeps linkCount as it was.
    if (names.empty()) return;
    int filled = 0;
    const std::size_t considered = std::min<std::size_t>(names.size(), kMaxEntryLinks);
    for (std::size_t i = 0; i < considered; ++i) {
        const std::wstring url =
            reader_.ReadString(FillPattern(lit::CatLinkUrlPattern, names[i]), Reveal(lit::CatDefaultLinkUrl));
        // An empty address is skipped without leaving a gap, so filled can end up smaller than
        // considered.
        if (url.empty()) continue;
        CFileLinkInfo link;
        link.linkKind = reader_.ReadInt(FillPattern(lit::CatLinkKindPattern, names[i]), kLinkPlain);
        link.url = url;
        // Stores a position in linkTable, not the link itself. Slots past filled are not touched
        // here.
        entry.links[filled++] = AddLink(link);
    }
    entry.linkCount = filled;
}

// The key folds case with CharLowerBuffW, so addresses that differ only in case and share a kind
// share one row. The row stored keeps the first spelling. The same address with another kind gets
// a row of its own.
int CatalogueParser::AddLink(const CFileLinkInfo& link) {
    std::wstring folded = link.url;
    CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    const auto [found, added] =
        linkIndex_.try_emplace({link.linkKind, folded}, static_cast<int>(tables_.linkTable.size()));
    if (added) tables_.linkTable.push_back(link);
    return found->second;
}

// Ids are compared exactly, case included. A full table gives -1, which the entry then stores as
// having no dependency.
int CatalogueParser::FindOrAddDependency(const std::wstring& id) {
    for (std::size_t i = 0; i < tables_.dependencies.size(); ++i) {
        if (tables_.dependencies[i].id == id) return static_cast<int>(i);
    }
    if (tables_.dependencies.size() >= kMaxDependencies) return -1;
    COnlinefileinfo dependency;
    ReadDependency(id, dependency);
    tables_.dependencies.push_back(std::move(dependency));
    return static_cast<int>(tables_.dependencies.size() - 1);
}

// Uses the same id-plus-suffix file name that ReadCatalogueEntry passed to AcceptFileName, so the
// name checked is the name used.
void CatalogueParser::ReadDependency(const std::wstring& id, COnlinefileinfo& entry) {
    entry = COnlinefileinfo{};
    reader_.SetSection(id);
    entry.id = id;
    entry.fileType = Reveal(lit::CatDependencyFileType);
    entry.title = Reveal(lit::CatDependencyTitle);
    entry.categoryName = Reveal(lit::CatDependencyCategory);
    entry.fileName = id + Reveal(lit::CatDependencyFileSuffix);
    entry.handOffValue = 1;
    entry.dependencyIndex = -1;
    entry.verifyMode = reader_.ReadInt(Reveal(lit::CatKeyVerify), 0);
    entry.description =
        reader_.ReadString(Reveal(lit::CatKeyDescription), Reveal(lit::CatDefaultDescription));
    entry.infoA = reader_.ReadString(Reveal(lit::CatKeyInfoA), Reveal(lit::CatDefaultInfoA));
    entry.infoB = reader_.ReadString(Reveal(lit::CatKeyInfoB), Reveal(lit::CatDefaultInfoB));
    entry.expectedDigests = ReadDigests(id);
    entry.expectedSha256 = ReadSha256();
    ReadEntryLinks(entry);
}

void CatalogueParser::ReadInstallerEnvironment(COnlinefileinfo& entry) {
    // The record lives from start-up: links of an earlier catalogue must not stay behind.
    entry.links.fill(-1);
    entry.linkCount = 0;
    entry.nextLink = 0;
    reader_.SetSection(entry.id);
    // The title shows the id with every occurrence of the application's prefix replaced. The
    // search resumes after each replacement, so a replacement that contains the prefix cannot
    // loop. With prefix "AB" and replacement "X", "AB_AB" becomes "X_X".
    std::wstring shownId = entry.id;
    const std::wstring& prefix = app_.peFilePrefix;
    if (!prefix.empty()) {
        const std::wstring replacement = Reveal(lit::CatPePrefixReplacement);
        for (std::size_t at = shownId.find(prefix); at != std::wstring::npos; at = shownId.find(prefix, at)) {
            shownId.replace(at, prefix.size(), replacement);
            at += replacement.size();
        }
    }
    // Installer environments default to verification on, while the other records default to 0.
    entry.verifyMode = reader_.ReadInt(Reveal(lit::CatKeyVerify), 1);
    entry.title = reader_.ReadString(Reveal(lit::CatKeyTitle), FillPattern(lit::CatPeTitlePattern, shownId));
    // The defaults are the record's current texts, so keys the catalogue omits keep the start-up
    // wording.
    entry.description = reader_.ReadString(Reveal(lit::CatKeyDescription), entry.description);
    entry.infoA = reader_.ReadString(Reveal(lit::CatKeyInfoA), entry.infoA);
    entry.infoB = reader_.ReadString(Reveal(lit::CatKeyInfoB), entry.infoB);
    entry.expectedDigests = ReadDigests(entry.id);
    entry.expectedSha256 = ReadSha256();
    entry.requiredForUsb = 1;
    ReadEntryLinks(entry);
}

// Builds three fixed records. The second takes its file name from the application's short prefix
// and is the only one marked required. The other two read their file names from the catalogue,
// with defaults.
void CatalogueParser::ReadFixedEntries() {
    struct FixedEntry {
        const char* section;
        const char* fileType;
        const char* title;
        const char* category;
        const char* fileName;  // null: made from the short prefix
        int required;
        COnlinefileinfo* target;
    };
    const FixedEntry fixedEntries[] = {
        {lit::CatSectionInstallExtra, lit::CatInstallExtraFileType, lit::CatInstallExtraTitle,
         lit::CatInstallExtraCategory, lit::CatInstallExtraFileName, 0, &tables_.installExtraEntry},
        {lit::CatSectionSharedExtra, lit::CatSharedExtraFileType, lit::CatSharedExtraTitle,
         lit::CatSharedExtraCategory, nullptr, 1, &tables_.sharedExtraEntry},
        {lit::CatSectionUsbExtra, lit::CatUsbExtraFileType, lit::CatUsbExtraTitle, lit::CatUsbExtraCategory,
         lit::CatUsbExtraFileName, 0, &tables_.usbExtraEntry},
    };
    for (const FixedEntry& fixed : fixedEntries) {
        COnlinefileinfo entry;
        const std::wstring section = Reveal(fixed.section);
        reader_.SetSection(section);
        entry.id = section;
        entry.fileType = Reveal(fixed.fileType);
        entry.title = Reveal(fixed.title);
        entry.categoryName = Reveal(fixed.category);
        entry.handOffValue = 1;
        entry.dependencyIndex = -1;
        entry.required = fixed.required;
        entry.verifyMode = reader_.ReadInt(Reveal(lit::CatKeyVerify), 0);
        entry.description =
            reader_.ReadString(Reveal(lit::CatKeyDescription), Reveal(lit::CatDefaultDescription));
        entry.infoA = reader_.ReadString(Reveal(lit::CatKeyInfoA), Reveal(lit::CatDefaultInfoA));
        entry.infoB = reader_.ReadString(Reveal(lit::CatKeyInfoB), Reveal(lit::CatDefaultInfoB));
        entry.fileName = fixed.fileName
                             ? reader_.ReadString(Reveal(lit::CatKeyFileName), Reveal(fixed.fileName))
                             : app_.shortPrefix + Reveal(lit::CatSharedExtraFileSuffix);
        // A refused name empties the target record entirely rather than keeping an earlier
        // catalogue's values.
        if (!AcceptFileName(section, entry.fileName)) {
            *fixed.target = COnlinefileinfo{};
            continue;
        }
        entry.expectedDigests = ReadDigests(section);
        entry.expectedSha256 = ReadSha256();
        ReadEntryLinks(entry);
        *fixed.target = std::move(entry);
    }
}

// Puts a parsed catalogue's tables into the application object.
void CommitTables(CTarvikApp& app, CatalogueTables&& tables) {
    app.linkTarget1 = std::move(tables.linkTarget1);
    app.linkTarget2 = std::move(tables.linkTarget2);
    app.enableList = std::move(tables.enableList);
    app.disableList = std::move(tables.disableList);
    app.featureEnabled = tables.featureEnabled;
    app.stallSampleLimit = tables.stallSampleLimit;
    app.slowSpeedBytes = tables.slowSpeedBytes;
    app.usbImageOrder = tables.usbImageOrder;
    app.usbImageFlagM = tables.usbImageFlagM;
    app.usbImageFlagOther = tables.usbImageFlagOther;
    app.updateTarget = std::move(tables.updateTarget);
    app.minimumVersion = std::move(tables.minimumVersion);
    app.latestVersion = std::move(tables.latestVersion);
    app.categories = std::move(tables.categories);
    app.reinstallPeIndex = tables.reinstallPeIndex;
    app.recommendationText = std::move(tables.recommendationText);
    app.osEntries = std::move(tables.osEntries);
    app.osEntryCount = static_cast<int>(app.osEntries.size());
    app.peEntries = std::move(tables.peEntries);
    app.dependencies = std::move(tables.dependencies);
    app.installExtraEntry = std::move(tables.installExtraEntry);
    app.sharedExtraEntry = std::move(tables.sharedExtraEntry);
    app.usbExtraEntry = std::move(tables.usbExtraEntry);
    app.linkTable = std::move(tables.linkTable);
    app.catalogueRefusals = std::move(tables.refusals);
}

// Parses a loaded reader; the tables change only when the whole catalogue was read.
int ParseLoaded(CatalogueReader& reader, bool encrypted) {
    CTarvikApp& app = TheApp();
    // The pass phrase must be set before Parse makes its first read.
    if (encrypted) reader.SetPassPhrase(app.personalKey);
    // Parse touches only the parser's own tables, so running out of memory partway leaves the
    // application as it was. ClearCatalogueTables then empties it.
    try {
        CatalogueParser parser(reader, app);
        parser.Parse();
        CommitTables(app, std::move(parser.Tables()));
    } catch (const std::bad_alloc&) {
        ClearCatalogueTables(app);
        return 0;
    }
    return 1;
}

// Any load result other than missing or too large, kLoaded included, maps to unreadable.
CatalogueRejection RejectionOfLoad(CatalogueLoad load) {
    switch (load) {
        case CatalogueLoad::kMissing:
            return CatalogueRejection::kMissing;
        case CatalogueLoad::kTooLarge:
            return CatalogueRejection::kTooLarge;
        default:
            return CatalogueRejection::kUnreadable;
    }
}

// Only too-large and no-marker have texts of their own. Every other rejection, missing included,
// gets the unreadable text.
const char* ProblemOfRejection(CatalogueRejection rejection) {
    switch (rejection) {
        case CatalogueRejection::kTooLarge:
            return lit::CatProblemTooLarge;
        case CatalogueRejection::kNoMarker:
            return lit::CatProblemNoMarker;
        default:
            return lit::CatProblemUnreadable;
    }
}

}  // namespace

// The bit is the kind's position, matched without regard to case against both of its names. For
// example, a name of kind index 2 gives 4, and no match gives 0.
std::uint32_t KindBitOfName(const std::wstring& name) {
    for (int kind = 0; kind < 8; ++kind) {
        for (const char* kindName : kKindNames[kind]) {
            if (SameTextIgnoringCase(name, Reveal(kindName))) return 1u << kind;
        }
    }
    return 0;
}

CatalogueForm CatalogueHeaderForm(const CatalogueReader& reader, const std::wstring& marker,
                                  const std::wstring& personalKey) {
    const std::wstring header = reader.HeaderLine(Reveal(lit::CatSkipLine));
    // An empty marker is never treated as found in plain form.
    if (!marker.empty() && header.find(marker) != std::wstring::npos) return CatalogueForm::kPlain;
    const std::wstring encryptedMarker =
        personalKey.empty() ? std::wstring() : EncryptText(marker, personalKey);
    if (!encryptedMarker.empty() && header.find(encryptedMarker) != std::wstring::npos) {
        return CatalogueForm::kEncrypted;
    }
    return CatalogueForm::kNone;
}

// The start-up installer records are kept, but their links and verification flag are reset. Link
// targets, versions and lists are not touched here.
void ClearCatalogueTables(CTarvikApp& app) {
    app.categories.clear();
    app.osEntries.clear();
    app.osEntryCount = 0;
    app.dependencies.clear();
    app.linkTable.clear();
    app.recommendationText.clear();
    app.installExtraEntry = COnlinefileinfo{};
    app.sharedExtraEntry = COnlinefileinfo{};
    app.usbExtraEntry = COnlinefileinfo{};
    app.catalogueRefusals.clear();
    for (COnlinefileinfo& entry : app.peEntries) {
        entry.mustVerify = 0;
        entry.links.fill(-1);
        entry.linkCount = 0;
        entry.nextLink = 0;
    }
}

// Skips the marker check; the caller says whether the file is encrypted. A load failure empties
// the tables.
int ParseCatalogue(const std::wstring& path, bool encrypted) {
    CatalogueReader reader;
    const CatalogueLoad load = reader.Load(path);
    if (load != CatalogueLoad::kLoaded) {
        ClearCatalogueTables(TheApp());
        return 0;
    }
    return ParseLoaded(reader, encrypted);
}

namespace {

// Checks the marker of a loaded reader and parses it; the tables are emptied when that fails.
int LoadFromReader(CatalogueReader& reader, CatalogueLoad load, CatalogueRejection* rejection,
                   CatalogueForm* form) {
    CTarvikApp& app = TheApp();
    CatalogueRejection why = CatalogueRejection::kNone;
    CatalogueForm found = CatalogueForm::kNone;
    int loaded = 0;
    // Load failures never reach the marker check. A missing marker never reaches the parser.
    if (load != CatalogueLoad::kLoaded) {
        why = RejectionOfLoad(load);
    } else {
        found = CatalogueHeaderForm(reader, app.catalogueMarker, app.personalKey);
        if (found == CatalogueForm::kNone) {
            why = CatalogueRejection::kNoMarker;
        } else {
            loaded = ParseLoaded(reader, found == CatalogueForm::kEncrypted);
            if (!loaded) why = CatalogueRejection::kUnreadable;
        }
    }
    // Either output pointer may be null. Both are written whatever the outcome.
    if (rejection) *rejection = why;
    if (form) *form = found;
    // Success clears the problem text, and failure sets the text for its rejection.
    app.catalogueProblem = loaded ? std::wstring() : Reveal(ProblemOfRejection(why));
    if (!loaded) ClearCatalogueTables(app);
    return loaded;
}

}  // namespace

int LoadCatalogueFile(const std::wstring& path, CatalogueRejection* rejection, CatalogueForm* form) {
    CatalogueReader reader;
    const CatalogueLoad load = reader.Load(path);
    return LoadFromReader(reader, load, rejection, form);
}

int LoadCatalogueBytes(const std::string& bytes, CatalogueRejection* rejection, CatalogueForm* form) {
    CatalogueReader reader;
    const CatalogueLoad load = reader.LoadBytes(bytes);
    return LoadFromReader(reader, load, rejection, form);
}

// Covers only the catalogue entries, installer environments and dependencies; the three fixed
// records keep their flag.
void MarkMustVerify(CTarvikApp& app, bool mustVerify) {
    for (auto* table : {&app.osEntries, &app.peEntries, &app.dependencies}) {
        for (COnlinefileinfo& entry : *table) entry.mustVerify = mustVerify ? 1 : 0;
    }
}

int FetchCatalogue() {
    CTarvikApp& app = TheApp();
    // Reset first, so a fetch that fails everywhere reports nothing loaded.
    app.catalogueLoaded = 0;

    // The temporary file: in the tools folder, else the temporary folder.
    std::wstring folder = app.toolsDir;
    if (folder.empty() || !IsFolder(folder)) {
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns 0 on failure, or a length above MAX_PATH when the buffer is too
        // small; in either case the folder is left as it was.
        if (length > 0 && length <= MAX_PATH) folder.assign(temp, length);
    }
    wchar_t file[MAX_PATH] = {};
    // With uniqueness 0, GetTempFileNameW creates an empty file. If it fails, the name stays
    // empty, every address is skipped, and the problem stays "no address".
    if (!GetTempFileNameW(folder.c_str(), app.peFilePrefix.c_str(), 0, file)) file[0] = L'\0';

    app.catalogueProblem = Reveal(lit::CatProblemNoAddress);
    // Addresses are tried in order until one downloads, passes the signature check and loads. Each
    // failure overwrites the problem text, so the last failure's text remains.
    for (const std::wstring& address : app.catalogueUrls) {
        if (address.empty() || file[0] == L'\0') continue;
        // Downloads beyond kMaxCatalogueBytes are reported as too large and get their own problem
        // text.
        const int fetched = DownloadToFile(address, file, kMaxCatalogueBytes);
        if (fetched != kDownloadDone) {
            app.catalogueProblem =
                Reveal(fetched == kDownloadTooLarge ? lit::CatProblemTooLarge : lit::CatProblemFetch);
            continue;
        }
        // With the publisher's keys configured, a catalogue whose signature does not verify is never
        // read: it is someone else's.
        if (!app.catalogueKeys.empty() &&
            CheckFetchedCatalogue(address, file, app.catalogueKeys) != SignatureVerdict::kValid) {
            app.catalogueProblem = Reveal(lit::CatProblemSignature) + address;
            continue;
        }
        // On failure LoadCatalogueFile has already set its own problem text, and the loop moves on
        // to the next address.
        app.catalogueLoaded = LoadCatalogueFile(file);
        if (app.catalogueLoaded) {
            // What a signed catalogue offers to boot or install is never taken unverified.
            MarkMustVerify(app, !app.catalogueKeys.empty());
            break;
        }
    }
    // The temporary file is removed whether loading succeeded or not.
    if (file[0] != L'\0') DeleteFileW(file);
    if (!app.catalogueLoaded) ClearCatalogueTables(app);
    return app.catalogueLoaded;
}
