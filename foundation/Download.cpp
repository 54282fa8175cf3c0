#include "foundation/Download.h"

#include <windows.h>

#include <vector>

#include "foundation/HttpClient.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "texts/foundation_texts.h"
#include "texts/http_texts.h"

namespace {

constexpr std::size_t kReadBlockBytes = 512 * 1024;

int DownloadCodeOf(HttpError error) {
    return error == HttpError::None ? kDownloadDone : kDownloadFailed;
}

// The announced body length (64-bit: images are larger than 4 GiB); false when none was announced.
bool AnnouncedLength(const HttpTransfer& transfer, std::uint64_t& length, bool& malformed) {
    malformed = false;
    const std::wstring text = transfer.Header(RevealLiteralW(lit::HttpHeaderContentLength));
    if (text.empty()) return false;
    if (text.size() > 19) {
        malformed = true;
        return false;
    }
    length = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            malformed = true;
            return false;
        }
        length = length * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return true;
}

// Reads the whole answer body, handing each block to `sink`; kDownloadFailed when the connection
// breaks, the sink refuses or the body is shorter than announced; kDownloadTooLarge past `maxBytes`.
template <typename Sink>
int ReceiveBody(HttpTransfer& transfer, std::uint64_t maxBytes, Sink sink) {
    std::uint64_t announced = 0;
    bool malformed = false;
    const bool hasLength = AnnouncedLength(transfer, announced, malformed);
    if (malformed) return kDownloadFailed;
    if (maxBytes != 0 && hasLength && announced > maxBytes) return kDownloadTooLarge;
    std::vector<char> block(kReadBlockBytes);
    std::uint64_t received = 0;
    while (true) {
        std::size_t read = 0;
        const HttpError error = transfer.Read(block.data(), block.size(), read);
        if (error != HttpError::None) return kDownloadFailed;
        if (read == 0) break;
        received += read;
        if (maxBytes != 0 && received > maxBytes) return kDownloadTooLarge;
        if (!sink(block.data(), read)) return kDownloadFailed;
    }
    return !hasLength || received == announced ? kDownloadDone : kDownloadFailed;
}

}  // namespace

int DownloadToFile(const std::wstring& address, const std::wstring& targetPath, std::uint64_t maxBytes) {
    if (address.empty()) return kDownloadNoAddress;
    if (targetPath.empty()) return kDownloadNoTarget;

    HttpSettings settings;
    settings.userAgent = RevealLiteralW(lit::UtilDownloadAgent);
    HttpTransfer transfer;
    const HttpError sent = transfer.Start(address, settings);
    if (sent != HttpError::None) return DownloadCodeOf(sent);
    if (transfer.Status() != 200) return kDownloadNotFound;

    int result;
    {
        UniqueHandle file(CreateFileW(targetPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return kDownloadFailed;
        result = ReceiveBody(transfer, maxBytes, [&](const char* data, std::size_t length) {
            DWORD written = 0;
            return WriteFile(file.Get(), data, static_cast<DWORD>(length), &written, nullptr) && written == length;
        });
    }
    if (result != kDownloadDone) {
        DeleteFileW(targetPath.c_str());  // a part of a file must not pass for the file
        return result;
    }
    return kDownloadDone;
}

int HttpExchange(const std::wstring& address, const HttpRequest& request, HttpReply& reply) {
    reply = HttpReply{};
    if (address.empty()) return kDownloadNoAddress;

    HttpSettings settings;
    settings.userAgent = request.userAgent;
    settings.followRedirects = request.followRedirects;
    HttpTransfer transfer;
    const HttpError sent = transfer.Start(address, settings, request.method, request.headers, request.body);
    if (sent != HttpError::None) return DownloadCodeOf(sent);

    reply.status = transfer.Status();
    bool malformed = false;
    reply.hasContentLength = AnnouncedLength(transfer, reply.contentLength, malformed);
    if (malformed) return kDownloadFailed;
    reply.finalUrl = transfer.FinalUrl();
    if (_wcsicmp(request.method.c_str(), RevealLiteralW(lit::HttpMethodHead)) == 0) return kDownloadDone;  // a HEAD answer has no body
    return ReceiveBody(transfer, request.maxBodyBytes, [&](const char* data, std::size_t length) {
        reply.body.append(data, length);
        return true;
    });
}
