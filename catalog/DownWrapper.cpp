/*
 * Loads the download engine library from a full path and binds nine entry points, found by
 * protected export names, into function slots. A missing export leaves its slot null; the
 * constructor throws only when the path or the library itself fails. Each wrapper method forwards
 * to its slot and treats a null slot as doing nothing or as failure. The expected order is
 * construct, Init, create and start tasks, query them, stop and delete them, then Uninit, which
 * the destructor also calls. Free helpers fill the fixed-size parameter and info blocks the engine
 * reads and turn engine error codes into texts.
 */
#include "catalog/DownWrapper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "foundation/Sha256.h"
#include "framework/TextConvert.h"
#include "texts/engine_texts.h"

namespace {

// GetProcAddress returns null for an export that is not there, so the slot is simply left empty.
// The cast goes through void* to reach the slot's function-pointer type.
template <typename Function>
void LookUp(HMODULE library, const char* exportLiteral, Function& slot) {
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, RevealLiteralA(exportLiteral))));
}

// The field must keep one place for the terminating zero, so with N = 260 at most 259 characters
// fit. A text with an embedded zero is refused because it would be cut short there when read as a
// zero-terminated string.
template <std::size_t N>
bool Fits(const std::wstring& text, const wchar_t (&)[N]) {
    return text.size() < N && text.find(L'\0') == std::wstring::npos;
}

// Zeroing the whole field first leaves the copied text terminated and clears any earlier, longer
// text. Callers check Fits first.
template <std::size_t N>
void Put(const std::wstring& text, wchar_t (&field)[N]) {
    std::memset(field, 0, sizeof field);
    text.copy(field, text.size());
}

}  // namespace

// std::runtime_error gets the UTF-8 form for what(), and the wide text is kept for Message().
DownWrapperLoadError::DownWrapperLoadError(const std::wstring& message)
    : std::runtime_error(WideToUtf8(message)), message_(message) {}

DownWrapper::DownWrapper(const std::wstring& libraryPath) {
    // A full path, so the library is never searched for along the path.
    const DWORD needed = GetFullPathNameW(libraryPath.c_str(), 0, nullptr, nullptr);
    // With a zero-size buffer, GetFullPathNameW returns the size needed including the terminator,
    // or 0 on failure. The extra element is only a margin.
    std::vector<wchar_t> full(needed + 1);
    if (needed == 0 || GetFullPathNameW(libraryPath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr) == 0)
        throw DownWrapperLoadError(RevealLiteralW(lit::EngineLoadFailed));
    // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own dependencies be
    // searched from its folder first.
    library_.Reset(LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!library_) throw DownWrapperLoadError(RevealLiteralW(lit::EngineLoadFailed));
    const HMODULE library = library_.Get();
    // None of these lookups can fail the constructor: each missing export only leaves its slot
    // null.
    LookUp(library, lita::EngineExportInit, init_);
    LookUp(library, lita::EngineExportUninit, uninit_);
    LookUp(library, lita::EngineExportCreateTask, createTask_);
    LookUp(library, lita::EngineExportStartTask, startTask_);
    LookUp(library, lita::EngineExportStopTask, stopTask_);
    LookUp(library, lita::EngineExportDeleteTask, deleteTask_);
    LookUp(library, lita::EngineExportQueryTaskInfo, queryTaskInfo_);
    LookUp(library, lita::EngineExportQueryTaskDigest, queryTaskDigest_);
    LookUp(library, lita::EngineExportQueryTaskSha256, queryTaskSha256_);
}

DownWrapper::~DownWrapper() { Uninit(); }

// False both when the entry point is missing and when it returns 0.
bool DownWrapper::Init() { return init_ != nullptr && init_() != 0; }

void DownWrapper::Uninit() {
    if (uninit_) uninit_();
}

// A task id of 0 means no task, so callers can test the result directly.
int DownWrapper::CreateTask(const DownloadTaskParams& params) { return createTask_ ? createTask_(&params) : 0; }

bool DownWrapper::StartTask(int task) { return startTask_ != nullptr && startTask_(task) != 0; }

void DownWrapper::StopTask(int task) {
    if (stopTask_) stopTask_(task);
}

void DownWrapper::DeleteTask(int task) {
    if (deleteTask_) deleteTask_(task);
}

bool DownWrapper::QueryTaskInfo(int task, DownloadTaskInfo& info) {
    return queryTaskInfo_ != nullptr && queryTaskInfo_(task, &info) != 0;
}

// 16 bytes give 32 hex digits. An empty string means there is no entry point or the engine
// reported no digest for the task.
std::wstring DownWrapper::TaskDigestHex(int task) {
    std::uint8_t digest[16] = {};
    if (queryTaskDigest_ == nullptr || queryTaskDigest_(task, digest) == 0) return {};
    return HexDigits(digest, sizeof digest);
}

std::wstring DownWrapper::TaskSha256Hex(int task) {
    std::uint8_t digest[32] = {};
    if (queryTaskSha256_ == nullptr || queryTaskSha256_(task, digest) == 0) return {};
    return HexDigits(digest, sizeof digest);
}

// Every field starts at zero, and retryCount 5 and resume 1 are the only non-zero presets.
// DownloadQueueCore overwrites connectionCount from its settings.
void PresetTaskParams(DownloadTaskParams& params) {
    std::memset(&params, 0, sizeof params);
    params.connectionCount = 0;
    params.reserved18356 = 0;
    params.retryCount = 5;
    params.stallSeconds = 0;
    params.resume = 1;
}

// All three texts are checked before any is written, so a false result leaves the earlier texts in
// place.
bool SetTaskTexts(DownloadTaskParams& params, const std::wstring& address, const std::wstring& fileName,
                  const std::wstring& folder) {
    if (!Fits(address, params.sourceAddress) || !Fits(fileName, params.fileName) || !Fits(folder, params.targetFolder))
        return false;
    Put(address, params.sourceAddress);
    Put(fileName, params.fileName);
    Put(folder, params.targetFolder);
    return true;
}

// A record that no query has filled yet reads as ended, not as transferring or complete.
void PresetTaskInfo(DownloadTaskInfo& info) {
    std::memset(&info, 0, sizeof info);
    info.status = kTaskEnded;
}

std::wstring DownloadErrorText(int code) {
    switch (code) {
        case kEngineLocalFile: return RevealLiteralW(lit::EngineErrorLocalFile);
        case kEngineConnection: return RevealLiteralW(lit::EngineErrorConnection);
        case kEngineCertificate: return RevealLiteralW(lit::EngineErrorCertificate);
        case kEngineRedirect: return RevealLiteralW(lit::EngineErrorRedirect);
        case kEngineStalled: return RevealLiteralW(lit::EngineErrorStalled);
        case kEngineFileChanged: return RevealLiteralW(lit::EngineErrorFileChanged);
        case kEngineBadAnswer: return RevealLiteralW(lit::EngineErrorBadAnswer);
        case kEngineStopped: return RevealLiteralW(lit::EngineErrorStopped);
        default:
            // A code from 100 to 599 gets the HTTP-status text with the number appended, so 404
            // shows that text followed by "404". Anything else unnamed, such as 700 or -1, gets
            // the unknown text plus the number.
            if (code >= 100 && code < 600) return RevealLiteralW(lit::EngineErrorHttpStatus) + std::to_wstring(code);
            return RevealLiteralW(lit::EngineErrorUnknown) + std::to_wstring(code);
    }
}
