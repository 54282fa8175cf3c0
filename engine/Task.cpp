#include "engine/Task.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <sstream>

#include "engine/TaskRun.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/engine_texts.h"

namespace {

constexpr int kDefaultConnections = 8;
constexpr int kMaxConnections = 16;
constexpr int kMaxRetries = 100;
constexpr DWORD kDefaultStallMs = 10000;
constexpr std::size_t kMaxNameChars = 240;

// Text of a fixed-size field up to its NUL (or its end).
template <std::size_t N>
std::wstring FieldText(const wchar_t (&field)[N]) {
    return std::wstring(field, wcsnlen(field, N));
}

bool IsReservedName(const std::wstring& name) {
    const std::wstring base = name.substr(0, name.find(L'.'));
    std::wistringstream reserved(RevealLiteralW(lit::EngineReservedNames));
    std::wstring word;
    while (reserved >> word) {
        if (_wcsicmp(word.c_str(), base.c_str()) == 0) return true;
    }
    return false;
}

bool IsBadNameCharacter(wchar_t c) { return c < L' ' || std::wcschr(L"<>:\"/\\|?*", c) != nullptr; }

// A name that stays inside the folder it is put in.
bool IsPlainFileName(const std::wstring& name) {
    if (name.empty() || name.size() > kMaxNameChars || name == L"." || name == L"..") return false;
    if (std::any_of(name.begin(), name.end(), IsBadNameCharacter)) return false;
    if (name.back() == L'.' || name.back() == L' ') return false;
    return !IsReservedName(name);
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The last part of the address's path, decoded, made a plain file name.
std::wstring NameFromAddress(const HttpAddress& address) {
    std::wstring path = address.object.substr(0, address.object.find_first_of(L"?#"));
    path = path.substr(path.find_last_of(L'/') + 1);
    std::string bytes;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == L'%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2])));
            i += 2;
        } else if (path[i] < 0x80) {
            bytes.push_back(static_cast<char>(path[i]));
        } else {
            bytes.push_back('_');
        }
    }
    std::wstring name(bytes.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), name.data(),
                                           static_cast<int>(name.size()));
    name.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    std::replace_if(name.begin(), name.end(), IsBadNameCharacter, L'_');
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    if (name.size() > kMaxNameChars) name.erase(0, name.size() - kMaxNameChars);
    if (!IsPlainFileName(name)) name = RevealLiteralW(lit::EngineFallbackName);
    return name;
}

// An absolute folder ("X:\..." or "\\server\share\...") without a trailing separator.
bool NormaliseFolder(std::wstring& folder) {
    const bool drive = folder.size() >= 3 && iswalpha(folder[0]) && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
    const bool share = folder.size() >= 5 && folder[0] == L'\\' && folder[1] == L'\\';
    if (!drive && !share) return false;
    for (const wchar_t c : folder) {
        if (c < L' ' || std::wcschr(L"<>\"|?*", c) != nullptr) return false;
    }
    if (folder.find(L':', 2) != std::wstring::npos) return false;
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return true;
}

}  // namespace

std::shared_ptr<Task> Task::Create(const DownloadTaskParams& params) {
    auto task = std::make_shared<Task>();
    if (!ParseHttpAddress(FieldText(params.sourceAddress), task->address)) return nullptr;
    task->folder = FieldText(params.targetFolder);
    if (!NormaliseFolder(task->folder)) return nullptr;
    const std::wstring name = FieldText(params.fileName);
    if (name.empty()) {
        task->savedName = NameFromAddress(task->address);
    } else if (IsPlainFileName(name)) {
        task->savedName = name;
    } else {
        return nullptr;
    }
    const std::wstring separator = task->folder.back() == L'\\' ? L"" : L"\\";
    task->finalPath = task->folder + separator + task->savedName;
    task->partialPath = task->finalPath + RevealLiteralW(lit::EnginePartialSuffix);
    task->statePath = task->finalPath + RevealLiteralW(lit::EngineStateSuffix);
    task->stateTempPath = task->finalPath + RevealLiteralW(lit::EngineStateTempSuffix);
    if (task->stateTempPath.size() >= MAX_PATH) return nullptr;

    task->connectionCount = params.connectionCount > 0 ? std::min(params.connectionCount, kMaxConnections) : kDefaultConnections;
    task->retryCount = std::clamp(params.retryCount, 0, kMaxRetries);
    task->stallMs = params.stallSeconds > 0 ? static_cast<DWORD>(std::min(params.stallSeconds, 3600)) * 1000 : kDefaultStallMs;
    task->resumeAcrossRuns = params.resume != 0;
    task->digests_.UseSha256(params.sha256 != 0);
    return task;
}

