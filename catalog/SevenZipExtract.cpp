/*
 * Connects the 7-Zip library to Windows files. ArchiveContext loads the library and makes the
 * archive object, an input stream and the open and extract callbacks. It then opens an archive
 * held in memory or in a file and extracts every item or chosen ones. During Extract the library
 * calls GetStream, PrepareOperation and SetOperationResult for each item. The extract callback
 * keeps each path below the output folder and records a result code and a damage flag, which
 * ExtractItems and ExtractAll turn into their return value.
 */
#include "catalog/SevenZipExtract.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "texts/resources_texts.h"

namespace {

// A read or write asks the system for at most 32 MiB per call and reports the smaller count, which
// the stream contract lets callers accept.
constexpr UINT32 kMaxTransfer = 32u * 1024 * 1024;  // largest read or write in one call

HRESULT LastErrorResult() {
    const DWORD code = GetLastError();
    // A Win32 code becomes an HRESULT in the usual facility form, so 5 gives 0x80070005. A zero
    // last error still yields E_FAIL, so a failure never reads as success.
    return code == 0 ? E_FAIL : static_cast<HRESULT>(0x80070000u | (code & 0xFFFF));
}

bool SameId(REFIID a, const GUID& b) { return IsEqualGUID(a, b) != FALSE; }

// Where the seek of a file handle lands; the origins of the interface match the system's.
HRESULT SeekFile(HANDLE file, INT64 offset, UINT32 origin, UINT64* newPosition) {
    if (origin > 3) return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, &position, origin)) return LastErrorResult();
    if (newPosition) *newPosition = static_cast<UINT64>(position.QuadPart);
    return S_OK;
}

