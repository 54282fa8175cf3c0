#pragma once
// The test servers that tests/server/run-with-server.sh starts, as their addresses reach a test, and
// a scoped system proxy setting for the proxy among them.
#include <windows.h>

#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace test_servers {

inline std::wstring Env(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

// http://127.0.0.1:<port>
inline std::wstring Plain() { return Env(L"TARVIK_TEST_SERVER"); }
// https://localhost:<port> with a certificate of the test root, which the prefix trusts.
inline std::wstring Trusted() { return Env(L"TARVIK_TEST_HTTPS_SERVER"); }
// 127.0.0.1:<port>, a proxy whose ".invalid" hosts reach Plain().
inline std::wstring Proxy() { return Env(L"TARVIK_TEST_PROXY"); }

// HTTPS servers every client of ours must refuse, each for its own reason.
struct RefusedServer {
    const wchar_t* why;
    std::wstring address;
};
inline std::vector<RefusedServer> RefusedServers() {
    return {
        {L"untrusted root", Env(L"TARVIK_TEST_UNTRUSTED_SERVER")},
        {L"wrong host name", Env(L"TARVIK_TEST_WRONGNAME_SERVER")},
        {L"expired", Env(L"TARVIK_TEST_EXPIRED_SERVER")},
    };
}

// Whether every HTTPS server is there (they need openssl on the Linux side).
inline bool AllHttpsServersRunning() {
    if (Trusted().empty()) return false;
    for (const RefusedServer& server : RefusedServers()) {
        if (server.address.empty()) return false;
    }
    return true;
}

// Sets the user's manual proxy (as the Internet options dialog saves it) while it lives, and puts the
// earlier settings back after. Loopback addresses bypass the proxy, so tests running beside this one
// in the same prefix keep reaching their servers directly.
class ScopedSystemProxy {
public:
    explicit ScopedSystemProxy(const std::wstring& proxy, const std::wstring& bypass = L"localhost;127.0.0.1") {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings_, nullptr) != ERROR_SUCCESS)
            return;
        RegCreateKeyExW(settings_, L"Connections", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &connections_, nullptr);
        Save(settings_, L"ProxyEnable", savedEnable_);
        Save(settings_, L"ProxyServer", savedServer_);
        Save(settings_, L"ProxyOverride", savedOverride_);
        if (connections_) Save(connections_, L"DefaultConnectionSettings", savedConnection_);

        const DWORD enable = 1;
        RegSetValueExW(settings_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        SetText(settings_, L"ProxyServer", proxy);
        SetText(settings_, L"ProxyOverride", bypass);
        if (connections_) {
            // The binary form: version 0x46, a counter, flags (direct 1 | proxy 2), then the proxy, the
            // bypass list and the configuration script address, each as a length and ANSI text.
            std::vector<BYTE> blob;
            const auto put32 = [&](std::uint32_t value) {
                for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(value >> (8 * i)));
            };
            const auto putText = [&](const std::wstring& text) {
                put32(static_cast<std::uint32_t>(text.size()));
                for (const wchar_t c : text) blob.push_back(static_cast<BYTE>(c));
            };
            put32(0x46);
            put32(1);
            put32(3);
            putText(proxy);
            putText(bypass);
            putText(L"");
            blob.resize(blob.size() + 32, 0);
            RegSetValueExW(connections_, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
        }
    }
    ~ScopedSystemProxy() {
        if (settings_) {
            Restore(settings_, L"ProxyEnable", savedEnable_);
            Restore(settings_, L"ProxyServer", savedServer_);
            Restore(settings_, L"ProxyOverride", savedOverride_);
            RegCloseKey(settings_);
        }
        if (connections_) {
            Restore(connections_, L"DefaultConnectionSettings", savedConnection_);
            RegCloseKey(connections_);
        }
    }
    ScopedSystemProxy(const ScopedSystemProxy&) = delete;
    ScopedSystemProxy& operator=(const ScopedSystemProxy&) = delete;

private:
    static constexpr const wchar_t* kSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    struct Saved {
        bool present = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    static void Save(HKEY key, const wchar_t* name, Saved& saved) {
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, &saved.type, nullptr, &size) != ERROR_SUCCESS) return;
        saved.data.resize(size);
        saved.present = RegQueryValueExW(key, name, nullptr, &saved.type, saved.data.data(), &size) == ERROR_SUCCESS;
    }
    static void Restore(HKEY key, const wchar_t* name, const Saved& saved) {
        if (saved.present) {
            RegSetValueExW(key, name, 0, saved.type, saved.data.data(), static_cast<DWORD>(saved.data.size()));
        } else {
            RegDeleteValueW(key, name);
        }
    }
    static void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    HKEY settings_ = nullptr;
    HKEY connections_ = nullptr;
    Saved savedEnable_, savedServer_, savedOverride_, savedConnection_;
};

}  // namespace test_servers
