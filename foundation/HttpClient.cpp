#include "foundation/HttpClient.h"

// libcurl brings the socket headers, which must come before windows.h.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <winhttp.h>

#include <curl/curl.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <new>

#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "texts/http_texts.h"

// libcurl's two handles of one transfer: the easy handle, and a multi handle of its own to drive it
// without blocking (and to keep its connections for the next transfer with these handles).
struct HttpHandles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool attached = false;
    // The held-bytes store of the transfers on this connection: its memory stays with the connection
    // instead of being made anew (and faulted in page by page) for each request.
    std::vector<char> spill;

    HttpHandles() : easy(curl_easy_init()), multi(curl_multi_init()) {}
    ~HttpHandles() {
        Detach();
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }
    HttpHandles(const HttpHandles&) = delete;
    HttpHandles& operator=(const HttpHandles&) = delete;
    void Detach() {
        if (attached) curl_multi_remove_handle(multi, easy);
        attached = false;
    }
};

namespace {

constexpr int kMaxRedirects = 10;
constexpr long kReceiveBufferBytes = 512 * 1024;  // libcurl's largest; its 16 KiB default is 10x slower
// Received bytes held for the next Read beyond the caller's buffer, before the transfer is paused.
constexpr std::size_t kMostSpillBytes = 2 * 1024 * 1024;
constexpr int kPollSliceMs = 100;                 // how often a waiting transfer looks at the stop flag
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr std::size_t kMaxIdleHandles = 16;

void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_WIN32 | CURL_GLOBAL_SSL); });
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The address as libcurl takes it: UTF-8, with bytes outside printable ASCII percent-encoded.
std::string UrlBytes(const std::wstring& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : WideToUtf8(url)) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CurlUrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string value(text);
    curl_free(text);
    return value;
}

struct CurlUrlHandle {
    CURLU* url = curl_url();
    ~CurlUrlHandle() {
        if (url) curl_url_cleanup(url);
    }
};

bool HostAndScheme(const std::string& url, std::string& scheme, std::string& host) {
    CurlUrlHandle parsed;
    if (!parsed.url || curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    scheme = Lower(CurlUrlPart(parsed.url, CURLUPART_SCHEME));
    host = CurlUrlPart(parsed.url, CURLUPART_HOST);
    // An IPv6 literal comes in brackets; the certificate names it without.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return !scheme.empty() && !host.empty();
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->OnHeader(data, size * count);
}

std::size_t BodyCallback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->OnBody(data, size * count);
}

int BeforeRequestCallback(void* self, char*, char*, int, int) {
    return static_cast<HttpTransfer*>(self)->OnBeforeRequest();
}

struct CertificateContext {
    PCCERT_CONTEXT value = nullptr;
    ~CertificateContext() {
        if (value) CertFreeCertificateContext(value);
    }
};

struct ChainContext {
    PCCERT_CHAIN_CONTEXT value = nullptr;
    ~ChainContext() {
        if (value) CertFreeCertificateChain(value);
    }
};

// The server certificate of an established Schannel context, checked as WinHTTP checks it: a chain
// to a trusted root for server authentication, each certificate within its validity, and `host` among
// its names. Schannel as some systems implement it checks none of this itself.
bool ServerCertificateAccepted(CtxtHandle* context, const std::wstring& host) {
    CertificateContext certificate;
    if (!context ||
        QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate.value) != SEC_E_OK ||
        !certificate.value) {
        return false;
    }
    LPSTR usages[] = {const_cast<LPSTR>(RevealLiteralA(lita::HttpServerAuthUsage))};
    CERT_CHAIN_PARA chainParameters{};
    chainParameters.cbSize = sizeof chainParameters;
    chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    ChainContext chain;
    if (!CertGetCertificateChain(nullptr, certificate.value, nullptr, certificate.value->hCertStore,
                                 &chainParameters, 0, nullptr, &chain.value) ||
        !chain.value) {
        return false;
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslParameters{};
    sslParameters.cbSize = sizeof sslParameters;
    sslParameters.dwAuthType = AUTHTYPE_SERVER;
    sslParameters.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policyParameters{};
    policyParameters.cbSize = sizeof policyParameters;
    policyParameters.pvExtraPolicyPara = &sslParameters;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.value, &policyParameters, &status) &&
           status.dwError == 0;
}

