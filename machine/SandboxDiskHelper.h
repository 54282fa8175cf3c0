#pragma once
// What Windows does to a stick's volumes (writing their files, formatting NTFS, labelling) is done in
// the sandbox by a host program (scripts/sandbox-disk-helper.sh) named by TARVIK_SANDBOX_DISK_HELPER.
// Wine starts host programs but cannot wait for them: the helper writes its exit code into a file
// beside the image when it is done, and this waits for that file. Without the helper the sandbox only
// records.
#include <string>
#include <vector>

class SandboxDiskHelper {
public:
    bool Present() const;
    // Runs the helper with `arguments` (host paths already); its exit code, -1 when it did not run. The
    // done file lies beside `doneBeside`.
    int Run(const std::vector<std::wstring>& arguments, const std::wstring& doneBeside) const;
};

// A path of Wine's Z: drive (the host's file system) as the host writes it; empty for any other path.
std::wstring HostPath(const std::wstring& path);