HRESULT PasswordResult(bool defined, const std::wstring& password, BSTR* out) {
    // Without a password the request gets E_ABORT and no string is allocated.
    if (!defined) return E_ABORT;
    *out = SysAllocString(password.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A path that stays inside the output folder: relative, no drive or stream colon, no ".." level.
bool IsSafeItemPath(const std::wstring& path) {
    // Rooted paths are refused, and any colon refuses drive-relative paths such as C:x and named
    // streams.
    if (path.empty() || path[0] == L'\\' || path[0] == L'/') return false;
    if (path.find(L':') != std::wstring::npos) return false;
    std::size_t start = 0;
    // Each piece between separators is compared whole. a\..\b fails at its second piece, while
    // a..b passes as one name. The <= bound also checks the empty piece after a trailing
    // separator.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = path.size();
        if (path.compare(start, end - start, L"..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Creates every level of `folder` below an existing root; existing levels are fine.
void CreateFolderLevels(const std::wstring& folder) {
    for (std::size_t at = folder.find(L'\\'); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        // For C:\out\a\b, the separator after C: is skipped, then C:\out and C:\out\a are created,
        // and the last call makes the full path. Results are not checked, so levels that already
        // exist pass.
        if (at > 0 && folder[at - 1] != L':') CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(folder.c_str(), nullptr);
}

// A property that must be absent or of `type`; false for any other type.
bool PropertyOfType(const PROPVARIANT& value, VARTYPE type) { return value.vt == VT_EMPTY || value.vt == type; }

class PropertyValue {
public:
    PropertyValue() { PropVariantInit(&value); }
    ~PropertyValue() { PropVariantClear(&value); }
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;
    PROPVARIANT value;
};

}  // namespace

// ---- InFileStream ----

void InFileStream::UseMemory(const std::uint8_t* block, std::uint64_t size) {
    // The block is not copied, so it must stay valid and unchanged while the archive reads it.
    mode_ = kModeMemory;
    block_ = block;
    size_ = size;
    position_ = 0;
}

bool InFileStream::UseFile(UniqueHandle file) {
    LARGE_INTEGER size{};
    // A failed call leaves the earlier source, size and mode in place.
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) return false;
    file_ = std::move(file);
    block_ = nullptr;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    position_ = 0;
    mode_ = kModeFile;
    return true;
}

HRESULT InFileStream::QueryInterface(REFIID iid, void** object) {
    if (SameId(iid, IID_IUnknown) || SameId(iid, sevenzip::kIidInStream) ||
        SameId(iid, sevenzip::kIidSequentialInStream)) {
        *object = static_cast<sevenzip::IInStream*>(this);
    } else if (SameId(iid, sevenzip::kIidStreamGetSize)) {
        *object = static_cast<sevenzip::IStreamGetSize*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT InFileStream::Read(void* data, UINT32 size, UINT32* processedSize) {
    if (processedSize) *processedSize = 0;
    if (mode_ == kModeFile) {
        DWORD read = 0;
        if (!ReadFile(file_.Get(), data, size < kMaxTransfer ? size : kMaxTransfer, &read, nullptr)) return LastErrorResult();
        position_ += read;
        if (processedSize) *processedSize = read;
        return S_OK;
    }
    if (mode_ != kModeMemory) return mode_ == kModeNone ? E_FAIL : E_ABORT;
    // A read near the end returns what is left (the stream contract allows short reads).
    const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
    // With size_ 10 and position_ 8, a request of 5 copies 2 bytes. At or past the end the count
    // is 0 with S_OK, which marks the end.
    const UINT32 count = static_cast<UINT32>(left < size ? left : size);
    if (count) std::memcpy(data, block_ + position_, count);
    position_ += count;
    if (processedSize) *processedSize = count;
    return S_OK;
}

HRESULT InFileStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
    if (origin > 3) return STG_E_INVALIDFUNCTION;
    if (mode_ == kModeFile) {
        UINT64 position = 0;
        const HRESULT result = SeekFile(file_.Get(), offset, origin, &position);
        if (SUCCEEDED(result)) position_ = position;
        // After a failed seek, the caller is told the unchanged earlier position together with the
        // error.
        if (newPosition) *newPosition = position_;
        return result;
    }
    if (mode_ != kModeMemory) return mode_ == kModeNone ? E_FAIL : E_ABORT;
    INT64 target = 0;
    switch (origin) {
    case STREAM_SEEK_SET: target = offset; break;
    case STREAM_SEEK_CUR: target = static_cast<INT64>(position_) + offset; break;
    case STREAM_SEEK_END: target = static_cast<INT64>(size_) + offset; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // Seeking to exactly size_ is allowed and leaves nothing to read. With size_ 10 and
    // STREAM_SEEK_END, offset -3 lands on 7 and offset 1 fails.
    if (target < 0 || static_cast<std::uint64_t>(target) > size_) return E_FAIL;
    position_ = static_cast<std::uint64_t>(target);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

HRESULT InFileStream::GetSize(UINT64* size) {
    *size = mode_ == kModeMemory || mode_ == kModeFile ? size_ : 0;
    return S_OK;
}

// ---- OutFileStream ----

HRESULT OutFileStream::QueryInterface(REFIID iid, void** object) {
    if (SameId(iid, IID_IUnknown) || SameId(iid, sevenzip::kIidOutStream) ||
        SameId(iid, sevenzip::kIidSequentialOutStream)) {
        *object = static_cast<sevenzip::IOutStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT OutFileStream::Write(const void* data, UINT32 size, UINT32* processedSize) {
    DWORD written = 0;
    const BOOL ok = WriteFile(file_.Get(), data, size < kMaxTransfer ? size : kMaxTransfer, &written, nullptr);
    // A short write is reported through processedSize with S_OK, and the rest is left for the
    // caller's next call.
    if (processedSize) *processedSize = written;
    return ok ? S_OK : LastErrorResult();
}

HRESULT OutFileStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
    return SeekFile(file_.Get(), offset, origin, newPosition);
}

HRESULT OutFileStream::SetSize(UINT64 newSize) {
    UINT64 current = 0;
    // The current position is saved, the file is cut or extended at newSize, and the position is
    // restored even when SetEndOfFile failed, so later writes continue where they were.
    if (FAILED(Seek(0, STREAM_SEEK_CUR, &current))) return E_FAIL;
    if (FAILED(Seek(static_cast<INT64>(newSize), STREAM_SEEK_SET, nullptr))) return E_FAIL;
    const bool ended = SetEndOfFile(file_.Get()) != FALSE;
    if (FAILED(Seek(static_cast<INT64>(current), STREAM_SEEK_SET, nullptr)) || !ended) return E_FAIL;
    return S_OK;
}

HRESULT OutFileStream::CloseFile() {
    // The handle leaves file_ before it is closed, so it is closed once, and a second call finds
    // no file and succeeds.
    if (!file_) return S_OK;
    if (!CloseHandle(file_.Release())) return LastErrorResult();
    return S_OK;
}

// ---- ArchiveOpenCallBack ----

HRESULT ArchiveOpenCallBack::QueryInterface(REFIID iid, void** object) {
    if (SameId(iid, IID_IUnknown) || SameId(iid, sevenzip::kIidArchiveOpenCallback)) {
        *object = static_cast<sevenzip::IArchiveOpenCallback*>(this);
    } else if (SameId(iid, sevenzip::kIidCryptoGetTextPassword)) {
        *object = static_cast<sevenzip::ICryptoGetTextPassword*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT ArchiveOpenCallBack::CryptoGetTextPassword(BSTR* password) {
    return PasswordResult(passwordDefined_, password_, password);
}

// ---- ArchiveExtractCallBack ----

void ArchiveExtractCallBack::Init(sevenzip::IInArchive* archive, const std::wstring& folder,
                                  std::vector<std::pair<UINT32, std::wstring>> placements) {
    archive_ = archive;
    placements_ = std::move(placements);
    outputFolder_ = folder;
    // A trailing backslash is added so item paths can be appended directly: C:\out becomes
    // C:\out\.
    if (outputFolder_.empty() || outputFolder_.back() != L'\\') outputFolder_ += L'\\';
    outFile_.Reset();
    // The result code and damage flag start clean on every Init, because one callback object
    // serves every extraction of its context.
    resultCode_ = kExtractDone;
    damaged_ = false;
}

HRESULT ArchiveExtractCallBack::QueryInterface(REFIID iid, void** object) {
    if (SameId(iid, IID_IUnknown) || SameId(iid, sevenzip::kIidArchiveExtractCallback) ||
        SameId(iid, sevenzip::kIidProgress)) {
        *object = static_cast<sevenzip::IArchiveExtractCallback*>(this);
    } else if (SameId(iid, sevenzip::kIidCryptoGetTextPassword)) {
        *object = static_cast<sevenzip::ICryptoGetTextPassword*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT ArchiveExtractCallBack::CryptoGetTextPassword(BSTR* password) {
    // The missing password is recorded, so the extraction reports kExtractNeedsPassword instead of
    // a general failure.
    if (!passwordDefined_) resultCode_ = kExtractNeedsPassword;
    return PasswordResult(passwordDefined_, password_, password);
}

HRESULT ArchiveExtractCallBack::PrepareOperation(INT32 askExtractMode) {
    // Only the extract mode counts: SetOperationResult deletes damaged files and sets attributes
    // only for it.
    extractMode_ = askExtractMode == sevenzip::kExtractModeExtract;
    return S_OK;
}

HRESULT ArchiveExtractCallBack::GetStream(UINT32 index, sevenzip::ISequentialOutStream** outStream,
                                          INT32 askExtractMode) {
    *outStream = nullptr;
    outFile_.Reset();

    {
        PropertyValue path;
        if (FAILED(archive_->GetProperty(index, sevenzip::kPropPath, &path.value))) return E_FAIL;
        if (path.value.vt == VT_EMPTY) {
            itemPath_ = RevealLiteralW(lit::ResArchiveNoPathItem);
        } else if (path.value.vt == VT_BSTR) {
            itemPath_ = path.value.bstrVal ? path.value.bstrVal : L"";
        } else {
            return E_FAIL;
        }
    }
    if (!placements_.empty()) {
        const auto placement = std::lower_bound(placements_.begin(), placements_.end(), index,
                                                [](const auto& item, UINT32 wanted) { return item.first < wanted; });
        // ExtractItems sorts the placements by index, so a binary search finds this item's target
        // path. An index the list does not hold fails with E_FAIL.
        if (placement == placements_.end() || placement->first != index) return E_FAIL;
        itemPath_ = placement->second;
    }
    // Tests and skips need no file, so they return the null stream with S_OK.
    if (askExtractMode != sevenzip::kExtractModeExtract) return S_OK;

    {
        PropertyValue attributes, folder, modified;
        // Each of the three properties may be absent, but any variant type other than the expected
        // one fails the item.
        if (FAILED(archive_->GetProperty(index, sevenzip::kPropAttributes, &attributes.value)) ||
            FAILED(archive_->GetProperty(index, sevenzip::kPropIsDir, &folder.value)) ||
            FAILED(archive_->GetProperty(index, sevenzip::kPropModified, &modified.value)) ||
            !PropertyOfType(attributes.value, VT_UI4) || !PropertyOfType(folder.value, VT_BOOL) ||
            !PropertyOfType(modified.value, VT_FILETIME)) {
            return E_FAIL;
        }
        attributesDefined_ = attributes.value.vt == VT_UI4;
        // Only the Windows attribute bits; the high word may carry POSIX mode bits of the packer.
        attributes_ = attributesDefined_ ? (attributes.value.ulVal & 0x7FFF) : 0;
        isFolder_ = folder.value.vt == VT_BOOL && folder.value.boolVal != VARIANT_FALSE;
        modifiedDefined_ = modified.value.vt == VT_FILETIME;
        modified_ = modifiedDefined_ ? modified.value.filetime : FILETIME{};
    }

    // Separators become backslashes before the folder splitting below, which looks only for
    // backslashes.
    for (wchar_t& c : itemPath_) {
        if (c == L'/') c = L'\\';
    }
    // Items are refused when their path would leave the output folder.
    if (!IsSafeItemPath(itemPath_)) {
        resultCode_ = kExtractUnsafePath;
        // E_ABORT ends the whole extraction, and the recorded code tells ExtractItems and
        // ExtractAll why.
        return E_ABORT;
    }
    const std::size_t lastSeparator = itemPath_.rfind(L'\\');
    // Parent levels are made first: for a\b\c.txt below C:\out\, that is C:\out\a\b.
    if (lastSeparator != std::wstring::npos) CreateFolderLevels(outputFolder_ + itemPath_.substr(0, lastSeparator));

    fullPath_ = outputFolder_ + itemPath_;
    if (isFolder_) {
        CreateFolderLevels(fullPath_);
        return S_OK;
    }

    const DWORD existing = GetFileAttributesW(fullPath_.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        // Attributes such as read-only are cleared first, so DeleteFileW can remove an earlier
        // copy.
        SetFileAttributesW(fullPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(fullPath_.c_str())) {
            resultCode_ = kExtractCannotRemove;
            return E_ABORT;
        }
    }
    UniqueHandle file(CreateFileW(fullPath_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        resultCode_ = kExtractCannotCreate;
        return E_ABORT;
    }
    auto* stream = new OutFileStream(std::move(file));
    // The first reference is the one outFile_ keeps. The second, below, goes to the caller through
    // outStream.
    stream->AddRef();
    outFile_ = ComPtr<OutFileStream>(stream);
    stream->AddRef();  // the library's reference
    *outStream = stream;
    return S_OK;
}

HRESULT ArchiveExtractCallBack::SetOperationResult(INT32 operationResult) {
    // This is taken before the stream is dropped, so a damaged item deletes only a file this item
    // opened.
    const bool wroteFile = static_cast<bool>(outFile_);
    if (outFile_) {
        // The modification time is set while the handle is still open, before CloseFile releases
        // it.
        if (modifiedDefined_) outFile_->SetModified(modified_);
        const HRESULT closed = outFile_->CloseFile();
        outFile_.Reset();
        if (FAILED(closed)) return closed;
    }
    // A damaged item (data or checksum error) must not pass for a good file: it is removed and the
    // extraction as a whole fails once the other items are out.
    if (operationResult != sevenzip::kOperationResultOk && extractMode_) {
        if (wroteFile) DeleteFileW(fullPath_.c_str());
        damaged_ = true;
        return S_OK;
    }
    // Attributes are set on the closed file or the created folder. A damaged item never reaches
    // this line.
    if (extractMode_ && attributesDefined_) SetFileAttributesW(fullPath_.c_str(), attributes_);
    return S_OK;
}

// ---- ArchiveContext ----

int ArchiveContext::LoadArchiveLibrary(const std::wstring& path, const GUID& format) {
    // Any earlier archive, its streams and callbacks, and the library are released first, so a
    // context can be loaded again.
    Close();
    library_.Reset(LoadLibraryW(path.c_str()));
    // Return codes: 1 when the library did not load, 2 when it has no factory function, 3 when it
    // made no archive object for this format.
    if (!library_) return 1;
    const auto createObject = reinterpret_cast<sevenzip::CreateObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(library_.Get(), RevealLiteralA(lita::ResArchiveFactoryFunction))));
    if (!createObject) return 2;
    if (createObject(&format, &sevenzip::kIidInArchive, archive_.PutVoid()) != S_OK || !archive_) {
        archive_.Reset();
        return 3;
    }
    auto* input = new InFileStream;
    input->AddRef();
    inStream_ = ComPtr<InFileStream>(input);
    auto* open = new ArchiveOpenCallBack;
    open->AddRef();
    openCallback_ = ComPtr<ArchiveOpenCallBack>(open);
    auto* extract = new ArchiveExtractCallBack;
    extract->AddRef();
    extractCallback_ = ComPtr<ArchiveExtractCallBack>(extract);
    return 0;
}

int ArchiveContext::OpenFromMemory(const void* block, std::size_t size) {
    // Code 1 means there are no bytes to open. Code 2 means no archive is loaded, or the bytes
    // were not opened as this format.
    if (block == nullptr || size == 0) return 1;
    if (!archive_ || !inStream_) return 2;
    inStream_->UseMemory(static_cast<const std::uint8_t*>(block), size);
    // Open may answer S_FALSE for "not this format": only S_OK is an open archive.
    const HRESULT result = archive_->Open(inStream_.Get(), nullptr, openCallback_.Get());
    return result == S_OK ? 0 : 2;
}

int ArchiveContext::OpenFile(const std::wstring& path) {
    if (!archive_ || !inStream_) return 2;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // Here code 1 means the file could not be opened or sized, and code 2 means the same as for
    // memory.
    if (!file || !inStream_->UseFile(std::move(file))) return 1;
    const HRESULT result = archive_->Open(inStream_.Get(), nullptr, openCallback_.Get());
    return result == S_OK ? 0 : 2;
}

bool ArchiveContext::ItemPaths(std::vector<std::wstring>& paths) {
    paths.clear();
    UINT32 count = 0;
    if (!archive_ || archive_->GetNumberOfItems(&count) != S_OK) return false;
    paths.reserve(count);
    for (UINT32 index = 0; index < count; ++index) {
        PropertyValue path;
        if (FAILED(archive_->GetProperty(index, sevenzip::kPropPath, &path.value))) return false;
        // An item without a string path gives an empty entry, so each index in paths still matches
        // the archive's item index.
        std::wstring text = path.value.vt == VT_BSTR && path.value.bstrVal ? path.value.bstrVal : L"";
        std::replace(text.begin(), text.end(), L'/', L'\\');
        paths.push_back(std::move(text));
    }
    return true;
}

int ArchiveContext::ExtractItems(const std::wstring& folder, std::vector<std::pair<UINT32, std::wstring>> placements) {
    if (!archive_ || !extractCallback_) return kExtractFailed;
    if (placements.empty()) return kExtractDone;
    // The library takes the indices in rising order, each once.
    std::sort(placements.begin(), placements.end());
    // Duplicates keep the pair that sorts first: (3,b), (1,x), (3,a) sort to (1,x), (3,a), (3,b),
    // so indices 1 and 3 are extracted and item 3 is written as a.
    placements.erase(std::unique(placements.begin(), placements.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     placements.end());
    std::vector<UINT32> indices;
    for (const auto& placement : placements) indices.push_back(placement.first);
    extractCallback_->Init(archive_.Get(), folder, std::move(placements));
    const HRESULT result = archive_->Extract(indices.data(), static_cast<UINT32>(indices.size()), 0, extractCallback_.Get());
    // A run that reached its end still fails if any item was damaged. A failed run reports the
    // callback's recorded reason, or kExtractFailed when none was recorded.
    if (result == S_OK) return extractCallback_->Damaged() ? kExtractFailed : kExtractDone;
    const int code = extractCallback_->ResultCode();
    return code != kExtractDone ? code : kExtractFailed;
}

int ArchiveContext::ExtractAll(const std::wstring& folder) {
    if (!archive_ || !extractCallback_) return kExtractFailed;
    extractCallback_->Init(archive_.Get(), folder);
    // A null index list with the count (UINT32)-1 asks the library for every item. No placements
    // are given, so the archive's own paths are used.
    const HRESULT result = archive_->Extract(nullptr, static_cast<UINT32>(-1), 0, extractCallback_.Get());
    if (result == S_OK) return extractCallback_->Damaged() ? kExtractFailed : kExtractDone;
    const int code = extractCallback_->ResultCode();
    return code != kExtractDone ? code : kExtractFailed;
}

void ArchiveContext::Close() {
    extractCallback_.Reset();
    openCallback_.Reset();
    inStream_.Reset();
    // The callbacks and the input stream go before the archive is closed, and the library is
    // unloaded last, after every object it made.
    if (archive_) archive_->Close();
    archive_.Reset();
    library_.Reset();
}