bool IsRedirectStatus(unsigned long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One entry of a bypass list against a host (and host:port): '*' stands for any run of characters,
// "<local>" for a name without dots.
bool BypassMatches(const std::wstring& entry, const std::wstring& host, const std::wstring& hostAndPort) {
    if (_wcsicmp(entry.c_str(), RevealLiteralW(lit::HttpBypassLocal)) == 0)
        return host.find(L'.') == std::wstring::npos && host.find(L':') == std::wstring::npos;
    std::wstring pattern = entry;
    const std::size_t scheme = pattern.find(L"://");
    if (scheme != std::wstring::npos) pattern = pattern.substr(scheme + 3);
    const auto matches = [&](const std::wstring& text) {
        // Iterative glob with one backtracking point: linear enough for short lists.
        std::size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
        while (t < text.size()) {
            if (p < pattern.size() && pattern[p] == L'*') {
                star = p++;
                mark = t;
            } else if (p < pattern.size() && std::towlower(pattern[p]) == std::towlower(text[t])) {
                ++p;
                ++t;
            } else if (star != std::wstring::npos) {
                p = star + 1;
                t = ++mark;
            } else {
                return false;
            }
        }
        while (p < pattern.size() && pattern[p] == L'*') ++p;
        return p == pattern.size();
    };
    return !pattern.empty() && (matches(host) || matches(hostAndPort));
}

void FreeGlobalText(LPWSTR text) {
    if (text) GlobalFree(text);
}

// The first proxy of a WinHTTP proxy list ("a:1;b:2" or "a:1 b:2").
std::wstring FirstProxy(const std::wstring& list) {
    const std::wstring separators = RevealLiteralW(lit::HttpProxyListSeparators);
    const std::size_t start = list.find_first_not_of(separators);
    if (start == std::wstring::npos) return {};
    return list.substr(start, list.find_first_of(separators, start) - start);
}

}  // namespace

