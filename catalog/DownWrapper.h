#pragma once
// The download engine library as the program uses it: loaded from a path (the tools folder), its
// entry points looked up by their protected export names. A missing entry point leaves its slot
// empty; the calls skip empty slots, and an empty StartTask or QueryTaskInfo counts as failure.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "engine/DownloadEngine.h"
#include "framework/Handles.h"

// Thrown when the library cannot be loaded; its message is a fixed text.
class DownWrapperLoadError : public std::runtime_error {
public:
    explicit DownWrapperLoadError(const std::wstring& message);
    const std::wstring& Message() const { return message_; }

private:
    std::wstring message_;
};

class DownWrapper {
public:
    explicit DownWrapper(const std::wstring& libraryPath);
    // Calls Uninit (harmless when already called) and releases the library.
    virtual ~DownWrapper();
    DownWrapper(const DownWrapper&) = delete;
    DownWrapper& operator=(const DownWrapper&) = delete;

    virtual bool Init();
    virtual void Uninit();
    // 0 when the engine refuses the parameters (or has no such entry point).
    virtual int CreateTask(const DownloadTaskParams& params);
    virtual bool StartTask(int task);
    virtual void StopTask(int task);
    virtual void DeleteTask(int task);
    virtual bool QueryTaskInfo(int task, DownloadTaskInfo& info);
    // The MD5 of a completed task's file as 32 lower-case hexadecimal digits, as the engine computed
    // it while receiving; empty when it has none (then the file must be read again).
    virtual std::wstring TaskDigestHex(int task);
    // The same for the SHA-256 (64 digits).
    virtual std::wstring TaskSha256Hex(int task);

protected:
    // An engine without a library, for stand-ins that answer the calls themselves (tests).
    DownWrapper() = default;

private:
    UniqueModule library_;
    DownloadEngineInitFunction init_ = nullptr;
    DownloadEngineUninitFunction uninit_ = nullptr;
    DownloadEngineCreateTaskFunction createTask_ = nullptr;
    DownloadEngineStartTaskFunction startTask_ = nullptr;
    DownloadEngineStopTaskFunction stopTask_ = nullptr;
    DownloadEngineDeleteTaskFunction deleteTask_ = nullptr;
    DownloadEngineQueryTaskInfoFunction queryTaskInfo_ = nullptr;
    DownloadEngineQueryTaskDigestFunction queryTaskDigest_ = nullptr;
    DownloadEngineQueryTaskSha256Function queryTaskSha256_ = nullptr;
};

// Zero-fills a task-parameter block and presets its numbers.
void PresetTaskParams(DownloadTaskParams& params);
// Rewrites the block's three texts; false (block unchanged) when one does not fit its field.
bool SetTaskTexts(DownloadTaskParams& params, const std::wstring& address, const std::wstring& fileName,
                  const std::wstring& folder);
// A zero-filled task-info record with `status` preset to 2, as before the first query.
void PresetTaskInfo(DownloadTaskInfo& info);
// What an engine error code means, for logs and the console.
std::wstring DownloadErrorText(int code);
