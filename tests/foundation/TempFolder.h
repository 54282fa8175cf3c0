#pragma once
// A fresh folder under the temporary folder for one test, removed afterwards.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/TextUtils.h"

class TempFolder {
public:
    TempFolder() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"tarvik-test-" + RandomName();
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        // Read-only and hidden files must not stop the clean-up.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

    // Writes bytes to a file below the folder (creating sub-folders) and returns its full path.
    std::wstring Write(const std::wstring& name, const std::string& bytes) const {
        const std::wstring full = *this / name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(std::filesystem::path(full), std::ios::binary) << bytes;
        return full;
    }

private:
    std::wstring path_;
};

// Whether the program runs under Wine (its ntdll says so).
inline bool RunsUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether `path` is a folder link (a folder that is a reparse point).
inline bool IsFolderLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Under Wine: the Unix name of `path` — its folder's Unix name and its own last part, so that a link is
// named, not the folder it points to; empty when there is none (not under Wine). The test folders' names
// are ASCII.
inline std::string UnixNameOf(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const std::size_t separator = path.find_last_of(L'\\');
    if (!unixFileName || separator == std::wstring::npos) return {};
    char* folder = unixFileName(path.substr(0, separator).c_str());
    if (!folder) return {};
    std::string name = std::string(folder) + "/";
    HeapFree(GetProcessHeap(), 0, folder);
    for (wchar_t c : path.substr(separator + 1)) name += static_cast<char>(c);
    return name;
}

// Under Wine: starts a Unix program with arguments and waits until `done` holds (at most 20 seconds).
// Wine starts a Unix program without a process handle to wait on, so the caller says what to wait for.
inline bool RunUnixTool(const std::string& commandLine, const std::function<bool()>& done) {
    std::wstring command(commandLine.begin(), commandLine.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    for (int i = 0; i < 400 && !done(); ++i) Sleep(50);
    return done();
}

// A symbolic link to a folder for one test, removed when the object goes (never what it points to).
// Windows makes it with CreateSymbolicLinkW. Wine answers that call with success but makes nothing; it
// does show a Unix symbolic link as a folder link, so under Wine the link is made with ln (and removed
// with rm: Wine's RemoveDirectoryW answers for the folder the link points to).
class FolderLink {
public:
    FolderLink(std::wstring link, const std::wstring& target) : link_(std::move(link)) {
        if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && Made()) return;
        const std::string unixLink = UnixNameOf(link_), unixTarget = UnixNameOf(target);
        if (!unixLink.empty() && !unixTarget.empty())
            RunUnixTool("/bin/ln -s \"" + unixTarget + "\" \"" + unixLink + "\"", [this] { return Made(); });
    }
    ~FolderLink() { Remove(); }
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

    bool Made() const { return IsFolderLink(link_); }

    // True when the link is gone.
    bool Remove() {
        if (!Made()) return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES;
        const std::string unixLink = UnixNameOf(link_);
        auto gone = [this] { return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; };
        if (unixLink.empty()) return RemoveDirectoryW(link_.c_str()) && gone();
        return RunUnixTool("/bin/rm \"" + unixLink + "\"", gone);
    }

private:
    std::wstring link_;
};

// The whole content of a file, or "<missing>".
inline std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