bool ParseHttpUrl(const std::wstring& url, HttpUrl& parts) {
    InitialiseLibrary();
    if (url.empty() || url.size() > 8192) return false;
    for (const wchar_t c : url) {
        if (c <= L' ' || c == 0x7f) return false;  // no blanks or control characters inside an address
    }
    // An authority must follow the scheme ("http:///f" names no host, whatever a lenient parser makes of it).
    const std::size_t authority = url.find(L"://");
    if (authority == std::wstring::npos || authority + 3 >= url.size() || wcschr(L"/?#@", url[authority + 3]))
        return false;
    CurlUrlHandle parsed;
    if (!parsed.url || curl_url_set(parsed.url, CURLUPART_URL, UrlBytes(url).c_str(), 0) != CURLUE_OK) return false;
    const std::wstring scheme = Utf8ToWide(Lower(CurlUrlPart(parsed.url, CURLUPART_SCHEME)));
    HttpUrl result;
    if (scheme == RevealLiteralW(lit::HttpSchemeHttps)) {
        result.secure = true;
    } else if (scheme != RevealLiteralW(lit::HttpSchemeHttp)) {
        return false;
    }
    result.host = Utf8ToWide(CurlUrlPart(parsed.url, CURLUPART_HOST));
    if (result.host.empty()) return false;
    char* port = nullptr;
    if (curl_url_get(parsed.url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port) return false;
    result.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
    curl_free(port);
    if (result.port == 0 || result.port > 65535) return false;
    parts = std::move(result);
    return true;
}

std::wstring ManualProxyFor(const std::wstring& url, const std::wstring& proxy, const std::wstring& bypass) {
    HttpUrl parts;
    if (proxy.empty() || !ParseHttpUrl(url, parts)) return {};
    const std::wstring hostAndPort = parts.host + L':' + std::to_wstring(parts.port);
    const std::wstring separators = RevealLiteralW(lit::HttpProxyListSeparators);
    for (std::size_t at = 0; at < bypass.size();) {
        const std::size_t start = bypass.find_first_not_of(separators, at);
        if (start == std::wstring::npos) break;
        const std::size_t end = std::min(bypass.find_first_of(separators, start), bypass.size());
        if (BypassMatches(bypass.substr(start, end - start), parts.host, hostAndPort)) return {};
        at = end;
    }
    // "http=a:1;https=b:2": the entry of the address's scheme; a plain "a:1" serves every scheme.
    const std::wstring scheme = RevealLiteralW(parts.secure ? lit::HttpSchemeHttps : lit::HttpSchemeHttp);
    const std::wstring equals = RevealLiteralW(lit::HttpProxySchemeSeparator);
    std::wstring general;
    for (std::size_t at = 0; at < proxy.size();) {
        const std::size_t start = proxy.find_first_not_of(separators, at);
        if (start == std::wstring::npos) break;
        const std::size_t end = std::min(proxy.find_first_of(separators, start), proxy.size());
        const std::wstring entry = proxy.substr(start, end - start);
        const std::size_t sign = entry.find(equals);
        if (sign == std::wstring::npos) {
            if (general.empty()) general = entry;
        } else if (_wcsicmp(entry.substr(0, sign).c_str(), scheme.c_str()) == 0) {
            return entry.substr(sign + 1);
        }
        at = end;
    }
    return general;
}

std::wstring SystemProxyFor(const std::wstring& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {};
    std::wstring proxy;
    if (settings.fAutoDetect || settings.lpszAutoConfigUrl) {
        // The automatic configuration, as WinHTTP evaluates it.
        HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
        if (session) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (settings.lpszAutoConfigUrl) {
                options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
            } else {
                options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO found{};
            if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &found)) {
                if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && found.lpszProxy) {
                    proxy = ManualProxyFor(url, found.lpszProxy,
                                           found.lpszProxyBypass ? found.lpszProxyBypass : L"");
                }
                FreeGlobalText(found.lpszProxy);
                FreeGlobalText(found.lpszProxyBypass);
            } else if (settings.lpszProxy) {
                // No automatic answer: the manual settings, as the system falls back to them.
                proxy = ManualProxyFor(url, settings.lpszProxy, settings.lpszProxyBypass ? settings.lpszProxyBypass : L"");
            }
            WinHttpCloseHandle(session);
        }
    } else if (settings.lpszProxy) {
        proxy = ManualProxyFor(url, settings.lpszProxy, settings.lpszProxyBypass ? settings.lpszProxyBypass : L"");
    }
    FreeGlobalText(settings.lpszProxy);
    FreeGlobalText(settings.lpszProxyBypass);
    FreeGlobalText(settings.lpszAutoConfigUrl);
    return FirstProxy(proxy);
}

// ---- The handle pool ------------------------------------------------------------------------------

HttpHandlePool::HttpHandlePool() = default;
HttpHandlePool::~HttpHandlePool() = default;

std::unique_ptr<HttpHandles> HttpHandlePool::Take() {
    std::lock_guard guard(lock_);
    if (idle_.empty()) return nullptr;
    std::unique_ptr<HttpHandles> handles = std::move(idle_.back());
    idle_.pop_back();
    return handles;
}

std::wstring HttpHandlePool::ProxyFor(const std::wstring& url) {
    HttpUrl parts;
    if (!ParseHttpUrl(url, parts)) return {};
    const std::wstring key = std::wstring(RevealLiteralW(parts.secure ? lit::HttpSchemeHttps : lit::HttpSchemeHttp)) +
                             L"://" + parts.host + L':' + std::to_wstring(parts.port);
    {
        std::lock_guard guard(lock_);
        for (const auto& [server, proxy] : proxies_) {
            if (server == key) return proxy;
        }
    }
    const std::wstring proxy = SystemProxyFor(url);  // outside the lock: it may take a while
    std::lock_guard guard(lock_);
    if (proxies_.size() < 64) proxies_.emplace_back(key, proxy);
    return proxy;
}

void HttpHandlePool::Give(std::unique_ptr<HttpHandles> handles) {
    if (!handles) return;
    std::lock_guard guard(lock_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handles));
}

// ---- One transfer ---------------------------------------------------------------------------------

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer() { Close(); }

