#include "tests/harness/GuiTest.h"

#include <objidl.h>
#include <gdiplus.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "framework/UiTask.h"

namespace gui_test {

namespace {

std::wstring EnvironmentText(const wchar_t* name) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(buffer, length) : std::wstring();
}

bool PngEncoder(CLSID& clsid) {
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0) return false;
    std::vector<BYTE> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(encoders[i].MimeType) == L"image/png") {
            clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

struct ControlSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchControlId(HWND child, LPARAM context) {
    auto* search = reinterpret_cast<ControlSearch*>(context);
    if (GetDlgCtrlID(child) != search->id) return TRUE;
    search->found = child;
    return FALSE;
}

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK MatchProcess(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId) search->windows.push_back(window);
    return TRUE;
}

}  // namespace

HWND FindControl(HWND parent, int id) {
    if (!parent) return nullptr;
    if (HWND direct = GetDlgItem(parent, id)) return direct;
    ControlSearch search{id, nullptr};
    EnumChildWindows(parent, MatchControlId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring GetText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

bool IsVisible(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }
bool IsEnabled(HWND window) { return IsWindowEnabled(window) != FALSE; }
int GetCheck(HWND button) { return static_cast<int>(SendMessageW(button, BM_GETCHECK, 0, 0)); }

void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
void ClickLater(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    return PumpMessagesUntil(condition, timeoutMs);
}

bool LetPostedMessagesRun(HWND window, DWORD timeoutMs) {
    auto ran = std::make_shared<bool>(false);
    if (!PostTask(window, [ran] { *ran = true; })) return false;
    return WaitFor([&] { return *ran; }, timeoutMs);
}

bool SendAndWaitFor(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const std::function<bool()>& effect,
                    DWORD timeoutMs) {
    SendMessageW(window, message, wParam, lParam);
    return WaitFor(effect, timeoutMs);
}

std::vector<std::wstring> ControlsOutsideTheirParents(HWND window) {
    std::vector<std::wstring> outside;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        RECT client{};
        GetClientRect(window, &client);
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        if (rect.left < client.left || rect.top < client.top || rect.right > client.right || rect.bottom > client.bottom) {
            wchar_t className[64] = {};
            GetClassNameW(child, className, 64);
            wchar_t text[160] = {};
            _snwprintf(text, 160, L"id %d (%ls) at %ld,%ld-%ld,%ld in %ldx%ld", GetDlgCtrlID(child), className, rect.left,
                     rect.top, rect.right, rect.bottom, client.right, client.bottom);
            text[159] = L'\0';
            outside.push_back(text);
        }
        for (const std::wstring& nested : ControlsOutsideTheirParents(child)) outside.push_back(nested);
    }
    return outside;
}

std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(MatchProcess, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

HWND FindOwnPopup(HWND except, DWORD timeoutMs) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND window : TopLevelWindowsOf(GetCurrentProcessId())) {
                if (window != except && IsWindowVisible(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::wstring ScreenshotFolder() {
    std::wstring folder = EnvironmentText(L"TARVIK_SCREENSHOTS");
    if (folder.empty()) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"screenshots";
    }
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return folder;
}

namespace {

// The window's pixels as they are on screen now (32-bit, top-down rows); empty on failure.
std::vector<std::uint32_t> ScreenPixels(const RECT& rect, UniqueBitmap& bitmap) {
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    WindowDC screen(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen.Get()));
    bitmap.Reset(CreateCompatibleBitmap(screen.Get(), width, height));
    if (!memory || !bitmap) return {};
    {
        SelectedObject select(memory.Get(), bitmap.Get());
        BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), rect.left, rect.top, SRCCOPY);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    if (!GetDIBits(memory.Get(), bitmap.Get(), 0, height, pixels.data(), &info, DIB_RGB_COLORS)) return {};
    return pixels;
}

bool AllOneColour(const std::vector<std::uint32_t>& pixels) {
    for (const std::uint32_t pixel : pixels) {
        if ((pixel & 0xFFFFFF) != (pixels.front() & 0xFFFFFF)) return false;
    }
    return true;
}

}  // namespace

COLORREF Picture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    const std::uint32_t pixel = pixels_[static_cast<std::size_t>(y) * width_ + x];
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

RECT Picture::Clip(const RECT& rect) const {
    RECT clipped{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
                 std::min<LONG>(rect.right, width_), std::min<LONG>(rect.bottom, height_)};
    if (clipped.right < clipped.left) clipped.right = clipped.left;
    if (clipped.bottom < clipped.top) clipped.bottom = clipped.top;
    return clipped;
}

RECT Picture::FromClient(HWND window, RECT rect) const {
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    OffsetRect(&rect, -origin_.x, -origin_.y);
    return Clip(rect);
}

namespace {

bool Near(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
           std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

}  // namespace

int Picture::CountNear(const RECT& rect, COLORREF colour, int tolerance) const {
    const RECT area = Clip(rect);
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) count += Near(At(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

RECT Picture::BoundsNear(const RECT& rect, COLORREF colour, int tolerance) const {
    const RECT area = Clip(rect);
    RECT bounds{};
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (!Near(At(x, y), colour, tolerance)) continue;
            const RECT pixel{x, y, x + 1, y + 1};
            UnionRect(&bounds, &bounds, &pixel);
        }
    }
    return bounds;
}

int Picture::ColourCount(const RECT& rect) const {
    std::vector<std::uint32_t> colours = Area(rect);
    std::sort(colours.begin(), colours.end());
    return static_cast<int>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

std::vector<std::uint32_t> Picture::Area(const RECT& rect) const {
    const RECT area = Clip(rect);
    std::vector<std::uint32_t> values;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            values.push_back(pixels_[static_cast<std::size_t>(y) * width_ + x] & 0xFFFFFF);
    return values;
}

std::wstring CaptureWindow(HWND window, const std::wstring& name, Picture* picture) {
    RECT rect{};
    if (!GetWindowRect(window, &rect)) return {};
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return {};

    // The window is raised so nothing covers it, and painted before its pixels are read from the
    // screen, where Wine keeps what the window and its children painted. A window of another process
    // paints when that process gets to it: a picture of one colour is taken again until it shows
    // something, and is a failure when it never does.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    UniqueBitmap bitmap;
    std::vector<std::uint32_t> pixels;
    const ULONGLONG deadline = GetTickCount64() + 5000;
    do {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
        PumpMessagesFor(50);
        pixels = ScreenPixels(rect, bitmap);
    } while ((pixels.empty() || AllOneColour(pixels)) && GetTickCount64() < deadline);
    if (pixels.empty()) return {};
    if (AllOneColour(pixels)) {
        std::fprintf(stderr, "screenshot %ls: the picture is blank (every pixel %06X)\n", name.c_str(),
                     static_cast<unsigned>(pixels.front() & 0xFFFFFF));
        return {};
    }

    std::wstring arch = EnvironmentText(L"TARVIK_ARCH");
    if (arch.empty()) arch = sizeof(void*) == 8 ? L"win64" : L"win32";
    const std::wstring path = ScreenshotFolder() + L"\\" + arch + L"-" + name + L".png";
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return {};
    bool saved = false;
    {
        Gdiplus::Bitmap image(bitmap.Get(), nullptr);
        CLSID png;
        saved = PngEncoder(png) && image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    if (!saved) return {};
    if (picture) *picture = Picture(POINT{rect.left, rect.top}, width, height, std::move(pixels));
    return path;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return false;
    CloseHandle(info.hThread);
    process_.Reset(info.hProcess);
    id_ = info.dwProcessId;
    return true;
}

DWORD ChildProcess::WaitForExit(DWORD timeoutMs) {
    if (!process_) return 0;
    WaitFor([&] { return WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0; }, timeoutMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.Get(), &code);
    return code;
}

HWND ChildProcess::WaitForWindow(DWORD timeoutMs) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND window : TopLevelWindowsOf(id_)) {
                if (IsWindowVisible(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void ChildProcess::Kill() {
    if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.Get(), 1);
        WaitForSingleObject(process_.Get(), 5000);
    }
    process_.Reset();
}

std::wstring BesideTestProgram(const std::wstring& fileName) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    PathRemoveFileSpecW(path);
    return std::wstring(path) + L"\\" + fileName;
}

}  // namespace gui_test
