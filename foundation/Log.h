#pragma once
// MyLog: the program's small text log. Lines go to the debugger output and, once a file is opened,
// to that file in the ANSI code page. A time stamp line is written whenever the second changes.
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/Handles.h"

class MyLog {
public:
    MyLog() = default;
    virtual ~MyLog() = default;
    MyLog(const MyLog&) = delete;
    MyLog& operator=(const MyLog&) = delete;

    // Writes one message when level <= threshold. Callers use level 1; level 0 is the log's own errors.
    // The pattern follows the runtime's wide printf rules (%s and %ls take wide text).
    void Write(int level, const wchar_t* pattern, ...);

    // Opens filePath: without `append` the previous file becomes the one backup and the log starts empty.
    void Open();

    // Configuration. The setters take the log's lock, so a log already written by other threads can be
    // reconfigured safely.
    void SetFilePath(const std::wstring& path);  // an empty path means "no file"
    void SetAppend(bool value);
    void SetToDebugger(bool value);
    void SetThreshold(int value);
    // Closes the file, if any; output goes to the debugger only (when enabled).
    void Close();
    // The program log's switch to a file: close, set the path, append, open, and stop copying to the
    // debugger. False when the file could not be opened (the lines then go to the debugger only).
    bool OpenProgramLog(const std::wstring& path);
    // Bounds the file: once it holds `limitBytes`, it becomes <path>.1 (the older ones move up to
    // <path>.<keptFiles>, the oldest goes) and a new file begins. 0 bytes: no limit.
    void SetRotation(std::uint64_t limitBytes, int keptFiles);

    bool IsOpen() const;
    std::wstring FilePath() const;

protected:
    // Current time in seconds; tests replace it to control the stamps.
    virtual std::int64_t Now() const;

private:
    void WriteLocked(int level, const wchar_t* pattern, va_list arguments);
    void WriteLockedF(int level, const wchar_t* pattern, ...);
    void OpenLocked();
    void Output(const wchar_t* text);
    void OutputStamp(std::int64_t time);
    // Opens the file at filePath_; false when it cannot be had.
    bool OpenFileLocked(DWORD disposition);
    void RotateLocked();

    mutable std::mutex lock_;
    bool isOpen_ = false;
    bool toDebugger_ = true;
    int threshold_ = 1;
    UniqueHandle logFile_;
    std::wstring filePath_;
    bool append_ = false;
    std::int64_t lastStamp_ = 0;  // 0: no stamp written yet
    std::uint64_t rotateBytes_ = 0;
    int keptFiles_ = 0;
    std::uint64_t fileBytes_ = 0;  // the size of the open file
};

// Makes the text of `length` characters in a buffer of `capacity` elements end in CR LF (a bare LF
// becomes CR LF), keeping it terminated; a text without room for that stays as it is. Returns the
// new length.
std::size_t EndWithCrLf(wchar_t* text, std::size_t length, std::size_t capacity);

// The standard 24-character date-and-time text of a time (e.g. "Wed Jan  2 02:03:55 1980"), local time.
std::wstring StampText(std::int64_t time);