void HttpTransfer::FinishHandles(bool reusable) {
    if (!handles_) return;
    handles_->Detach();
    if (handles_->headers) {
        curl_slist_free_all(handles_->headers);
        handles_->headers = nullptr;
    }
    if (reusable && pool_) {
        curl_easy_reset(handles_->easy);
        handles_->spill = std::move(spill_);  // emptied by the transfer that takes it
        pool_->Give(std::move(handles_));
    }
    handles_.reset();
}

void HttpTransfer::Close() {
    // A transfer read to its end leaves its connection open for the next one.
    SettleDelivered();
    FinishHandles(done_ && result_ == CURLE_OK);
    started_ = false;
}

void HttpTransfer::SettleDelivered() {
    if (!started_ || !handles_ || done_ || !headersDone_ || spillRead_ < spill_.size()) return;
    curl_off_t length = -1;
    if (curl_easy_getinfo(handles_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0 ||
        delivered_ != static_cast<std::uint64_t>(length))
        return;
    if (paused_) {
        paused_ = false;
        if (curl_easy_pause(handles_->easy, CURLPAUSE_CONT) != CURLE_OK) return;
    }
    // Every byte is in: libcurl ends the answer at its next turn, or at most a few later.
    for (int turn = 0; turn < 5 && !done_; ++turn) {
        int running = 0;
        if (curl_multi_perform(handles_->multi, &running) != CURLM_OK) return;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(handles_->multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = message->data.result;
            }
        }
        if (!done_ && curl_multi_poll(handles_->multi, nullptr, 0, 10, nullptr) != CURLM_OK) return;
    }
}

HttpError HttpTransfer::Start(const std::wstring& url, const HttpSettings& settings, const std::wstring& method,
                              const std::wstring& headers, const std::string& body, HttpHandlePool* pool) {
    Close();
    InitialiseLibrary();
    pool_ = pool;
    stop_ = settings.stop;
    followRedirects_ = settings.followRedirects;
    headersDone_ = done_ = certificateRefused_ = paused_ = false;
    delivered_ = 0;
    result_ = CURLE_OK;
    status_ = 0;
    headers_.clear();
    finalUrl_.clear();

    HttpUrl parts;
    if (!ParseHttpUrl(url, parts)) return HttpError::Address;
    secureStart_ = parts.secure;
    const std::string address = UrlBytes(url);

    if (pool) handles_ = pool->Take();
    if (!handles_) handles_ = std::make_unique<HttpHandles>();
    if (handles_->spill.capacity() > spill_.capacity()) spill_ = std::move(handles_->spill);
    spill_.clear();
    spillRead_ = 0;
    if (!handles_->easy || !handles_->multi) {
        handles_.reset();
        return HttpError::Connection;
    }
    CURL* easy = handles_->easy;
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, RevealLiteralA(lita::HttpProtocols));
    // From HTTPS a redirect may only lead to HTTPS.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     RevealLiteralA(parts.secure ? lita::HttpSecureProtocols : lita::HttpProtocols));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, settings.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    // A stall: less than one byte a second for the stall time (libcurl counts in whole seconds).
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1u, (settings.stallMs + 999) / 1000)));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Revocation lists that cannot be reached do not block a download (WinHTTP does not ask for them).
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, BeforeRequestCallback);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, BodyCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!settings.userAgent.empty()) {
        const std::string agent = WideToUtf8(settings.userAgent);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());  // libcurl keeps its own copy
    }

    // The system's proxy; an empty text keeps libcurl from looking at environment variables.
    const std::string proxy = WideToUtf8(pool ? pool->ProxyFor(url) : SystemProxyFor(url));
    if (proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else {
        const std::string proxyUrl = RevealLiteralA(lita::HttpProxyPrefix) + proxy;
        curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, RevealLiteralA(lita::HttpProxyDefaultCredentials));
    }

    const std::wstring verb = method.empty() ? RevealLiteralW(lit::HttpMethodGet) : method;
    if (_wcsicmp(verb.c_str(), RevealLiteralW(lit::HttpMethodHead)) == 0) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (_wcsicmp(verb.c_str(), RevealLiteralW(lit::HttpMethodPost)) == 0) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (_wcsicmp(verb.c_str(), RevealLiteralW(lit::HttpMethodGet)) != 0) {
        const std::string custom = WideToUtf8(verb);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom.c_str());
    }
    for (std::size_t at = 0; at < headers.size();) {
        std::size_t end = headers.find(L"\r\n", at);
        if (end == std::wstring::npos) end = headers.size();
        const std::string line = WideToUtf8(headers.substr(at, end - at));
        if (!line.empty()) handles_->headers = curl_slist_append(handles_->headers, line.c_str());
        at = end + 2;
    }
    if (handles_->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles_->headers);

    if (curl_multi_add_handle(handles_->multi, easy) != CURLM_OK) {
        handles_.reset();
        return HttpError::Connection;
    }
    handles_->attached = true;
    started_ = true;
    turned_ = false;
    const HttpError error = Drive(true);
    if (error != HttpError::None) {
        FinishHandles(false);
        started_ = false;
        return error;
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        finalUrl_ = Utf8ToWide(effective);
    // Checked again here, whatever libcurl's own rules did.
    HttpUrl final;
    if (secureStart_ && (!ParseHttpUrl(finalUrl_, final) || !final.secure)) {
        FinishHandles(false);
        started_ = false;
        return HttpError::Redirect;
    }
    return HttpError::None;
}

