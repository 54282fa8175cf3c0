#pragma once
// The download engine's binary interface: the records the program and the engine library exchange,
// the task states, the error codes, and the entry points the library exports (all with the C calling
// convention; their export names are the protected texts EngineExport* of res/texts/engine.txt).
//
// Both records are little-endian byte layouts shared with callers built separately, so every field
// sits at a fixed offset; the static_asserts below hold them there on 32- and 64-bit builds.
#include <cstddef>
#include <cstdint>

static_assert(sizeof(wchar_t) == 2, "the records hold UTF-16 text");

#pragma pack(push, 1)

// What to download. The caller zero-fills the whole block once and presets the numbers
// (connectionCount 0, reserved18356 0, retryCount 5, stallSeconds 0, resume 1); the three texts are
// rewritten for every task.
struct DownloadTaskParams {
    std::int32_t reserved0;        // 0
    wchar_t sourceAddress[8264];   // 4: http:// or https:// address, NUL-terminated
    wchar_t fileName[520];         // 16532: plain file name; empty: taken from the address
    wchar_t targetFolder[262];     // 17572: absolute folder, created when missing
    std::int32_t connectionCount;  // 18096: connections per task; 0 or less: 8; at most 16
    std::uint8_t reserved18100[256];
    std::int32_t reserved18356;    // 18356: 0
    std::int32_t retryCount;       // 18360: failed requests a connection retries before it gives up
    std::int32_t stallSeconds;     // 18364: seconds without data before a request counts as stalled; 0: 10
    std::int32_t resume;           // 18368: 1 continues a partial file left by an earlier run; 0 starts over
    std::int32_t sha256;           // 18372: 1 also computes the SHA-256 while receiving (beside the MD5)
    std::uint8_t reserved18376[26564 - 18376];
};

// What a task is doing. The caller zero-fills it and presets `status` to 2 before its first query.
struct DownloadTaskInfo {
    std::int32_t status;           // 0: one of the DownloadTaskStatus values
    std::int32_t errorCode;        // 4: one of the DownloadEngineError values (0 while all is well)
    wchar_t savedName[520];        // 8: name of the file in the target folder
    std::uint64_t totalBytes;      // 1048: file size; 0 while unknown
    std::uint64_t doneBytes;       // 1056: bytes of the file received (those of an earlier run included)
    float fraction;                // 1064: doneBytes / totalBytes, 0 while the size is unknown
    std::uint8_t reserved1068[84];
    std::int32_t speed;            // 1152: bytes per second over the last few seconds
    // Engine details beyond the fields above (callers that do not know them leave them alone).
    std::int32_t connections;      // 1156: connections receiving now
    std::uint32_t elapsedMs;       // 1160: since StartTask (until completion when complete)
    std::uint32_t digestLagMs;     // 1164: from the last byte to the digest being ready (status 4)
    std::uint8_t reserved1168[1429 - 1168];
};

#pragma pack(pop)

static_assert(sizeof(DownloadTaskParams) == 26564);
static_assert(offsetof(DownloadTaskParams, sourceAddress) == 4);
static_assert(offsetof(DownloadTaskParams, fileName) == 16532);
static_assert(offsetof(DownloadTaskParams, targetFolder) == 17572);
static_assert(offsetof(DownloadTaskParams, connectionCount) == 18096);
static_assert(offsetof(DownloadTaskParams, reserved18356) == 18356);
static_assert(offsetof(DownloadTaskParams, retryCount) == 18360);
static_assert(offsetof(DownloadTaskParams, stallSeconds) == 18364);
static_assert(offsetof(DownloadTaskParams, resume) == 18368);
static_assert(offsetof(DownloadTaskParams, sha256) == 18372);

static_assert(sizeof(DownloadTaskInfo) == 1429);
static_assert(offsetof(DownloadTaskInfo, status) == 0);
static_assert(offsetof(DownloadTaskInfo, errorCode) == 4);
static_assert(offsetof(DownloadTaskInfo, savedName) == 8);
static_assert(offsetof(DownloadTaskInfo, totalBytes) == 1048);
static_assert(offsetof(DownloadTaskInfo, doneBytes) == 1056);
static_assert(offsetof(DownloadTaskInfo, fraction) == 1064);
static_assert(offsetof(DownloadTaskInfo, speed) == 1152);

// DownloadTaskInfo::status.
enum DownloadTaskStatus : std::int32_t {
    kTaskFailed = 1,          // failed; errorCode says why (1: no other address of the file can help)
    kTaskEnded = 2,           // ended without completing: this address did not deliver the file
    kTaskTransferring = 3,    // receiving the file
    kTaskComplete = 4,        // the whole file is in the target folder and its MD5 is known
    kTaskWaiting = 5,         // not receiving yet: not started, connecting, or stopped by StopTask
};

// DownloadTaskInfo::errorCode. Codes 6 and 64 are never used: the download page uses them for its own
// reasons (a rejected file, a stalled or slow address).
enum DownloadEngineError : std::int32_t {
    kEngineOk = 0,
    kEngineLocalFile = 1,      // status 1: the target folder or file cannot be created, written or
                               // renamed (access denied, disk full, in use by another download)
    kEngineConnection = 3,     // status 2: name lookup, connection or transfer failed, retries used up
    kEngineCertificate = 4,    // status 2: the server's certificate or the TLS handshake was refused
    kEngineRedirect = 5,       // status 2: a redirect was refused (HTTPS to HTTP, too many, not HTTP)
    kEngineStalled = 7,        // status 2: the server stopped sending, retries used up
    kEngineFileChanged = 8,    // status 2: the file kept changing on the server during the download
    kEngineBadAnswer = 9,      // status 2: answers with inconsistent lengths or ranges, retries used up
    kEngineStopped = 10,       // status 5: stopped by StopTask; StartTask continues
    // 100..599: status 2: the server answered with this HTTP status.
};

// The entry points (C calling convention). Task handles are positive; 0 is no task.
extern "C" {
using DownloadEngineInitFunction = int (*)();            // non-zero: ready
using DownloadEngineUninitFunction = void (*)();         // stops and forgets every task; a second call does nothing
using DownloadEngineCreateTaskFunction = int (*)(const DownloadTaskParams* params);  // 0: refused
using DownloadEngineStartTaskFunction = int (*)(int task);  // non-zero: started (also resumes)
using DownloadEngineStopTaskFunction = void (*)(int task);
using DownloadEngineDeleteTaskFunction = void (*)(int task);
using DownloadEngineQueryTaskInfoFunction = int (*)(int task, DownloadTaskInfo* info);  // non-zero: filled
// The MD5 of a completed task's file, computed while it was received: non-zero when `digest` holds
// the 16 bytes (the task is complete and its digest is known).
using DownloadEngineQueryTaskDigestFunction = int (*)(int task, std::uint8_t* digest);
// The same for the SHA-256 (32 bytes). Engines before it lack the entry point: the file is read again.
using DownloadEngineQueryTaskSha256Function = int (*)(int task, std::uint8_t* digest);
}
