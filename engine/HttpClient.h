#pragma once
// The engine's GET requests, on the program's HTTP client (foundation/HttpClient.h: libcurl with our
// certificate check, the system's proxy, redirects never from HTTPS down to HTTP): ranged requests
// with If-Range, and the answer's status, length, range and validators read for checking. One
// request per connection thread; a session lends finished requests' connections to the next ones.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/RangeSet.h"
#include "foundation/HttpClient.h"

// Answers announcing more than this are not believed: no download of ours comes near it.
inline constexpr std::uint64_t kMaxBelievableBytes = std::uint64_t{1} << 40;  // 1 TiB

// An http:// or https:// address taken apart.
struct HttpAddress {
    std::wstring text;
    bool secure = false;
    std::wstring host;
    unsigned port = 0;
    std::wstring object;  // path and query
};
// False for anything but a well-formed http or https address with a host.
bool ParseHttpAddress(const std::wstring& text, HttpAddress& address);

// What an answer says about itself.
struct HttpAnswer {
    unsigned long status = 0;
    std::optional<std::uint64_t> contentLength;
    // Content-Range "bytes first-last/total" as [begin, end) and total (absent when "*").
    bool hasRange = false;
    ByteRange range;
    std::optional<std::uint64_t> rangeTotal;
    std::wstring entityTag;     // strong ETag only (a weak one cannot vouch for byte ranges)
    bool weakEntityTag = false; // the answer named a weak ETag
    std::wstring lastModified;
    std::wstring finalAddress;  // after redirects
};

// One session of one task run: its time-outs, its stop flag and its idle connections.
class HttpSession {
public:
    // `stallMs`: how long a request may wait for data before it fails; `stop` ends waiting requests.
    bool Open(unsigned stallMs, const std::atomic<bool>* stop = nullptr);
    const HttpSettings& Settings() const { return settings_; }
    HttpHandlePool& Pool() { return pool_; }

private:
    HttpSettings settings_;
    HttpHandlePool pool_;
};

// One GET.
class HttpRequest {
public:
    // Sends the request and reads the answer's headers. `range` asks for those bytes; `ifRange` (an
    // entity tag or date) makes a server whose file differs send the whole new file instead.
    // Returns 0, or the engine error code of a failed exchange.
    int Send(HttpSession& session, const HttpAddress& address, const std::optional<ByteRange>& range,
             const std::wstring& ifRange, HttpAnswer& answer);
    // Reads up to `length` bytes of the body. Returns 0 with `got` set (0 at the end of the body), or
    // an engine error code.
    int Read(void* buffer, unsigned long length, unsigned long& got);
    void Close() { transfer_.reset(); }

private:
    std::unique_ptr<HttpTransfer> transfer_;
};

// Parses a Content-Range value: "bytes first-last/total" (total may be "*") sets `hasRange`, `range`
// as [first, last + 1) and `total`; "bytes */total" (the answer to an unsatisfiable range) sets only
// `total`. False when malformed.
bool ParseContentRange(const std::wstring& text, bool& hasRange, ByteRange& range, std::optional<std::uint64_t>& total);
