// md5_bench <file>: hashes the file with FileMd5Hex and prints "<digest> <milliseconds>".
#include <windows.h>

#include <cstdio>

#include "foundation/FileUtils.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: md5_bench <file>\n");
        return 2;
    }
    LARGE_INTEGER frequency{}, start{}, end{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const std::wstring digest = FileMd5Hex(argv[1]);
    QueryPerformanceCounter(&end);
    const double milliseconds = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                                static_cast<double>(frequency.QuadPart);
    std::printf("%ls %.0f\n", digest.c_str(), milliseconds);
    return digest.empty() ? 1 : 0;
}
