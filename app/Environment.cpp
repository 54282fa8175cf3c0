// The runtime environment's built-in resources: the tools folder and its unpacking, the skin archive
// with the built-in configuration, the built-in installer-environment list and the catalogue
// addresses.
#include <windows.h>
#include <process.h>
#include <shlobj.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/TarvikApp.h"
#include "catalog/ResourceP7z.h"
#include "catalog/SevenZipExtract.h"
#include "catalog/StoredCatalogueAddresses.h"
#include "foundation/AddressCipher.h"
#include "foundation/Base64.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/ResourceKey.h"
#include "foundation/SkinArchiveText.h"
#include "foundation/TextUtils.h"
#include "framework/TextConvert.h"
#include "texts/app_texts.h"
#include "texts/resources_texts.h"
#include "texts/shell_texts.h"

namespace {

constexpr int kToolsFolderAttempts = 5;
constexpr int kUnpackAttempts = 5;
constexpr UINT kToolsPackageId = 145;
constexpr UINT kArchiveLibraryId = 156;

std::wstring Reveal(const char* literal) { return RevealLiteralW(literal); }

// Loads a tool resource of this program, deciphered when its key text is not empty.
bool LoadToolResource(CResourceDecrypt& resource, UINT id, const char* keyLiteral) {
    const std::wstring type = Reveal(lit::ResToolsResourceType);
    const std::wstring keyText = Reveal(keyLiteral);
    if (keyText.empty()) return resource.LoadFromResource(nullptr, id, type.c_str());
    return resource.LoadAndDecipher(nullptr, id, type.c_str(), ResourceKey(keyText));
}

std::wstring Trimmed(std::wstring_view text) {
    const auto space = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::wstring(text);
}


// The value of `key` in `section` of an INI text (names without regard to case; the first
// occurrence counts); false when missing.
bool FindIniValue(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                  std::wstring& value) {
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = Trimmed(std::wstring_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == L';') continue;
        if (line.front() == L'[') {
            const std::size_t close = line.find(L']');
            inSection = close != std::wstring::npos && SameTextIgnoringCase(Trimmed(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (!inSection || equals == std::wstring::npos) continue;
        if (SameTextIgnoringCase(Trimmed(line.substr(0, equals)), key)) {
            value = Trimmed(line.substr(equals + 1));
            return true;
        }
    }
    return false;
}

// The configuration's text: a UTF-8 mark is skipped; UTF-16 with its mark is read as such;
// otherwise well-formed UTF-8 with non-ASCII bytes is UTF-8 and anything else the ANSI code page.
std::wstring DecodeConfigurationText(const std::vector<std::uint8_t>& bytes) {
    const auto* data = bytes.data();
    const std::size_t size = bytes.size();
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        const bool bigEndian = data[0] == 0xFE;
        std::wstring text;
        for (std::size_t i = 2; i + 1 < size; i += 2) {
            text += static_cast<wchar_t>(bigEndian ? (data[i] << 8 | data[i + 1]) : (data[i + 1] << 8 | data[i]));
        }
        return text;
    }
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) return Utf8ToWide(raw.substr(3));
    if (IsUtf8Text(data, size)) return Utf8ToWide(raw);
    return AnsiToWide(raw);
}

enum ToolsOutcome : int { kToolsUnpacking, kToolsReady, kToolsFailed };

}  // namespace

// What the unpacking thread works with. The thread owns a reference of its own, so the application
// object may go while it still runs; the application object lets go of its log before the log goes.
struct ToolsUnpacking {
    std::wstring toolsDir;
    UniqueHandle stopEvent;  // the application's stop request (a handle of its own)
    std::atomic<int> outcome{kToolsUnpacking};

    bool StopRequested() const { return WaitForSingleObject(stopEvent.Get(), 0) == WAIT_OBJECT_0; }

    // Writes one line to the program log while the application object still has it.
    template <typename... Arguments>
    void Log(const char* pattern, Arguments... arguments) {
        std::lock_guard guard(logLock);
        if (log) log->Write(1, RevealLiteralW(pattern), arguments...);
    }
    void DetachLog() {
        std::lock_guard guard(logLock);
        log = nullptr;
    }

    std::mutex logLock;
    MyLog* log = nullptr;
};

