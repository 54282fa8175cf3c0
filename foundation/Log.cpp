#include "foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "texts/foundation_texts.h"

namespace {

constexpr int kFormatBufferLength = 2047;

}  // namespace

std::size_t EndWithCrLf(wchar_t* text, std::size_t length, std::size_t capacity) {
    // Appending CR LF needs two more elements and the terminator; a text without that room stays as
    // it is, whichever way it ends.
    if (length == 0 || length + 3 > capacity) return length;
    if (text[length - 1] != L'\n') {
        text[length++] = L'\r';
        text[length++] = L'\n';
    } else if (length < 2 || text[length - 2] != L'\r') {
        text[length - 1] = L'\r';
        text[length++] = L'\n';
    }
    text[length] = L'\0';
    return length;
}

std::wstring StampText(std::int64_t time) {
    static constexpr const wchar_t* kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static constexpr const wchar_t* kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                 L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    const __time64_t value = time;
    tm local{};
    if (_localtime64_s(&local, &value) != 0) return std::wstring(24, L'?');
    wchar_t text[64];
    _snwprintf(text, 64, L"%ls %ls%3d %.2d:%.2d:%.2d %d", kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12],
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    text[63] = L'\0';
    return std::wstring(text).substr(0, 24);
}

std::int64_t MyLog::Now() const { return _time64(nullptr); }

void MyLog::Write(int level, const wchar_t* pattern, ...) {
    std::lock_guard guard(lock_);
    va_list arguments;
    va_start(arguments, pattern);
    WriteLocked(level, pattern, arguments);
    va_end(arguments);
}

void MyLog::WriteLocked(int level, const wchar_t* pattern, va_list arguments) {
    if (level > threshold_) return;
    const std::int64_t now = Now();
    if (now != lastStamp_) {
        lastStamp_ = now;
        OutputStamp(now);
    }

    // One element more than the formatting may fill, so that a text of up to 2045 characters has
    // room for its CR LF and the terminator.
    wchar_t text[kFormatBufferLength + 1];
    int length = _vsnwprintf(text, kFormatBufferLength - 1, pattern, arguments);
    if (length < 0 || length > kFormatBufferLength - 1) length = kFormatBufferLength - 1;
    text[length] = L'\0';
    length = static_cast<int>(wcslen(text));  // at most 2046

    EndWithCrLf(text, static_cast<std::size_t>(length), std::size(text));
    Output(text);
}

void MyLog::OutputStamp(std::int64_t time) {
    const std::wstring line = StampText(time) + RevealLiteralW(lit::LogStampSeparator);
    Output(line.c_str());
}

void MyLog::Output(const wchar_t* text) {
    if (toDebugger_) OutputDebugStringW(text);
    if (isOpen_ && logFile_) {
        const std::string bytes = WideToAnsi(text, CP_THREAD_ACP);
        DWORD written = 0;
        WriteFile(logFile_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        fileBytes_ += written;
        if (rotateBytes_ > 0 && fileBytes_ >= rotateBytes_) RotateLocked();
    }
}

bool MyLog::OpenFileLocked(DWORD disposition) {
    logFile_.Reset(CreateFileW(filePath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!logFile_) {
        logFile_.Reset();
        return false;
    }
    LARGE_INTEGER size{};
    fileBytes_ = GetFileSizeEx(logFile_.Get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return true;
}

void MyLog::RotateLocked() {
    logFile_.Reset();
    const auto numbered = [this](int number) { return FormatLiteralW(lit::LogRotatedPattern, filePath_.c_str(), number); };
    DeleteFileW(numbered(keptFiles_).c_str());
    for (int number = keptFiles_ - 1; number >= 1; --number)
        MoveFileW(numbered(number).c_str(), numbered(number + 1).c_str());
    if (keptFiles_ >= 1)
        MoveFileW(filePath_.c_str(), numbered(1).c_str());
    else
        DeleteFileW(filePath_.c_str());
    lastStamp_ = 0;
    // A file that cannot be made again leaves the log without a file until the next open.
    OpenFileLocked(CREATE_ALWAYS);
}

void MyLog::SetRotation(std::uint64_t limitBytes, int keptFiles) {
    std::lock_guard guard(lock_);
    rotateBytes_ = limitBytes;
    keptFiles_ = keptFiles < 0 ? 0 : keptFiles;
}

void MyLog::Open() {
    std::lock_guard guard(lock_);
    OpenLocked();
}

void MyLog::WriteLockedF(int level, const wchar_t* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    WriteLocked(level, pattern, arguments);
    va_end(arguments);
}

void MyLog::OpenLocked() {
    if (filePath_.empty()) {
        WriteLockedF(0, L"%ls", RevealLiteralW(lit::LogNoFileText));
        return;
    }
    logFile_.Reset();  // a log opened again lets go of its file first, so it can be renamed
    isOpen_ = true;
    lastStamp_ = 0;
    if (!append_) {
        // Keep exactly one previous log beside the new one.
        const std::wstring backup = filePath_ + RevealLiteralW(lit::LogBackupSuffix);
        DeleteFileW(backup.c_str());
        MoveFileW(filePath_.c_str(), backup.c_str());
    }
    if (!OpenFileLocked(OPEN_ALWAYS)) {
        WriteLockedF(0, RevealLiteralW(lit::LogCreateFailedPattern), filePath_.c_str());
        return;
    }
    if (append_) {
        SetFilePointer(logFile_.Get(), 0, nullptr, FILE_END);
        // A file already full from an earlier run is set aside before anything is added.
        if (rotateBytes_ > 0 && fileBytes_ >= rotateBytes_) RotateLocked();
    } else {
        SetFilePointer(logFile_.Get(), 0, nullptr, FILE_BEGIN);
        SetEndOfFile(logFile_.Get());
        fileBytes_ = 0;
    }
}

void MyLog::SetFilePath(const std::wstring& path) {
    std::lock_guard guard(lock_);
    filePath_ = path;
}

void MyLog::SetAppend(bool value) {
    std::lock_guard guard(lock_);
    append_ = value;
}

void MyLog::SetToDebugger(bool value) {
    std::lock_guard guard(lock_);
    toDebugger_ = value;
}

void MyLog::SetThreshold(int value) {
    std::lock_guard guard(lock_);
    threshold_ = value;
}

void MyLog::Close() {
    std::lock_guard guard(lock_);
    logFile_.Reset();
    isOpen_ = false;
}

bool MyLog::OpenProgramLog(const std::wstring& path) {
    std::lock_guard guard(lock_);
    logFile_.Reset();
    isOpen_ = false;
    filePath_ = path;
    append_ = true;
    OpenLocked();
    const bool opened = isOpen_ && logFile_;
    toDebugger_ = !opened;
    return opened;
}

bool MyLog::IsOpen() const {
    std::lock_guard guard(lock_);
    return isOpen_ && logFile_;
}

std::wstring MyLog::FilePath() const {
    std::lock_guard guard(lock_);
    return filePath_;
}