// Runs the transfer until the final headers are in (`untilHeaders`), or until body bytes wait for
// the caller, or until it ends.
HttpError HttpTransfer::Drive(bool untilHeaders) {
    while (true) {
        if (stop_ && stop_->load()) return HttpError::Stopped;
        // libcurl's own order: after a turn, wait for the connection (or for libcurl's timer, which
        // is due at once when it holds bytes back) before the next. A turn right after one that
        // brought bytes mostly finds the socket empty, and costs a system call for nothing.
        if (turned_ && curl_multi_poll(handles_->multi, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK)
            return HttpError::Connection;
        turned_ = true;
        int running = 0;
        if (curl_multi_perform(handles_->multi, &running) != CURLM_OK) return HttpError::Connection;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(handles_->multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = message->data.result;
            }
        }
        if (done_ && result_ == CURLE_OK && !headersDone_) {
            // A complete answer without a final header block (e.g. a redirect that was not followed).
            if (status_ == 0) return HttpError::BadAnswer;
            headersDone_ = true;
        }
        // Bytes that arrived count before an error that came with them (a connection closed early):
        // the error shows when they have been read.
        if (untilHeaders ? headersDone_ : (targetGot_ > 0 || spillRead_ < spill_.size())) return HttpError::None;
        if (done_) return result_ == CURLE_OK ? HttpError::None : ErrorOf(result_);
    }
}

HttpError HttpTransfer::ErrorOf(int code) const {
    switch (code) {
        case CURLE_OK:
            return HttpError::None;
        case CURLE_ABORTED_BY_CALLBACK:
            if (certificateRefused_) return HttpError::Certificate;
            return stop_ && stop_->load() ? HttpError::Stopped : HttpError::Connection;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return HttpError::Certificate;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpError::Redirect;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first address was checked: only a redirect can lead to a protocol we refuse.
            return HttpError::Redirect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Stalled;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_RANGE_ERROR:
        case CURLE_HTTP_RETURNED_ERROR:
            return HttpError::BadAnswer;
        case CURLE_WRITE_ERROR:
            return stop_ && stop_->load() ? HttpError::Stopped : HttpError::BadAnswer;
        default:
            return HttpError::Connection;
    }
}

HttpError HttpTransfer::Read(void* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (!started_ || !handles_) return HttpError::Connection;
    if (length == 0) return HttpError::None;
    char* out = static_cast<char*>(buffer);
    // Bytes kept from an earlier callback come first.
    if (spillRead_ < spill_.size()) {
        got = std::min(length, spill_.size() - spillRead_);
        std::copy_n(spill_.data() + spillRead_, got, out);
        spillRead_ += got;
        if (spillRead_ == spill_.size()) {
            spill_.clear();
            spillRead_ = 0;
        }
        return HttpError::None;
    }
    if (done_) return result_ == CURLE_OK ? HttpError::None : ErrorOf(result_);
    target_ = out;
    targetLength_ = length;
    targetGot_ = 0;
    HttpError error = HttpError::None;
    if (paused_) {
        // What libcurl kept while paused comes first, straight into the buffer.
        paused_ = false;
        if (curl_easy_pause(handles_->easy, CURLPAUSE_CONT) != CURLE_OK) error = HttpError::Connection;
    }
    if (error == HttpError::None && targetGot_ < targetLength_ && !paused_) error = Drive(false);
    got = targetGot_;
    target_ = nullptr;
    targetLength_ = targetGot_ = 0;
    // Bytes that arrived before an error still count; the error comes with the next Read.
    if (got > 0) return HttpError::None;
    if (error == HttpError::None && spillRead_ < spill_.size()) return Read(buffer, length, got);
    return error;
}

