/*
 * Hands start-up over to an instance already running: a named mutex shows that one exists, then
 * each top-level window gets the registered probe message.
 */
#include "app/SingleInstance.h"

namespace {

constexpr UINT kProbeTimeoutMs = 10000;

struct ProbeSearch {
    UINT probe;
    bool answered;
};

BOOL CALLBACK ProbeWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ProbeSearch*>(context);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, search->probe, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kProbeTimeoutMs, &result) &&
        result == search->probe) {
        search->answered = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool HandOverToRunningInstance(const std::wstring& identity, UINT probe, UniqueHandle& mutex) {
    mutex.Reset(CreateMutexW(nullptr, TRUE, identity.c_str()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    mutex.Reset();
    if (probe == 0) return false;
    ProbeSearch search{probe, false};
    EnumWindows(ProbeWindow, reinterpret_cast<LPARAM>(&search));
    return search.answered;
}
