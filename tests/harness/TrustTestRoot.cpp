// Adds the tests' root certificate (a DER file) to the current user's root store of the Wine prefix
// it runs in, so the HTTPS test servers' certificates chain to a trusted root:
//   trust_test_root <ca.der>
// tests/server/run-with-server.sh runs it once per prefix.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: trust_test_root <certificate.der>\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fwprintf(stderr, L"trust_test_root: cannot read %ls\n", argv[1]);
        return 1;
    }
    if (!CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()))) {
        std::fwprintf(stderr, L"trust_test_root: adding failed (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