std::size_t HttpTransfer::OnHeader(const char* data, std::size_t length) {
    const std::string line(data, length);
    const std::string prefix = RevealLiteralA(lita::HttpStatusPrefix);
    if (line.compare(0, prefix.size(), prefix) == 0) {
        // A new answer: its own status and headers replace those of an earlier one.
        headers_.clear();
        const std::size_t space = line.find(' ');
        status_ = space == std::string::npos ? 0 : std::strtoul(line.c_str() + space + 1, nullptr, 10);
        return length;
    }
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) {
        // The end of one answer's headers: informational answers and followed redirects are not the final one.
        const bool followed = followRedirects_ && IsRedirectStatus(status_) &&
                              HasHeader(Utf8ToWide(RevealLiteralA(lita::HttpLocationHeader)));
        if (status_ >= 200 && !followed) headersDone_ = true;
        return length;
    }
    std::size_t total = 0;
    for (const auto& [name, value] : headers_) total += name.size() + value.size();
    if (total + length > kMaxHeaderBytes) return 0;  // unbounded headers end the transfer
    const std::size_t colon = trimmed.find(':');
    if (colon != std::string::npos) headers_.emplace_back(Lower(Trim(trimmed.substr(0, colon))), Trim(trimmed.substr(colon + 1)));
    return length;
}

std::size_t HttpTransfer::OnBody(const char* data, std::size_t length) {
    if (!headersDone_) return length;  // the body of an answer that is not the final one
    const std::size_t room = target_ ? targetLength_ - targetGot_ : 0;
    const std::size_t direct = std::min(length, room);
    // What does not fit the caller's buffer waits here for the next Read, up to a bound; beyond it
    // libcurl keeps the bytes and reads no more from the connection until the next Read. A pause costs
    // libcurl far more than the copy (over TLS, pausing at every full buffer halved the throughput).
    if (direct < length) {
        // Read drains the store before libcurl has another turn, so it only grows between reads.
        bool fits = spill_.size() + (length - direct) <= kMostSpillBytes;
        if (fits && spill_.capacity() < kMostSpillBytes) {
            try {
                spill_.reserve(kMostSpillBytes);  // once: the store never grows past it, so never moves
            } catch (const std::bad_alloc&) {
                fits = false;
            }
        }
        if (!fits) {
            paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    std::copy_n(data, direct, target_ + targetGot_);
    targetGot_ += direct;
    if (direct < length) spill_.insert(spill_.end(), data + direct, data + length);
    delivered_ += length;
    return length;
}

int HttpTransfer::OnBeforeRequest() {
    // Plain HTTP has no certificate; HTTPS must show one we accept.
    char* effective = nullptr;
    std::string scheme, host;
    if (curl_easy_getinfo(handles_->easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective ||
        !HostAndScheme(effective, scheme, host)) {
        certificateRefused_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (scheme != RevealLiteralA(lita::HttpSecureScheme)) return CURL_PREREQFUNC_OK;
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(handles_->easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL ||
        !ServerCertificateAccepted(static_cast<CtxtHandle*>(session->internals), Utf8ToWide(host))) {
        certificateRefused_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

std::wstring HttpTransfer::Header(const std::wstring& name) const {
    const std::string wanted = Lower(WideToUtf8(name));
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
        if (it->first == wanted) return Utf8ToWide(it->second);
    }
    return {};
}

bool HttpTransfer::HasHeader(const std::wstring& name) const {
    const std::string wanted = Lower(WideToUtf8(name));
    return std::any_of(headers_.begin(), headers_.end(), [&](const auto& header) { return header.first == wanted; });
}
