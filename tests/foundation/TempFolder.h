#pragma once
// A fresh folder under the temporary folder for one test, removed afterwards.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// The whole content of a file, or "<missing>".
inline std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
