#pragma once
// The published COM-style interfaces of the 7-Zip archive library that the extraction glue uses,
// declared from their documented layout (method order and calling convention must match).
// IDs: {23170F69-40C1-278A-0000-00gg00ii0000}, gg = group, ii = interface.
#include <windows.h>
#include <objbase.h>
#include <propidl.h>

#include <cstdint>

namespace sevenzip {

constexpr GUID InterfaceId(unsigned char group, unsigned char id) {
    return {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

inline constexpr GUID kIidProgress = InterfaceId(0x00, 0x05);
inline constexpr GUID kIidSequentialInStream = InterfaceId(0x03, 0x01);
inline constexpr GUID kIidSequentialOutStream = InterfaceId(0x03, 0x02);
inline constexpr GUID kIidInStream = InterfaceId(0x03, 0x03);
inline constexpr GUID kIidOutStream = InterfaceId(0x03, 0x04);
inline constexpr GUID kIidStreamGetSize = InterfaceId(0x03, 0x06);
inline constexpr GUID kIidCryptoGetTextPassword = InterfaceId(0x05, 0x10);
inline constexpr GUID kIidArchiveOpenCallback = InterfaceId(0x06, 0x10);
inline constexpr GUID kIidArchiveExtractCallback = InterfaceId(0x06, 0x20);
inline constexpr GUID kIidInArchive = InterfaceId(0x06, 0x60);
// The 7z format handler: format-class pattern with format number 07.
inline constexpr GUID kClassId7z = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
// The disc and system images that installer environments come in: WIM (E6), ISO 9660 (E7), UDF (E0).
inline constexpr GUID kClassIdWim = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0xE6, 0x00, 0x00}};
inline constexpr GUID kClassIdIso = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0xE7, 0x00, 0x00}};
inline constexpr GUID kClassIdUdf = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0xE0, 0x00, 0x00}};

// Item properties.
inline constexpr PROPID kPropPath = 3;
inline constexpr PROPID kPropIsDir = 6;
inline constexpr PROPID kPropAttributes = 9;
inline constexpr PROPID kPropModified = 12;

// Extract modes handed to GetStream / PrepareOperation.
inline constexpr std::int32_t kExtractModeExtract = 0;
// Per-item result handed to SetOperationResult: anything else is an unsupported method, a data or
// checksum error and the like.
inline constexpr std::int32_t kOperationResultOk = 0;

struct ISequentialInStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processedSize) = 0;
};
struct IInStream : ISequentialInStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) = 0;
};
struct IStreamGetSize : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) = 0;
};
struct ISequentialOutStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processedSize) = 0;
};
struct IOutStream : ISequentialOutStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(UINT64 newSize) = 0;
};
struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) = 0;
};
struct IProgress : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completeValue) = 0;
};
struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) = 0;
};
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream** outStream,
                                                INT32 askExtractMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 askExtractMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 operationResult) = 0;
};
struct IInArchive : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const UINT64* maxCheckStartPosition,
                                           IArchiveOpenCallback* openCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* numItems) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 numItems, INT32 testMode,
                                              IArchiveExtractCallback* extractCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* numProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UINT32* numProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UINT32 index, BSTR* name, PROPID* propID,
                                                             VARTYPE* varType) = 0;
};

// The library's creation function, exported as "CreateObject".
using CreateObjectFunction = HRESULT(WINAPI*)(const GUID* classId, const GUID* interfaceId, void** object);

}  // namespace sevenzip
