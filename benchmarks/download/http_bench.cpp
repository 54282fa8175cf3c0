// The program's HTTP client alone (libcurl with our certificate check), as a yardstick for the engine:
// GETs one address over `connections` parallel requests (each a contiguous range), reading into
// memory and discarding, and prints the time. No file, no digest: the ceiling under Wine.
// With "shared", the same requests run as plain libcurl transfers on one multi handle driven by one
// thread (libcurl's own TLS settings, no certificate check of ours), to compare with a thread per
// connection as the engine runs them.
// Usage: http_bench <address> <size in bytes> <connections> [shared]
#include <windows.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HttpClient.h"
#include "framework/TextConvert.h"

namespace {

std::size_t CountBytes(char*, std::size_t size, std::size_t count, void* total) {
    *static_cast<unsigned long long*>(total) += size * count;
    return size * count;
}

// Every range on one multi handle, driven by this thread.
void FetchShared(const std::wstring& address, unsigned long long size, int connections,
                 std::vector<unsigned long long>& received) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> easies;
    const std::string url = WideToUtf8(address);
    for (int i = 0; i < connections; ++i) {
        const unsigned long long begin = size / connections * i;
        const unsigned long long end = i + 1 == connections ? size : size / connections * (i + 1);
        const std::string range = std::to_string(begin) + "-" + std::to_string(end - 1);
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CountBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received[i]);
        curl_multi_add_handle(multi, easy);
        easies.push_back(easy);
    }
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running > 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    for (CURL* easy : easies) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && !(argc == 5 && std::wstring(argv[4]) == L"shared")) {
        std::fwprintf(stderr, L"usage: http_bench <address> <size> <connections> [shared]\n");
        return 2;
    }
    const std::wstring address = argv[1];
    const unsigned long long size = _wcstoui64(argv[2], nullptr, 10);
    const int connections = _wtoi(argv[3]);
    if (connections < 1 || connections > 64) return 2;
    const ULONGLONG started = GetTickCount64();
    std::vector<std::thread> threads;
    std::vector<unsigned long long> received(connections);
    if (argc == 5) FetchShared(address, size, connections, received);
    for (int i = 0; argc == 4 && i < connections; ++i) {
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
