/*
 * Builds the engine's GET requests on the HTTP client, turns the client's errors into engine error
 * codes, and parses the answer headers the engine checks. Send resets the answer and starts a new
 * transfer, adding Range and, when given, If-Range. It then checks the final address,
 * Content-Length, Content-Range and the entity tag. Any failed check drops the transfer and
 * returns an engine code, so a later Read returns the connection error.
 */
#include "engine/HttpClient.h"

#include <algorithm>
#include <cwchar>

#include "engine/DownloadEngine.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/engine_texts.h"
#include "texts/http_texts.h"

namespace {

// An unusable address counts as a refused redirect. Any error not listed here gets the connection
// code.
int ErrorCodeOf(HttpError error) {
    switch (error) {
        case HttpError::None:
            return kEngineOk;
        case HttpError::Certificate:
            return kEngineCertificate;
        case HttpError::Redirect:
        case HttpError::Address:
            return kEngineRedirect;
        case HttpError::Stalled:
            return kEngineStalled;
        case HttpError::BadAnswer:
            return kEngineBadAnswer;
        case HttpError::Stopped:
            return kEngineStopped;
        case HttpError::Connection:
        default:
            return kEngineConnection;
    }
}

// Returns an empty string when the text holds only spaces and tabs.
std::wstring Trimmed(const std::wstring& text) {
    const auto first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// A decimal number of at most 19 digits filling the whole text.
bool ParseNumber(const std::wstring& text, std::uint64_t& value) {
    // At most 19 digits stays below 10^19, which fits in 64 bits, so the sum cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return true;
}

}  // namespace

bool ParseHttpAddress(const std::wstring& text, HttpAddress& address) {
    HttpUrl parts;
    if (!ParseHttpUrl(text, parts)) return false;
    HttpAddress parsed;
    parsed.text = text;
    parsed.secure = parts.secure;
    parsed.host = parts.host;
    parsed.port = parts.port;
    // Path and query: from the first slash after the authority, without a fragment.
    const std::size_t authority = text.find(L"://");
    const std::size_t pathStart = authority == std::wstring::npos ? std::wstring::npos : text.find_first_of(L"/?#", authority + 3);
    // With no fragment, find returns npos, and substr then takes the rest of the text.
    if (pathStart != std::wstring::npos) parsed.object = text.substr(pathStart, text.find(L'#', pathStart) - pathStart);
    if (parsed.object.empty() || parsed.object[0] != L'/') parsed.object.insert(0, 1, L'/');
    address = std::move(parsed);
    return true;
}

bool ParseContentRange(const std::wstring& text, bool& hasRange, ByteRange& range, std::optional<std::uint64_t>& total) {
    const std::wstring unit = RevealLiteralW(lit::EngineRangeUnit);
    const std::wstring value = Trimmed(text);
    // The value must start with the range unit (compared without case) followed by exactly one
    // space.
    if (value.size() <= unit.size() || _wcsnicmp(value.c_str(), unit.c_str(), unit.size()) != 0 ||
        value[unit.size()] != L' ')
        return false;
    const std::wstring rest = Trimmed(value.substr(unit.size() + 1));
    const auto slash = rest.find(L'/');
    if (slash == std::wstring::npos) return false;
    const std::wstring span = rest.substr(0, slash);
    const std::wstring size = rest.substr(slash + 1);
    // `total` is reset first, so a "*" size leaves it absent and no value from an earlier call
    // remains.
    total.reset();
    if (size != L"*") {
        std::uint64_t number = 0;
        if (!ParseNumber(size, number)) return false;
        total = number;
    }
    if (span == L"*") {
        hasRange = false;
        return total.has_value();
    }
    const auto dash = span.find(L'-');
    std::uint64_t first = 0, last = 0;
    if (dash == std::wstring::npos || !ParseNumber(span.substr(0, dash), first) ||
        !ParseNumber(span.substr(dash + 1), last) || first > last || last == UINT64_MAX)
        return false;
    // "0-99/100" gives [0, 100) with total 100. "0-100/100" is refused.
    if (total && last >= *total) return false;
    hasRange = true;
    range = {first, last + 1};
    return true;
}

bool HttpSession::Open(unsigned stallMs, const std::atomic<bool>* stop) {
    settings_ = HttpSettings{};
    settings_.userAgent = RevealLiteralW(lit::EngineUserAgent);
    settings_.stallMs = stallMs;
    settings_.stop = stop;
    return true;
}

int HttpRequest::Send(HttpSession& session, const HttpAddress& address, const std::optional<ByteRange>& range,
                      const std::wstring& ifRange, HttpAnswer& answer) {
    // The answer is cleared and any earlier transfer is replaced, so no field or connection from a
    // previous Send remains.
    answer = HttpAnswer{};
    transfer_ = std::make_unique<HttpTransfer>();
    std::wstring headers;
    if (range) {
        // The header's end is inclusive: the range [100, 200) is sent as "100-199".
        headers = RevealLiteralW(lit::EngineRangeHeader) + std::to_wstring(range->begin) + L'-' +
                  std::to_wstring(range->end - 1) + L"\r\n";
        // If-Range is added only when the value has no characters below a space and no DEL, so it
        // stays on one header line.
        const bool plainText = std::all_of(ifRange.begin(), ifRange.end(), [](wchar_t c) { return c >= L' ' && c != 0x7f; });
        if (!ifRange.empty() && plainText) headers += std::wstring(RevealLiteralW(lit::EngineIfRangeHeader)) + ifRange + L"\r\n";
    }
    const HttpError error = transfer_->Start(address.text, session.Settings(), RevealLiteralW(lit::EngineVerb), headers,
                                             std::string(), &session.Pool());
    if (error != HttpError::None) {
        transfer_.reset();
        return ErrorCodeOf(error);
    }
    answer.status = transfer_->Status();
    answer.finalAddress = transfer_->FinalUrl();
    // The client refuses HTTPS to HTTP already; this holds whatever it does.
    HttpAddress final;
    // A secure request whose final address does not parse, or is not secure, is refused even after
    // the transfer has started.
    if (address.secure && (!ParseHttpAddress(answer.finalAddress, final) || !final.secure)) {
        transfer_.reset();
        return kEngineRedirect;
    }

    std::uint64_t length = 0;
    const std::wstring lengthText = Trimmed(transfer_->Header(RevealLiteralW(lit::HttpHeaderContentLength)));
    if (!lengthText.empty()) {
        // A missing Content-Length leaves contentLength absent. A value that is not a plain
        // decimal number makes the answer bad.
        if (!ParseNumber(lengthText, length)) {
            transfer_.reset();
            return kEngineBadAnswer;
        }
        answer.contentLength = length;
    }
    const std::wstring rangeText = transfer_->Header(RevealLiteralW(lit::HttpHeaderContentRange));
    // Content-Range is checked only when the answer has one. A malformed one makes the answer bad.
    if (!rangeText.empty() && !ParseContentRange(rangeText, answer.hasRange, answer.range, answer.rangeTotal)) {
        transfer_.reset();
        return kEngineBadAnswer;
    }
    const std::wstring tag = Trimmed(transfer_->Header(RevealLiteralW(lit::HttpHeaderEntityTag)));
    const std::wstring weak = RevealLiteralW(lit::EngineWeakTagPrefix);
    if (!tag.empty()) {
        // A tag starting with the weak prefix is only flagged and never stored, so entityTag holds
        // strong tags alone.
        if (tag.compare(0, weak.size(), weak) != 0) {
            answer.entityTag = tag;
        } else {
            answer.weakEntityTag = true;
        }
    }
    answer.lastModified = Trimmed(transfer_->Header(RevealLiteralW(lit::HttpHeaderLastModified)));
    return 0;
}

int HttpRequest::Read(void* buffer, unsigned long length, unsigned long& got) {
    got = 0;
    // Gives the connection error when there is no transfer: Send was never called, failed, or
    // Close was called.
    if (!transfer_) return kEngineConnection;
    std::size_t read = 0;
    const HttpError error = transfer_->Read(buffer, length, read);
    // `got` is set even when the read fails. A read without error maps to 0.
    got = static_cast<unsigned long>(read);
    return ErrorCodeOf(error);
}