namespace {

void DeleteLibraryFile(const std::wstring& path) {
    if (PathExists(path) && !IsFolder(path)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

bool LoadArchiveLibraryResource(CResourceDecrypt& library) {
    return LoadToolResource(library, kArchiveLibraryId, lit::ResToolsLibraryKey) && library.Size() > 0;
}

// Writes the library (a failed write leaves no file, so a short one never passes for one).
bool WriteLibraryFile(const std::wstring& path, const CResourceDecrypt& library) {
    return WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(library.Data()), library.Size()));
}

// The unpacking's steps; each failure is logged with its reason.
ToolsOutcome UnpackInto(ToolsUnpacking& job) {
    // 1. The extraction library, written into the tools folder.
    const std::wstring libraryPath = job.toolsDir + Reveal(lit::ResToolsLibraryFile);
    {
        CResourceDecrypt library;
        if (!LoadArchiveLibraryResource(library)) {
            job.Log(lit::ShellToolsNoLibrary);
            return kToolsFailed;
        }
        if (!WriteLibraryFile(libraryPath, library)) {
            job.Log(lit::ShellToolsLibraryNotWritten, libraryPath.c_str(), GetLastError());
            return kToolsFailed;
        }
    }

    // 2.-4. The tools package, unpacked whole (the library goes afterwards in every case).
    int result = kExtractFailed;
    {
        CResourceDecrypt packageBytes;
        if (!LoadToolResource(packageBytes, kToolsPackageId, lit::ResToolsPackageKey)) {
            DeleteLibraryFile(libraryPath);
            job.Log(lit::ShellToolsNoPackage);
            return kToolsFailed;
        }
        CResourceP7z package(libraryPath);
        package.Attach(packageBytes.Detach());
        for (int attempt = 0; attempt < kUnpackAttempts && !job.StopRequested(); ++attempt) {
            result = package.ExtractAll(job.toolsDir);
            if (result == kExtractDone) break;
        }
    }

    // 5. The library is no longer needed.
    DeleteLibraryFile(libraryPath);
    if (result == kExtractDone) {
        job.Log(lit::ShellToolsReady, job.toolsDir.c_str());
        return kToolsReady;
    }
    if (job.StopRequested()) {
        job.Log(lit::ShellToolsStopped);
    } else {
        job.Log(lit::ShellToolsNotExtracted, result);
    }
    return kToolsFailed;
}

}  // namespace

void CTarvikApp::PrepareEnvironment() {
    // 1. The per-run tools folder: under the temporary folder, else under the program folder.
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD tempLength = GetTempPathW(MAX_PATH, temp);
    bool created = false;
    if (tempLength >= 1 && tempLength <= MAX_PATH) {
        for (int attempt = 0; attempt < kToolsFolderAttempts && !created; ++attempt) {
            toolsDir = std::wstring(temp, tempLength) + RandomName();
            SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr);
            created = IsFolder(toolsDir);
        }
    }
    if (!created) {
        toolsDir = programDir + Reveal(lit::ResToolsFallbackFolder) + RandomName();
        SHCreateDirectoryExW(nullptr, toolsDir.c_str(), nullptr);
    }

    // 2. Unpack the tools in the background.
    auto job = std::make_shared<ToolsUnpacking>();
    job->toolsDir = toolsDir;
    job->log = &programLog;
    HANDLE stop = nullptr;
    if (stopEvent) DuplicateHandle(GetCurrentProcess(), stopEvent.Get(), GetCurrentProcess(), &stop, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS);
    job->stopEvent.Reset(stop);
    toolsUnpacking_ = job;
    auto* threadReference = new std::shared_ptr<ToolsUnpacking>(job);
    const uintptr_t thread = _beginthreadex(nullptr, 0, &CTarvikApp::UnpackTools, threadReference, 0, nullptr);
    if (thread == 0) {
        delete threadReference;
        job->outcome = kToolsFailed;
        job->Log(lit::ShellToolsNoThread, errno);
    }
    unpackThread.Reset(reinterpret_cast<HANDLE>(thread));

    // 3. The skin archive.
    LoadSkinArchive();

    // 4. The built-in configuration.
    ApplyConfiguration(ReadArchiveEntry(Reveal(lit::ResConfigEntry)));
}

bool CTarvikApp::WriteArchiveLibrary(const std::wstring& path) const {
    CResourceDecrypt library;
    return LoadArchiveLibraryResource(library) && WriteLibraryFile(path, library);
}

void CTarvikApp::LoadSkinArchive() {
    std::lock_guard lock(skinArchiveLock_);
    skinArchive.Attach(Base64Decode(SkinArchiveText()));
}

