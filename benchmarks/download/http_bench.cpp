// The program's HTTP client alone (libcurl with our certificate check), as a yardstick for the engine:
// GETs one address over `connections` parallel requests (each a contiguous range), reading into
// memory and discarding, and prints the time. No file, no digest: the ceiling under Wine.
// Usage: http_bench <address> <size in bytes> <connections>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HttpClient.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fwprintf(stderr, L"usage: http_bench <address> <size> <connections>\n");
        return 2;
    }
    const std::wstring address = argv[1];
    const unsigned long long size = _wcstoui64(argv[2], nullptr, 10);
    const int connections = _wtoi(argv[3]);
    if (connections < 1 || connections > 64) return 2;
    const ULONGLONG started = GetTickCount64();
    std::vector<std::thread> threads;
    std::vector<unsigned long long> received(connections);
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            const unsigned long long begin = size / connections * i;
            const unsigned long long end = i + 1 == connections ? size : size / connections * (i + 1);
            const std::wstring range = L"Range: bytes=" + std::to_wstring(begin) + L"-" + std::to_wstring(end - 1) + L"\r\n";
            HttpTransfer transfer;
            if (transfer.Start(address, HttpSettings{}, L"GET", range) != HttpError::None) return;
            std::vector<char> buffer(1 << 20);
            std::size_t got = 0;
            while (transfer.Read(buffer.data(), buffer.size(), got) == HttpError::None && got > 0) received[i] += got;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = (GetTickCount64() - started) / 1000.0;
    unsigned long long total = 0;
    for (unsigned long long bytes : received) total += bytes;
    std::printf("%llu bytes over %d connections in %.3f s: %.0f MiB/s\n", total, connections, seconds,
                total / seconds / 1048576.0);
    return total == size ? 0 : 1;
}
