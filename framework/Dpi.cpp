#include "framework/Dpi.h"

#include <vector>

namespace {

// Looked up on each call: these run when a window is placed or painted, never in a loop that counts.
template <typename Function>
Function Lookup(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetDpiForSystemFunction = UINT(WINAPI*)();
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetProcessDpiAwarenessContextFunction = BOOL(WINAPI*)(HANDLE);
using SetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(int);
using SetProcessDPIAwareFunction = BOOL(WINAPI*)();

constexpr wchar_t kLayoutDpiProperty[] = L"Tarvik.LayoutDpi";

// A DPI outside what any monitor reports is a fault somewhere: keep to 96.
UINT Plausible(UINT dpi) { return dpi >= 48 && dpi <= 960 ? dpi : kLayoutDpi; }

// shcore.dll of Windows 8.1 and later, loaded on first use and kept for the process; null on Windows 7.
HMODULE Shcore() {
    if (const HMODULE loaded = GetModuleHandleW(L"shcore.dll")) return loaded;
    return LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Windows 8.1's monitor DPI.
UINT MonitorDpi(HWND window) {
    const HMODULE shcore = Shcore();
    if (!shcore) return 0;
    const auto getDpiForMonitor = reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    if (!getDpiForMonitor) return 0;
    UINT x = 0;
    UINT y = 0;
    const HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (FAILED(getDpiForMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y))) return 0;
    return y;
}

}  // namespace

UINT SystemDpi() {
    if (const auto getDpiForSystem = Lookup<GetDpiForSystemFunction>(L"user32.dll", "GetDpiForSystem"))
        return Plausible(getDpiForSystem());
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return Plausible(static_cast<UINT>(dpi));
}

UINT DpiOfWindow(HWND window) {
    if (!window) return SystemDpi();
    if (const HWND root = GetAncestor(window, GA_ROOT)) {
        DWORD processId = 0;
        GetWindowThreadProcessId(root, &processId);
        if (processId == GetCurrentProcessId()) {
            if (const HANDLE recorded = GetPropW(root, kLayoutDpiProperty))
                return Plausible(static_cast<UINT>(reinterpret_cast<UINT_PTR>(recorded)));
        }
    }
    if (const auto getDpiForWindow = Lookup<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow")) {
        if (const UINT dpi = getDpiForWindow(window)) return Plausible(dpi);
    }
    if (const UINT dpi = MonitorDpi(window)) return Plausible(dpi);
    return SystemDpi();
}

void SetLayoutDpi(HWND topLevel, UINT dpi) {
    if (!topLevel) return;
    if (dpi)
        SetPropW(topLevel, kLayoutDpiProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(Plausible(dpi))));
    else
        RemovePropW(topLevel, kLayoutDpiProperty);
}

int ScaleToDpi(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kLayoutDpi); }

RECT ScaleToDpi(const RECT& rect, UINT dpi) {
    return RECT{ScaleToDpi(rect.left, dpi), ScaleToDpi(rect.top, dpi), ScaleToDpi(rect.right, dpi),
                ScaleToDpi(rect.bottom, dpi)};
}

int ScaleFromDpi(int value, UINT dpi) { return MulDiv(value, kLayoutDpi, static_cast<int>(dpi ? dpi : kLayoutDpi)); }

RECT ScaleFromDpi(const RECT& rect, UINT dpi) {
    return RECT{ScaleFromDpi(rect.left, dpi), ScaleFromDpi(rect.top, dpi), ScaleFromDpi(rect.right, dpi),
                ScaleFromDpi(rect.bottom, dpi)};
}

RECT LayoutRect(HWND parent, const RECT& rect) { return ScaleToDpi(rect, DpiOfWindow(parent)); }

bool MakeProcessDpiAware() {
    const HANDLE perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
    if (const auto setContext =
            Lookup<SetProcessDpiAwarenessContextFunction>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        if (setContext(perMonitorV2) || GetLastError() == ERROR_ACCESS_DENIED) return true;  // denied: already set
    }
    if (const HMODULE shcore = Shcore()) {
        const auto setAwareness = reinterpret_cast<SetProcessDpiAwarenessFunction>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        const HRESULT result = setAwareness ? setAwareness(2 /* per monitor */) : E_NOTIMPL;
        if (SUCCEEDED(result) || result == E_ACCESSDENIED) return true;
    }
    if (const auto setAware = Lookup<SetProcessDPIAwareFunction>(L"user32.dll", "SetProcessDPIAware"))
        return setAware() != FALSE;
    return false;
}

void ScaleDescendants(HWND window, UINT oldDpi, UINT newDpi) {
    if (!oldDpi || !newDpi || oldDpi == newDpi) return;
    // Direct children first, then each child's own: every rectangle is read in its parent's
    // coordinates before that parent moves on.
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    for (const HWND child : children) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
        const auto scale = [&](LONG value) { return MulDiv(value, static_cast<int>(newDpi), static_cast<int>(oldDpi)); };
        SetWindowPos(child, nullptr, scale(rect.left), scale(rect.top), scale(rect.right) - scale(rect.left),
                     scale(rect.bottom) - scale(rect.top), SWP_NOZORDER | SWP_NOACTIVATE);
        ScaleDescendants(child, oldDpi, newDpi);
        SendMessageW(child, WM_DPICHANGED_AFTERPARENT, 0, 0);
    }
}