void CTarvikApp::ApplyConfiguration(const std::vector<std::uint8_t>& configuration) {
    struct Setting {
        std::wstring* member;
        const char* key;
    };
    const Setting settings[] = {
        {&workDirName, lit::AppKeyWorkDirName},       {&peFilePrefix, lit::AppKeyPeFilePrefix},
        {&shortPrefix, lit::AppKeyShortPrefix},       {&usbLabelNormal, lit::AppKeyUsbLabelNormal},
        {&usbLabelShort, lit::AppKeyUsbLabelShort},   {&linkTarget1, lit::AppKeyLinkTarget1},
        {&linkTarget2, lit::AppKeyLinkTarget2},       {&catalogueMarker, lit::AppKeyCatalogueMarker},
        {&personalKey, lit::AppKeyPersonalKey},       {&worldKey, lit::AppKeyWorldKey},
        {&bootTitle, lit::AppKeyBootTitle},           {&contactInfo, lit::AppKeyContactInfo},
    };
    catalogueKeys = catalogueKeysOverride;
    if (configuration.empty()) {
        for (const Setting& setting : settings) *setting.member = RandomName();
        return;
    }
    const std::wstring text = DecodeConfigurationText(configuration);
    const std::wstring section = Reveal(lit::ResConfigSection);
    for (const Setting& setting : settings) {
        std::wstring value;
        *setting.member = FindIniValue(text, section, Reveal(setting.key), value) ? value : RandomName();
    }
    // The publisher's keys are optional: a missing one is simply not there (never a random text).
    if (catalogueKeysOverride.empty()) {
        for (const char* key : {lit::AppKeyCatalogueKey1, lit::AppKeyCatalogueKey2}) {
            std::wstring value;
            if (FindIniValue(text, section, Reveal(key), value) && !value.empty()) catalogueKeys.push_back(value);
        }
    }
}

unsigned __stdcall CTarvikApp::UnpackTools(void* context) {
    const std::unique_ptr<std::shared_ptr<ToolsUnpacking>> reference(static_cast<std::shared_ptr<ToolsUnpacking>*>(context));
    ToolsUnpacking& job = **reference;
    job.outcome = UnpackInto(job);
    return 0;
}

bool CTarvikApp::WaitForTools(DWORD timeoutMilliseconds) const {
    if (!unpackThread) return true;
    return WaitForSingleObject(unpackThread.Get(), timeoutMilliseconds) == WAIT_OBJECT_0;
}

bool CTarvikApp::WaitForToolsReady(DWORD timeoutMilliseconds) const {
    return toolsUnpacking_ && WaitForTools(timeoutMilliseconds) && toolsUnpacking_->outcome == kToolsReady;
}

void CTarvikApp::DetachToolsLog() {
    if (toolsUnpacking_) toolsUnpacking_->DetachLog();
}

std::vector<std::uint8_t> CTarvikApp::ReadArchiveEntry(const std::wstring& name) {
    std::lock_guard lock(skinArchiveLock_);
    skinArchive.SetSearch(name.substr(0, 519), CResourceZip::kEndsWith, 0);
    const auto entry = skinArchive.FindEntry();
    if (!entry) return {};
    auto bytes = skinArchive.ReadEntry(entry->index);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

void CTarvikApp::BuildBuiltinPeList() {
    const char* suffixes[] = {lit::ResPeSuffix7, lit::ResPeSuffix8, lit::ResPeSuffix10};
    for (const char* suffix : suffixes) {
        COnlinefileinfo entry;
        entry.fileType = Reveal(lit::ResPeFileType);
        entry.id = peFilePrefix + Reveal(suffix);
        entry.title = Reveal(lit::ResPeTitle);
        entry.fileName = entry.id + Reveal(lit::ResPeFileExtension);
        entry.description = Reveal(lit::ResPeDescription);
        entry.categoryName = Reveal(lit::ResPeCategory);
        entry.handOffValue = 1;
        entry.dependencyIndex = -1;
        entry.requiredForUsb = 1;
        peEntries.push_back(std::move(entry));
    }
}

void CTarvikApp::DecipherCatalogueUrls() {
    if (!catalogueUrlsOverride[0].empty()) {
        catalogueUrls = catalogueUrlsOverride;
        return;
    }
    TeaKey key;
    {
        std::lock_guard lock(skinArchiveLock_);
        key = DigestKey(skinArchive.Data(), skinArchive.Size());
    }
    for (std::size_t i = 0; i < catalogueUrls.size(); ++i) {
        catalogueUrls[i] = DecipherStoredAddress(StoredCatalogueAddress(static_cast<int>(i)), key);
    }
}
