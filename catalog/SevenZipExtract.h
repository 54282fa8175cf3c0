#pragma once
// Extraction of 7z archives and of WIM, ISO and UDF images through the 7-Zip archive library (its DLL
// form, loaded at run time from a path the caller gives): the input stream over a memory block or a
// file, the output streams, the open and extract callbacks, and the context the caller holds.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/SevenZipInterfaces.h"
#include "framework/ComPtr.h"
#include "framework/Handles.h"

// Result codes of ExtractAll and of the extract callback.
enum ArchiveExtractResult : int {
    kExtractDone = 0,
    kExtractCannotRemove = 1,    // an existing file could not be removed
    kExtractCannotCreate = 2,    // a file could not be created
    kExtractNeedsPassword = 3,   // the archive is encrypted
    kExtractFailed = 4,          // any other failure, a damaged item included
    kExtractUnsafePath = 5,      // an item would land outside the output folder
};

// Reference counting shared by the glue objects: the count starts at 0, the object deletes itself
// when it drops back to 0.
template <typename Derived>
class RefCounted {
public:
    ULONG AddRefImpl() { return ++references_; }
    ULONG ReleaseImpl() {
        const ULONG left = --references_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ~RefCounted() = default;

private:
    std::atomic<ULONG> references_{0};
};

// The archive's input: a memory block (mode 1, the tools package) or an open file (mode 3, a
// downloaded image). A stream given neither yet (mode 0) or aborted (mode 2) refuses to read.
class InFileStream final : public sevenzip::IInStream, public sevenzip::IStreamGetSize, public RefCounted<InFileStream> {
public:
    enum Mode : int { kModeNone = 0, kModeMemory = 1, kModeAborted = 2, kModeFile = 3 };

    void UseMemory(const std::uint8_t* block, std::uint64_t size);
    // Reads from `file` (opened for reading); its size is taken now.
    bool UseFile(UniqueHandle file);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processedSize) override;
    HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
    HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) override;

private:
    int mode_ = kModeNone;
    UniqueHandle file_;
    const std::uint8_t* block_ = nullptr;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
};

// One extracted file.
class OutFileStream final : public sevenzip::IOutStream, public RefCounted<OutFileStream> {
public:
    explicit OutFileStream(UniqueHandle file) : file_(std::move(file)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processedSize) override;
    HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(UINT64 newSize) override;

    bool SetModified(const FILETIME& time) { return SetFileTime(file_.Get(), nullptr, nullptr, &time) != FALSE; }
    // Closes the file; the system error of a failed close as an HRESULT.
    HRESULT CloseFile();

private:
    UniqueHandle file_;
};

class ArchiveOpenCallBack final : public sevenzip::IArchiveOpenCallback,
                                  public sevenzip::ICryptoGetTextPassword,
                                  public RefCounted<ArchiveOpenCallBack> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE SetTotal(const UINT64*, const UINT64*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*, const UINT64*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override;

private:
    bool passwordDefined_ = false;
    std::wstring password_;
};

class ArchiveExtractCallBack final : public sevenzip::IArchiveExtractCallback,
                                     public sevenzip::ICryptoGetTextPassword,
                                     public RefCounted<ArchiveExtractCallBack> {
public:
    // Prepares one extraction of `archive` into `folder`. With `placements` (item index → path below
    // the folder), items land at those paths instead of their own.
    void Init(sevenzip::IInArchive* archive, const std::wstring& folder,
              std::vector<std::pair<UINT32, std::wstring>> placements = {});
    int ResultCode() const { return resultCode_; }
    // True when an item came out damaged (its file is removed).
    bool Damaged() const { return damaged_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, sevenzip::ISequentialOutStream** outStream,
                                        INT32 askExtractMode) override;
    HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 askExtractMode) override;
    HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 operationResult) override;
    HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override;

private:
    bool passwordDefined_ = false;
    std::wstring password_;
    sevenzip::IInArchive* archive_ = nullptr;  // owned by the context
    ComPtr<OutFileStream> outFile_;
    std::wstring itemPath_;
    std::wstring outputFolder_;  // ends with a backslash
    std::vector<std::pair<UINT32, std::wstring>> placements_;
    std::wstring fullPath_;
    DWORD attributes_ = 0;
    bool attributesDefined_ = false;
    bool isFolder_ = false;
    FILETIME modified_{};
    bool modifiedDefined_ = false;
    bool extractMode_ = false;
    int resultCode_ = kExtractDone;
    bool damaged_ = false;
};

// What the caller holds: the library, one format handler, the input stream and the two callbacks.
// Used by one thread at a time.
class ArchiveContext {
public:
    ArchiveContext() = default;
    ~ArchiveContext() { Close(); }
    ArchiveContext(const ArchiveContext&) = delete;
    ArchiveContext& operator=(const ArchiveContext&) = delete;

    // 0 ready; 1 library not loaded; 2 its creation function missing; 3 the handler of `format`
    // (sevenzip::kClassId7z, kClassIdWim, kClassIdIso, kClassIdUdf) not created.
    int LoadArchiveLibrary(const std::wstring& path, const GUID& format = sevenzip::kClassId7z);
    // 0 opened; 1 no block or size 0; 2 the handler refused it. The block must outlive the context's
    // use of it.
    int OpenFromMemory(const void* block, std::size_t size);
    // 0 opened; 1 the file cannot be opened for reading; 2 the handler refused it.
    int OpenFile(const std::wstring& path);
    // The path of every item (separators as backslashes; empty for an item without one); false when
    // the handler cannot say.
    bool ItemPaths(std::vector<std::wstring>& paths);
    // Extracts every item into `folder`: one of ArchiveExtractResult.
    int ExtractAll(const std::wstring& folder);
    // Extracts the items named by index to their paths below `folder` (paths inside it only): one of
    // ArchiveExtractResult.
    int ExtractItems(const std::wstring& folder, std::vector<std::pair<UINT32, std::wstring>> placements);
    void Close();

private:
    UniqueModule library_;
    ComPtr<sevenzip::IInArchive> archive_;
    ComPtr<InFileStream> inStream_;
    ComPtr<ArchiveOpenCallBack> openCallback_;
    ComPtr<ArchiveExtractCallBack> extractCallback_;
};
