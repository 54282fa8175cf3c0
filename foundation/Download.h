#pragma once
// Web requests through the program's HTTP client (foundation/HttpClient.h: certificates checked by us,
// redirects followed, never from HTTPS down to HTTP, the system proxy):
// a download into a file, and one request whose answer is kept in memory.
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kDownloadDone = 0;
inline constexpr int kDownloadNoAddress = 1;
inline constexpr int kDownloadNoTarget = 2;
inline constexpr int kDownloadFailed = 3;    // connection, protocol or file error; nothing is kept
inline constexpr int kDownloadNotFound = 4;  // the server answered with a status other than 200
inline constexpr int kDownloadTooLarge = 5;  // the answer is longer than the caller allows

// Fetches `address` into `targetPath` (created or replaced). Only a complete 200 answer leaves a file.
// A non-zero `maxBytes` refuses a longer answer.
int DownloadToFile(const std::wstring& address, const std::wstring& targetPath, std::uint64_t maxBytes = 0);

// One request whose answer is kept in memory.
struct HttpRequest {
    std::wstring method;     // GET, HEAD, POST, ...
    std::wstring userAgent;  // empty: no User-Agent header
    std::wstring headers;    // extra header lines, each ended by CR LF
    std::string body;        // sent as given
    bool followRedirects = true;
    std::size_t maxBodyBytes = 4 * 1024 * 1024;  // a longer answer body is an error
};

struct HttpReply {
    unsigned long status = 0;
    std::string body;
    std::wstring finalUrl;  // the address that answered, after redirects
    bool hasContentLength = false;
    std::uint64_t contentLength = 0;
};

// kDownloadDone when a whole answer arrived, whatever its status (the caller judges the status);
// kDownloadNoAddress, kDownloadFailed (connection, protocol, or a body shorter than announced) or
// kDownloadTooLarge otherwise.
int HttpExchange(const std::wstring& address, const HttpRequest& request, HttpReply& reply);
