// sha256_bench <file>: hashes the file as the program does (FileDigest::ComputeSha256, Windows' CNG)
// and prints "<digest> <milliseconds>".
#include <windows.h>

#include <cstdio>

#include "catalog/FileDigest.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: sha256_bench <file>\n");
        return 2;
    }
    LARGE_INTEGER frequency{}, start{}, end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    FileDigest hasher;
    const std::wstring digest = hasher.ComputeSha256(argv[1]);
    QueryPerformanceCounter(&end);
    const double milliseconds = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                                static_cast<double>(frequency.QuadPart);
    std::printf("%ls %.0f\n", digest.c_str(), milliseconds);
    return digest.empty() ? 1 : 0;
}
