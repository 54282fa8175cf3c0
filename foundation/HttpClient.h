#pragma once
// The program's one HTTP client, on libcurl (Schannel TLS). Every web request of the program goes
// through it, so the rules live in one place:
//   - http and https only; TLS 1.2 or later;
//   - the server's certificate checked by us after the handshake and before the request is sent
//     (chain to a trusted root, validity, host name), whatever the TLS library checked itself;
//   - redirects followed (at most ten), never from HTTPS down to HTTP;
//   - the system's proxy settings, as WinHTTP would use them (manual, automatic, PAC);
//   - a connect time-out, and a stall time-out while waiting for bytes;
//   - a stop flag the caller may raise from another thread.
// A transfer is pulled: Start returns once the final answer's headers are in, Read hands out the body.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

enum class HttpError {
    None = 0,
    Address,      // not an http or https address
    Connection,   // name lookup, connection or transfer failed; or the body ended before its length
    Certificate,  // the server's certificate or the TLS handshake was refused
    Redirect,     // a redirect was refused (HTTPS to HTTP, too many, not HTTP)
    Stalled,      // nothing arrived for the stall time
    BadAnswer,    // not a well-formed HTTP answer
    Stopped,      // the caller's stop flag
};

struct HttpSettings {
    std::wstring userAgent;         // empty: none sent
    unsigned connectTimeoutMs = 15000;
    unsigned stallMs = 30000;       // no byte for this long fails the transfer
    bool followRedirects = true;
    const std::atomic<bool>* stop = nullptr;  // raised: the transfer ends with HttpError::Stopped
};

// An http:// or https:// address taken apart (by libcurl's own parser, so we agree with it).
struct HttpUrl {
    bool secure = false;
    std::wstring host;
    unsigned port = 0;
};
bool ParseHttpUrl(const std::wstring& url, HttpUrl& parts);

// The proxy the system settings name for `url` ("host:port"), or empty for a direct connection:
// the user's manual proxy with its bypass list, or the automatic configuration (WPAD or a PAC file)
// through WinHTTP's own proxy functions.
std::wstring SystemProxyFor(const std::wstring& url);
// The manual settings applied to one address: `proxy` as WinHTTP keeps it ("host:port" or
// "http=host:port;https=host:port"), `bypass` its ";"-separated list ("<local>", "*.example.com").
std::wstring ManualProxyFor(const std::wstring& url, const std::wstring& proxy, const std::wstring& bypass);

struct HttpHandles;  // one libcurl handle with its own connection cache

// What the transfers of one task share: idle handles of earlier transfers, whose open connections
// the next transfer may use again, and the proxy chosen for each server (the automatic configuration
// may take seconds to evaluate; it is asked once per server). Safe to share between threads.
class HttpHandlePool {
public:
    HttpHandlePool();
    ~HttpHandlePool();
    HttpHandlePool(const HttpHandlePool&) = delete;
    HttpHandlePool& operator=(const HttpHandlePool&) = delete;
    std::unique_ptr<HttpHandles> Take();
    void Give(std::unique_ptr<HttpHandles> handles);
    // SystemProxyFor(url), asked once per scheme, host and port.
    std::wstring ProxyFor(const std::wstring& url);

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<HttpHandles>> idle_;
    std::vector<std::pair<std::wstring, std::wstring>> proxies_;  // (scheme://host:port, proxy)
};

class HttpTransfer {
public:
    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Sends the request (`headers`: extra lines, each ended by CR LF; `body` sent as given) and waits
    // for the headers of the final answer. `pool`, when given, lends a handle and gets it back.
    HttpError Start(const std::wstring& url, const HttpSettings& settings, const std::wstring& method = {},
                    const std::wstring& headers = {}, const std::string& body = {}, HttpHandlePool* pool = nullptr);
    // Up to `length` bytes of the body; `got` 0 with HttpError::None at its end. Returns what one
    // turn of the connection brought (never waits to fill the buffer once bytes are in). Between
    // reads at most a few MiB wait here; beyond them the transfer is paused and libcurl reads no
    // more from the connection.
    HttpError Read(void* buffer, std::size_t length, std::size_t& got);
    // Ends the transfer; an unread rest closes its connection, a body read to its end leaves the
    // connection open for the next transfer through the same pool.
    void Close();

    unsigned long Status() const { return status_; }
    // A header of the final answer (the last one of that name), trimmed; empty when absent.
    std::wstring Header(const std::wstring& name) const;
    bool HasHeader(const std::wstring& name) const;
    std::wstring FinalUrl() const { return finalUrl_; }

    // Called by libcurl (public for its C callbacks).
    std::size_t OnHeader(const char* data, std::size_t length);
    std::size_t OnBody(const char* data, std::size_t length);
    int OnBeforeRequest();

private:
    HttpError Drive(bool untilHeaders);
    HttpError ErrorOf(int code) const;
    void FinishHandles(bool reusable);
    // With the whole announced body handed out, lets libcurl see the end of the answer, so its
    // connection can serve the next request.
    void SettleDelivered();

    std::unique_ptr<HttpHandles> handles_;
    HttpHandlePool* pool_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    bool secureStart_ = false;
    bool started_ = false;
    bool headersDone_ = false;
    bool done_ = false;
    int result_ = 0;
    bool certificateRefused_ = false;
    bool followRedirects_ = true;
    unsigned long status_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::wstring finalUrl_;
    // Body bytes: the caller's buffer while Read waits. What does not fit waits in `spill_` for the
    // next Read, up to a bound; beyond it inside libcurl (the transfer is paused).
    char* target_ = nullptr;
    std::size_t targetLength_ = 0;
    std::size_t targetGot_ = 0;
    bool paused_ = false;
    bool turned_ = false;  // libcurl has had a turn: the next waits for the connection first
    std::uint64_t delivered_ = 0;  // body bytes taken from libcurl
    std::vector<char> spill_;
    std::size_t spillRead_ = 0;
};
