#pragma once
// A 7z archive held in memory (the tools package), unpacked through the 7-Zip library file named by
// libraryPath.
#include <string>

#include "foundation/ResourceFile.h"

class CResourceP7z : public CResourceFile {
public:
    explicit CResourceP7z(std::wstring libraryPath) : libraryPath_(std::move(libraryPath)) {}

    // Unpacks every item into `folder`: one of ArchiveExtractResult; kExtractFailed also when the
    // library cannot be used or the bytes are no 7z archive.
    int ExtractAll(const std::wstring& folder) const;

    const std::wstring& LibraryPath() const { return libraryPath_; }

private:
    std::wstring libraryPath_;
};