bool Task::Start(const std::shared_ptr<Task>& self) {
    std::lock_guard guard(lock_);
    const bool running = thread_ && WaitForSingleObject(thread_->Get(), 0) == WAIT_TIMEOUT;
    if (running && control_ && !control_->stop) return true;
    if (status_ == kTaskComplete) return true;

    auto control = std::make_shared<RunControl>();
    if (!control->wake || !control->file.Ready()) return false;
    // A run that is still ending (its connections may wait for a silent server) is waited for by the
    // new one, so two runs never write the same file.
    std::shared_ptr<UniqueHandle> previous = running ? thread_ : nullptr;
    HANDLE thread = StartEngineThread(
        [self, control, previous] {
            if (previous) WaitForSingleObject(previous->Get(), INFINITE);
            TaskRun(*self, *control).Execute();
        },
        true);
    if (thread == nullptr) return false;
    thread_ = std::make_shared<UniqueHandle>(thread);
    control_ = control;
    status_ = kTaskWaiting;
    error_ = kEngineOk;
    endTick_ = 0;
    runStartTick_ = GetTickCount64();
    speed_ = 0;
    return true;
}

Task::StopRequest Task::RequestStop() {
    std::lock_guard guard(lock_);
    StopRequest request;
    if (control_) {
        control_->stop = true;
        SetEvent(control_->wake.Get());
        request.control = control_;
    }
    if (status_ == kTaskWaiting || status_ == kTaskTransferring) {
        status_ = kTaskWaiting;
        error_ = kEngineStopped;
    }
    if (thread_) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), thread_->Get(), GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
            request.thread.Reset(copy);
    }
    return request;
}

void Task::StopRequest::Wait(DWORD waitMs) const {
    if (!thread) return;
    if (!control) {
        WaitForSingleObject(thread.Get(), waitMs);
        return;
    }
    const HANDLE events[] = {thread.Get(), control->file.ReleasedEvent()};
    WaitForMultipleObjects(2, events, FALSE, waitMs);
}

void Task::StopRequest::ReleaseFiles() const {
    if (control) control->file.Release();
}

void Task::Stop(DWORD waitMs) {
    const StopRequest request = RequestStop();
    request.Wait(waitMs);
    request.ReleaseFiles();
}

void Task::Fill(DownloadTaskInfo& info) {
    std::lock_guard guard(lock_);
    info.status = status_;
    info.errorCode = error_;
    std::memset(info.savedName, 0, sizeof info.savedName);
    savedName.copy(info.savedName, std::min<std::size_t>(savedName.size(), std::size(info.savedName) - 1));
    info.totalBytes = totalBytes_;
    info.doneBytes = doneBytes_;
    info.fraction = info.totalBytes > 0 ? static_cast<float>(static_cast<double>(info.doneBytes) / static_cast<double>(info.totalBytes)) : 0.0f;
    info.fraction = std::clamp(info.fraction, 0.0f, 1.0f);
    info.speed = status_ == kTaskTransferring ? speed_.load() : 0;
    info.connections = status_ == kTaskTransferring ? receiving_.load() : 0;
    const std::uint64_t end = endTick_ ? endTick_ : GetTickCount64();
    info.elapsedMs = runStartTick_ ? static_cast<std::uint32_t>(std::min<std::uint64_t>(end - runStartTick_, UINT32_MAX)) : 0;
    info.digestLagMs = status_ == kTaskComplete ? digestLagMs_ : 0;
}

bool Task::Digest(std::uint8_t digest[16]) {
    std::lock_guard guard(lock_);
    if (status_ != kTaskComplete || !digestKnown_) return false;
    std::memcpy(digest, digest_, sizeof digest_);
    return true;
}

bool Task::Sha256Digest(std::uint8_t digest[32]) {
    std::lock_guard guard(lock_);
    if (status_ != kTaskComplete || !digestKnown_ || !sha256Known_) return false;
    std::memcpy(digest, sha256_, sizeof sha256_);
    return true;
}

namespace {

struct ThreadStart {
    std::function<void()> body;
    HMODULE module = nullptr;
};

DWORD WINAPI EngineThreadEntry(void* context) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(context));
        module = start->module;
        try {
            start->body();
        } catch (...) {
            // A thread of the engine never takes the process down (out of memory ends the run).
        }
    }
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

HANDLE StartEngineThread(std::function<void()> body, bool holdModule) {
    auto start = std::make_unique<ThreadStart>();
    start->body = std::move(body);
    if (holdModule &&
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&EngineThreadEntry), &start->module))
        return nullptr;
    const HMODULE module = start->module;
    HANDLE thread = CreateThread(nullptr, 0, EngineThreadEntry, start.get(), 0, nullptr);
    if (thread == nullptr) {
        if (module) FreeLibrary(module);
        return nullptr;
    }
    start.release();
    return thread;
}
