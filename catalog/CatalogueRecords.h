#pragma once
// Records of the OS catalogue: one downloadable file, one category, one download link, one row of the
// category list, and where the digest cache lives.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

// Read handle kept open on an accepted entry file. Entries are value records that the tables copy;
// a copy never takes the handle along (only the record that opened the file closes it), a move does.
class EntryFileHandle {
  public:
    EntryFileHandle() = default;
    explicit EntryFileHandle(HANDLE handle) : handle_(handle) {}
    ~EntryFileHandle() { Reset(); }
    EntryFileHandle(const EntryFileHandle&) {}
    EntryFileHandle& operator=(const EntryFileHandle& other) {
        if (this != &other) Reset();
        return *this;
    }
    EntryFileHandle(EntryFileHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    EntryFileHandle& operator=(EntryFileHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }

    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Get() const { return handle_; }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (IsValid()) CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

inline constexpr int kMaxEntryLinks = 10;
inline constexpr std::uint32_t kKindMaskAlways = 0x80000000u;  // bit 31, set in every kind mask

// Where an entry file stands: not checked, being checked or downloaded, an existing copy accepted,
// a download verified.
inline constexpr int kLocalNotChecked = 0;
inline constexpr int kLocalWorking = 1;
inline constexpr int kLocalAccepted = 2;
inline constexpr int kLocalVerified = 3;

// One downloadable file: an OS image, an installer environment, a dependency or an extra package.
struct COnlinefileinfo {
    std::wstring fileType;     // kind of file; the default file name ends with it
    int handOffValue = 1;      // handed to the installer environment
    std::wstring id;           // the entry's catalogue section
    std::wstring title;        // display name
    std::wstring description;  // long text under the title
    std::wstring infoA;        // two short texts on the list's second line
    std::wstring infoB;
    std::wstring fileName;         // file name of the downloaded file
    std::wstring expectedDigests;  // accepted MD5 digests, lower case, found by substring
    std::wstring expectedSha256;   // the SHA-256 the catalogue gives, lower case; when set it decides
    std::wstring cachedDigests;    // digests accepted from the digest cache; filled on first need
    std::wstring categoryName;     // category under which the entry was read
    int verifyMode = 1;            // 0 none, 1 expected or cached digest, 2 expected digest only
    // 1: from a signed catalogue, and booted or installed (no extra): only a file whose digest the
    // catalogue gives is accepted, whatever verifyMode says and whichever link it came from.
    int mustVerify = 0;
    int dependencyIndex = -1;      // index into the dependencies, or -1
    int required = 1;              // 1: a failed download stops the whole job
    int requiredForUsb = 0;        // 1: the USB maker treats a failed download as fatal
    int usbCapable = 0;            // 1: offered by the USB maker
    std::wstring usbTextA;         // texts of the USB maker, read only when usbCapable is 1
    std::wstring usbTextB;
    int displayState = 0;                      // 2: shown as unavailable by the flat image lists
    std::uint32_t kindMask = kKindMaskAlways;  // decides under which category headers the entry is listed
    int minSizeMiB = 5;                        // a smaller download is rejected by the download page
    int linkCount = 0;                         // valid entries in links (0..10)
    int nextLink = 0;                          // index into links of the next link to try; only grows
    std::array<int, kMaxEntryLinks> links{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // indexes into linkTable
    std::wstring localDir;  // a folder of its own for the file (overrides the download folder)
    int localState = kLocalNotChecked;
    EntryFileHandle fileHandle;  // read handle on the accepted file
    std::uint64_t fileSize = 0;  // size of the accepted file in bytes
    std::wstring actualDigest;   // digest computed for the accepted local copy
};

// An entry the catalogue names but the program refuses: its file name is no plain file name.
struct CatalogueRefusal {
    std::wstring section;   // the entry's (or the dependency's) catalogue section
    std::wstring fileName;  // the name as the catalogue gives it
    int problem = 0;        // a FileNameProblem (foundation/FileUtils.h)
};

// One category: a group of images shown under one header.
struct COsCatInfo {
    std::wstring name;   // also the name of its catalogue section
    std::wstring title;  // header text; a fixed default until the catalogue gives one
    std::wstring subtitle;
    int headerMode = 0;  // 0 plain, 1 with a badge, 2 cannot be collapsed
    std::uint32_t kindMask = kKindMaskAlways;
    int enabled = 1;  // 0: no readable entry list in the catalogue; not shown
};

// Link kinds: a plain address, a redirecting address, a cloud share page.
inline constexpr int kLinkPlain = 0;
inline constexpr int kLinkRedirect = 1;
inline constexpr int kLinkSharePage = 2;

// One download link.
struct CFileLinkInfo {
    int linkKind = kLinkPlain;
    std::wstring url;  // the address as the catalogue writes it
};

// One row of the category list of the OS selection page.
struct OSCATLIST_ITEM {
    int row = -1;    // position in the laid-out list; -1 when hidden
    int height = 0;  // 70 for a category header, 93 for an entry
    int visible = 1;
    std::wstring text;
    const void* record = nullptr;  // the COsCatInfo (header) or COnlinefileinfo (entry) shown
    RECT rect{};                   // screen rectangle after layout
    int isEntry = 0;               // 0 category header, 1 entry
    int collapsed = 0;             // header only: its entries are hidden
    int itemId = 0;                // entry: index in osEntries; header: index in categories + 255
};

// Where accepted digests are remembered between runs and where existing copies are looked for; set
// once by the start-up checks before any entry file operation.
struct DigestCacheLocation {
    std::wstring downloadFolder;  // the folder in which entries' files are kept
    std::wstring cacheFileName;
    std::wstring altFolder;  // a second folder searched for existing copies; may be empty
    std::wstring cacheSection;
    std::wstring key;  // digests are stored encrypted under it
};
