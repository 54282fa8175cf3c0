// The skinned controls in a real dialog: image choice per state, radio groups, animation timing,
// link countdowns, colour button drawing and the browser command of links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "framework/Dialog.h"
#include "framework/Dpi.h"
#include "framework/GdiplusSession.h"
#include "tests/harness/GuiTest.h"
#include "tests/ui/FakeSkinArchive.h"
#include "ui/CColorButton.h"
#include "ui/CGIFControl.h"
#include "ui/CColorText_Static.h"
#include "ui/CHyperLink.h"
#include "ui/CMYStatic.h"
#include "ui/CMyProgressCtrl.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CxSkinButton.h"
#include "ui/SkinPainting.h"

namespace {

using Face = CxSkinButton::Face;

// A white page that counts the link clicks it is told about.
class HostPage : public Dialog {
public:
    HostPage() : Dialog(300) {}
    std::vector<WPARAM> linkClicks;
    std::vector<int> buttonClicks;

protected:
    bool OnInitDialog() override {
        SetWindowPos(Handle(), HWND_TOP, 40, 40, 640, 420, SWP_SHOWWINDOW);
        return true;
    }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_LINK_CLICKED:
                linkClicks.push_back(wParam);
                return 0;
            case WM_COMMAND:
                if (HIWORD(wParam) == BN_CLICKED) buttonClicks.push_back(LOWORD(wParam));
                break;
            case WM_ERASEBKGND: {
                RECT client{};
                GetClientRect(Handle(), &client);
                FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
                return TRUE;
            }
        }
        return Dialog::HandleMessage(message, wParam, lParam);
    }
};

class ControlsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(page.CreateModeless(nullptr));
        ShowWindow(page.Handle(), SW_SHOW);
        UpdateWindow(page.Handle());
    }
    void TearDown() override { page.Destroy(); }

    // Repaints the control now and returns the face its last draw used.
    static Face Redrawn(CxSkinButton& button) {
        InvalidateRect(button.Handle(), nullptr, FALSE);
        UpdateWindow(button.Handle());
        return button.LastDrawnFace();
    }

    static void PointAt(HWND control) {
        RECT rect{};
        GetWindowRect(control, &rect);
        SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    }

    GdiplusSession gdiplus;
    HostPage page;
};

struct FaceCase {
    const char* what;
    DWORD style;
    bool withOver;
    bool withDisabled;
    bool checked;
    bool hovered;
    bool pressed;
    bool disabled;
    Face expected;
};

TEST_F(ControlsTest, SkinButtonChoosesTheImageOfItsState) {
    const FaceCase cases[] = {
        {"plain", BS_PUSHBUTTON, true, true, false, false, false, false, Face::Normal},
        {"hovered", BS_PUSHBUTTON, true, true, false, true, false, false, Face::Over},
        {"hovered without over image", BS_PUSHBUTTON, false, false, false, true, false, false, Face::Down},
        {"pressed", BS_PUSHBUTTON, true, true, false, false, true, false, Face::Down},
        {"disabled", BS_PUSHBUTTON, true, true, false, false, false, true, Face::Disabled},
        {"disabled without disabled image", BS_PUSHBUTTON, true, false, false, false, false, true, Face::Normal},
        {"checked check box", BS_AUTOCHECKBOX, true, false, true, false, false, false, Face::Down},
        {"disabled checked check box without disabled image", BS_AUTOCHECKBOX, true, false, true, false, false, true,
         Face::Down},
        {"push buttons cannot be checked", BS_PUSHBUTTON, true, false, true, false, false, false, Face::Normal},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        CxSkinButton button;
        ASSERT_TRUE(button.CreateButton(page.Handle(), 501, RECT{20, 20, 140, 60}, WS_VISIBLE | c.style));
        button.SetSkinImages(SkinImageFromFile(L"next1.png"), SkinImageFromFile(L"next2.png"),
                             c.withOver ? SkinImageFromFile(L"next3.png") : nullptr,
                             c.withDisabled ? SkinImageFromFile(L"next4.png") : nullptr);
        if (c.checked) SendMessageW(button.Handle(), BM_SETCHECK, BST_CHECKED, 0);
        if (c.hovered) PointAt(button.Handle());
        if (c.pressed) SendMessageW(button.Handle(), BM_SETSTATE, TRUE, 0);
        if (c.disabled) EnableWindow(button.Handle(), FALSE);
        EXPECT_EQ(c.expected, Redrawn(button));
        button.Destroy();
    }
}

TEST_F(ControlsTest, SkinButtonHoverEndsWhenTheMouseLeaves) {
    CxSkinButton button;
    ASSERT_TRUE(button.CreateButton(page.Handle(), 501, RECT{20, 20, 140, 60}, WS_VISIBLE | BS_PUSHBUTTON));
    button.SetSkinImages(SkinImageFromFile(L"next1.png"), SkinImageFromFile(L"next2.png"),
                         SkinImageFromFile(L"next3.png"), nullptr);
    PointAt(button.Handle());
    EXPECT_EQ(Face::Over, Redrawn(button));
    SetCursorPos(600, 600);
    EXPECT_TRUE(gui_test::WaitFor([&] { return !button.IsHovering(); }, 3000));
    EXPECT_EQ(Face::Normal, Redrawn(button));
}

TEST_F(ControlsTest, CheckingARadioSkinButtonUnchecksTheRestOfItsGroupOnly) {
    CxSkinButton tabs[3];
    CxSkinButton otherGroup;
    for (int i = 0; i < 3; ++i) {
        const DWORD style = WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0);
        ASSERT_TRUE(tabs[i].CreateButton(page.Handle(), 600 + i, RECT{10 + 200 * i, 39, 210 + 200 * i, 119}, style));
        tabs[i].SetSkinImages(SkinImageFromFile(L"1_Mode1_1.png"), SkinImageFromFile(L"1_Mode1_2.png"),
                              SkinImageFromFile(L"1_Mode1_3.png"), nullptr);
    }
    ASSERT_TRUE(otherGroup.CreateButton(page.Handle(), 610, RECT{10, 200, 60, 230},
                                        WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP));
    EXPECT_EQ(CxSkinButton::kRadioButton, tabs[0].ButtonKind());
    SendMessageW(tabs[0].Handle(), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(otherGroup.Handle(), BM_SETCHECK, BST_CHECKED, 0);

    SetCursorPos(5, 5);  // a click made with BM_CLICK does not depend on where the mouse is
    gui_test::Click(tabs[1].Handle());
    EXPECT_EQ(std::vector<int>{601}, page.buttonClicks);
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(tabs[0].Handle()));
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(tabs[1].Handle()));
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(tabs[2].Handle()));
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(otherGroup.Handle()));
    // Checking one after another without a message loop in between leaves the last one checked.
    SendMessageW(tabs[2].Handle(), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(tabs[0].Handle(), BM_SETCHECK, BST_CHECKED, 0);
    ASSERT_TRUE(gui_test::LetPostedMessagesRun(page.Handle()));
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(tabs[0].Handle()));
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(tabs[2].Handle()));
    // Clicking the checked one again keeps it checked.
    gui_test::Click(tabs[0].Handle());
    ASSERT_TRUE(gui_test::LetPostedMessagesRun(page.Handle()));
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(tabs[0].Handle()));
}

TEST_F(ControlsTest, CheckBoxSkinButtonTogglesOnClickAndSpace) {
    CxSkinButton box;
    ASSERT_TRUE(box.CreateButton(page.Handle(), 700, RECT{20, 20, 70, 50}, WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP));
    box.SetSkinImages(SkinImageFromFile(L"selectall1.png"), SkinImageFromFile(L"selectall2.png"), nullptr, nullptr);
    gui_test::Click(box.Handle());
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(box.Handle()));
    EXPECT_EQ(Face::Down, Redrawn(box));
    SetFocus(box.Handle());
    SendMessageW(box.Handle(), WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(box.Handle(), WM_KEYUP, VK_SPACE, 0xC0000001);
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(box.Handle()));
}

// Checking.gif with every frame delay set to 0.
std::vector<std::uint8_t> AnimationWithoutDelays() {
    std::vector<std::uint8_t> bytes;
    HANDLE file = CreateFileW((SkinFolder() + L"Checking.gif").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    // Graphic control extension: 21 F9 04 <flags> <delay lo> <delay hi> <transparent index> 00
    for (std::size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (bytes[i] == 0x21 && bytes[i + 1] == 0xF9 && bytes[i + 2] == 0x04 && bytes[i + 7] == 0x00) {
            bytes[i + 4] = 0;
            bytes[i + 5] = 0;
        }
    }
    return bytes;
}

TEST_F(ControlsTest, AnimationAdvancesWithItsFrameDelaysAndStopsOnTheSuccessPicture) {
    CGIFControl animation;
    ASSERT_TRUE(animation.CreateAnimation(page.Handle(), 800, RECT{20, 20, 80, 80}));
    ASSERT_TRUE(animation.SetAnimationImages(SkinImageFromFile(L"Checking2.gif"), SkinImageFromFile(L"tick.png"),
                                             nullptr));
    EXPECT_EQ(18u, animation.FrameCount());
    EXPECT_EQ(60u, animation.FrameDelayMs(0));

    animation.Start();
    EXPECT_TRUE(animation.IsRunning());
    EXPECT_EQ(0u, animation.ShownFrame());
    EXPECT_EQ(60u, animation.TimerDelay());
    std::vector<UINT> seen;
    gui_test::WaitFor(
        [&] {
            if (seen.empty() || seen.back() != animation.ShownFrame()) seen.push_back(animation.ShownFrame());
            return seen.size() >= 5;
        },
        3000);
    ASSERT_GE(seen.size(), 5u);
    // Frames go forward one at a time; a loaded machine may run two timer ticks between two looks.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const UINT step = (seen[i] + 18 - seen[i - 1]) % 18;
        EXPECT_TRUE(step >= 1 && step <= 2) << seen[i - 1] << " -> " << seen[i];
    }

    animation.Stop(CGIFControl::kSuccess);
    EXPECT_FALSE(animation.IsRunning());
    EXPECT_EQ(CGIFControl::kSuccess, animation.DisplayedMode());
    EXPECT_EQ(0u, animation.TimerDelay());
    EXPECT_TRUE(gui_test::WaitFor([&] { return animation.ShownFrame() == 0; }, 2000));
    EXPECT_FALSE(gui_test::CaptureWindow(animation.Handle(), L"ui-animation-success").empty());

    // No failure picture loaded: a failure stop shows the first frame.
    animation.Start();
    animation.Stop(CGIFControl::kFailure);
    EXPECT_EQ(CGIFControl::kAnimation, animation.DisplayedMode());
    EXPECT_EQ(0u, animation.ShownFrame());
}

TEST_F(ControlsTest, AnimationStopsOnItsWarningPictureOnlyWhenOneIsLoaded) {
    CGIFControl mark;
    ASSERT_TRUE(mark.CreateAnimation(page.Handle(), 801, RECT{20, 20, 36, 36}));
    ASSERT_TRUE(mark.SetAnimationImages(SkinImageFromFile(L"Checking.gif"), SkinImageFromFile(L"tick.png"),
                                        SkinImageFromFile(L"errortick.png")));
    mark.Stop(CGIFControl::kWarning);  // none loaded yet: the first frame
    EXPECT_EQ(CGIFControl::kAnimation, mark.DisplayedMode());
    ASSERT_TRUE(mark.LoadWarningImage(L"exclamation.png"));
    mark.Start();
    mark.Stop(CGIFControl::kWarning);
    EXPECT_EQ(CGIFControl::kWarning, mark.DisplayedMode());
}

namespace {

std::pair<POINT, POINT> RectInPage(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return {POINT{rect.left, rect.top}, POINT{rect.right, rect.bottom}};
}

LONG FontHeightOf(HWND control) {
    LOGFONTW description{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof(description), &description);
    return description.lfHeight;
}

}  // namespace

TEST_F(ControlsTest, AMoveToAMonitorOfAnotherDpiScalesTheLayoutFontsAndPainting) {
    const UINT start = page.LayoutDpi();
    const auto at = [](int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); };
    CColorText_Static text;
    ASSERT_TRUE(text.CreateText(page.Handle(), 810, RECT{20, 20, 220, 40}, L"\u6587\u5b57"));
    text.SetFontByHeight(-15, L"Tahoma");
    CxSkinButton button;
    ASSERT_TRUE(button.CreateButton(page.Handle(), 811, RECT{20, 60, 120, 100}, WS_VISIBLE | BS_PUSHBUTTON));
    // Laid out at the DPI the page is shown at.
    EXPECT_EQ(at(20, start), RectInPage(text.Handle()).first.x);
    EXPECT_EQ(at(-15, start), FontHeightOf(text.Handle()));

    // The system moves the window to a monitor of twice the DPI and suggests where it goes.
    const UINT doubled = start * 2;
    RECT frame{};
    GetWindowRect(page.Handle(), &frame);
    RECT suggested{frame.left + 10, frame.top + 10, frame.left + 10 + 2 * (frame.right - frame.left),
                   frame.top + 10 + 2 * (frame.bottom - frame.top)};
    SendMessageW(page.Handle(), WM_DPICHANGED, MAKEWPARAM(doubled, doubled), reinterpret_cast<LPARAM>(&suggested));
    RECT moved{};
    GetWindowRect(page.Handle(), &moved);
    EXPECT_TRUE(EqualRect(&moved, &suggested));
    EXPECT_EQ(doubled, page.LayoutDpi());
    EXPECT_EQ(doubled, DpiOfWindow(button.Handle()));
    const auto textRect = RectInPage(text.Handle());
    EXPECT_EQ(at(20, doubled), textRect.first.x);
    EXPECT_EQ(at(220, doubled), textRect.second.x);
    const auto buttonRect = RectInPage(button.Handle());
    EXPECT_EQ(at(60, doubled), buttonRect.first.y);
    EXPECT_EQ(at(100, doubled), buttonRect.second.y);
    EXPECT_EQ(at(-15, doubled), FontHeightOf(text.Handle()));

    // A control created now is placed at the new DPI too.
    CxSkinButton later;
    ASSERT_TRUE(later.CreateButton(page.Handle(), 812, RECT{300, 20, 340, 40}, WS_VISIBLE | BS_PUSHBUTTON));
    EXPECT_EQ(at(300, doubled), RectInPage(later.Handle()).first.x);

    // Painting at 96 DPI lands at the window's DPI: shapes and images alike.
    WindowDC screen(page.Handle());
    UniqueMemoryDC memory(CreateCompatibleDC(screen.Get()));
    UniqueBitmap canvas(CreateCompatibleBitmap(screen.Get(), at(60, doubled), at(60, doubled)));
    SelectedObject selected(memory.Get(), canvas.Get());
    const RECT all{0, 0, at(60, doubled), at(60, doubled)};
    FillRect(memory.Get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    Gdiplus::Bitmap red(4, 4, PixelFormat32bppARGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) red.SetPixel(x, y, Gdiplus::Color(255, 255, 0, 0));
    {
        const DpiPaintScale scale(memory.Get(), page.Handle());
        EXPECT_EQ(doubled, scale.Dpi());
        const RECT blue{0, 0, 10, 10};
        UniqueBrush brush(CreateSolidBrush(RGB(0, 0, 255)));
        FillRect(memory.Get(), &blue, brush.Get());
        DrawImageStretched(memory.Get(), &red, RECT{20, 20, 30, 30});
    }
    const auto looksLike = [&](int x, int y, COLORREF colour) {
        const COLORREF pixel = GetPixel(memory.Get(), x, y);
        return std::abs(GetRValue(pixel) - GetRValue(colour)) < 40 && std::abs(GetGValue(pixel) - GetGValue(colour)) < 40 &&
               std::abs(GetBValue(pixel) - GetBValue(colour)) < 40;
    };
    EXPECT_TRUE(looksLike(at(10, doubled) - 2, at(10, doubled) - 2, RGB(0, 0, 255)));
    EXPECT_TRUE(looksLike(at(10, doubled) + 2, at(10, doubled) + 2, RGB(255, 255, 255)));
    EXPECT_TRUE(looksLike(at(25, doubled), at(25, doubled), RGB(255, 0, 0)));
    // Inside both corners (the edges are smoothed by the interpolation).
    EXPECT_TRUE(looksLike(at(20, doubled) + 5, at(20, doubled) + 5, RGB(255, 0, 0)));
    EXPECT_TRUE(looksLike(at(30, doubled) - 5, at(30, doubled) - 5, RGB(255, 0, 0)));
    EXPECT_TRUE(looksLike(at(30, doubled) + 3, at(30, doubled) + 3, RGB(255, 255, 255)));
}

// A skin picture drawn larger (a button at 150 %) keeps its own colour out to its edges: no faint line
// of the background shows through around it.
TEST(SkinPicture, AScaledPictureKeepsItsColourToItsEdges) {
    GdiplusSession gdiplus;
    const HDC screen = GetDC(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen));
    UniqueBitmap canvas(CreateCompatibleBitmap(screen, 40, 40));
    ReleaseDC(nullptr, screen);
    SelectedObject selected(memory.Get(), canvas.Get());
    const RECT all{0, 0, 40, 40};
    FillRect(memory.Get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    Gdiplus::Bitmap red(4, 4, PixelFormat32bppARGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) red.SetPixel(x, y, Gdiplus::Color(255, 200, 0, 0));
    DrawImageStretched(memory.Get(), &red, RECT{10, 10, 30, 30});  // five times its size

    const struct {
        const char* where;
        int x, y;
    } edges[] = {{"top left", 10, 10},  {"top", 20, 10},    {"top right", 29, 10}, {"right", 29, 20},
                 {"bottom right", 29, 29}, {"bottom", 20, 29}, {"bottom left", 10, 29}, {"left", 10, 20}};
    for (const auto& edge : edges) {
        SCOPED_TRACE(edge.where);
        const COLORREF pixel = GetPixel(memory.Get(), edge.x, edge.y);
        EXPECT_NEAR(200, GetRValue(pixel), 12);
        EXPECT_NEAR(0, GetGValue(pixel), 12);
        EXPECT_NEAR(0, GetBValue(pixel), 12);
    }
    // Outside the rectangle the background is left alone.
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(memory.Get(), 9, 20));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(memory.Get(), 30, 20));
}

TEST_F(ControlsTest, AnimationWithoutDelaysShowsEachFrameFor70Milliseconds) {
    const std::vector<std::uint8_t> bytes = AnimationWithoutDelays();
    CGIFControl animation;
    ASSERT_TRUE(animation.CreateAnimation(page.Handle(), 800, RECT{20, 20, 36, 36}));
    ASSERT_TRUE(animation.SetAnimationImages(DecodeImageBytes(bytes.data(), bytes.size()), nullptr, nullptr));
    EXPECT_EQ(12u, animation.FrameCount());
    animation.Start();
    EXPECT_EQ(70u, animation.TimerDelay());
    EXPECT_TRUE(gui_test::WaitFor([&] { return animation.ShownFrame() == 2; }, 2000));
    EXPECT_EQ(70u, animation.TimerDelay());
}

TEST_F(ControlsTest, AnimationStartsAndStopsFromAWorkerThread) {
    CGIFControl animation;
    ASSERT_TRUE(animation.CreateAnimation(page.Handle(), 800, RECT{20, 20, 36, 36}));
    ASSERT_TRUE(animation.SetAnimationImages(SkinImageFromFile(L"Checking.gif"), nullptr,
                                             SkinImageFromFile(L"errortick.png")));
    std::thread([&] { animation.Start(); }).join();
    EXPECT_TRUE(gui_test::WaitFor([&] { return animation.IsRunning() && animation.ShownFrame() > 0; }, 2000));
    std::thread([&] { animation.Stop(CGIFControl::kFailure); }).join();
    EXPECT_TRUE(gui_test::WaitFor([&] { return !animation.IsRunning(); }, 2000));
    EXPECT_EQ(CGIFControl::kFailure, animation.DisplayedMode());
}

// Countdowns run on a short tick here: 20 ms stand for a second.
constexpr UINT kTick = 20;

TEST_F(ControlsTest, LinkCountdownClicksExactlyOnceAfterTheLastTick) {
    CMYStatic link;
    ASSERT_TRUE(link.CreateLink(page.Handle(), 2202, RECT{20, 20, 200, 40}, L"打开"));
    link.SetCountdownTick(kTick);
    link.StartCountdown(L"打开", 3, true, true, true);
    EXPECT_EQ(L"打开(3)", gui_test::GetText(link.Handle()));
    // Clicks are blocked while it counts.
    SendMessageW(page.Handle(), WM_COMMAND, MAKEWPARAM(2202, STN_CLICKED), reinterpret_cast<LPARAM>(link.Handle()));
    EXPECT_TRUE(page.linkClicks.empty());
    // What the link shows after each tick of its timer, until the click arrives: the ticks are counted
    // as they are handled, so the test does not depend on how fast they come.
    std::vector<std::wstring> afterTicks;
    const ULONGLONG deadline = GetTickCount64() + 6000;
    while (page.linkClicks.empty() && GetTickCount64() < deadline) {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (message.message == WM_TIMER && message.hwnd == link.Handle())
            afterTicks.push_back(gui_test::GetText(link.Handle()));
    }
    ASSERT_EQ(1u, page.linkClicks.size());
    EXPECT_EQ((std::vector<std::wstring>{L"打开(2)", L"打开(1)", L"打开"}), afterTicks);
    // The timer is gone: ten more ticks' time brings no second click.
    gui_test::WaitFor([] { return false; }, 10 * kTick);
    ASSERT_EQ(1u, page.linkClicks.size());
    EXPECT_EQ(2202u, page.linkClicks[0]);
    EXPECT_FALSE(link.IsCountingDown());
}

TEST_F(ControlsTest, LinkCountdownThatMayBeCancelledStopsOnAMousePress) {
    CMYStatic link;
    ASSERT_TRUE(link.CreateLink(page.Handle(), 2203, RECT{20, 20, 200, 40}, L"关闭"));
    link.SetCountdownTick(kTick);
    link.StartCountdown(L"关闭", 2, true, true, true);
    SendMessageW(link.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(link.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_FALSE(link.IsCountingDown());
    EXPECT_EQ(L"关闭", gui_test::GetText(link.Handle()));
    // The press itself is a click once the countdown no longer blocks it; nothing comes later.
    const std::size_t clicks = page.linkClicks.size();
    gui_test::WaitFor([] { return false; }, 10 * kTick);
    EXPECT_EQ(clicks, page.linkClicks.size());
}

// Draws the button into a bitmap as the system would ask it to and returns the pixels.
std::vector<COLORREF> DrawnPixels(CColorButton& button, UINT itemState, int width, int height) {
    WindowDC screen(nullptr);
    UniqueMemoryDC memory(CreateCompatibleDC(screen.Get()));
    UniqueBitmap bitmap(CreateCompatibleBitmap(screen.Get(), width, height));
    SelectedObject selected(memory.Get(), bitmap.Get());
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = itemState;
    item.hwndItem = button.Handle();
    item.hDC = memory.Get();
    item.rcItem = RECT{0, 0, width, height};
    button.Draw(item);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(GetPixel(memory.Get(), x, y));
    return pixels;
}

TEST_F(ControlsTest, DisabledPressedColourButtonKeepsItsBackgroundAndUsesTheDisabledTextColour) {
    constexpr COLORREF normalText = 0xFFFFFF, normalBack = 0x867560, hotText = 0x00FFFF, hotBack = 0x79654C;
    constexpr COLORREF disabledText = 0x0000FF, disabledBack = 0x00FF00, border = 0x352F28;
    CColorButton button;
    ASSERT_TRUE(button.CreateButton(page.Handle(), 103, RECT{20, 20, 120, 55}, L"确定"));
    button.SetFontByHeight(-24, L"微软雅黑", true, false);
    button.SetColours(normalText, normalBack, hotText, hotBack);
    button.SetDisabledColours(disabledText, disabledBack);
    button.SetBorderColour(border);

    const auto pixels = DrawnPixels(button, ODS_DISABLED | ODS_SELECTED, 100, 35);
    EXPECT_EQ(border, pixels[0]);
    EXPECT_EQ(normalBack, pixels[1 * 100 + 1]);
    auto count = [&](COLORREF colour) { return std::count(pixels.begin(), pixels.end(), colour); };
    EXPECT_GT(count(disabledText), 10);
    EXPECT_EQ(0, count(normalText));
    EXPECT_EQ(0, count(disabledBack));

    // Disabled and not pressed: the disabled background.
    const auto idle = DrawnPixels(button, ODS_DISABLED, 100, 35);
    EXPECT_EQ(disabledBack, idle[1 * 100 + 1]);

    // No text: border and background only.
    SetWindowTextW(button.Handle(), L"");
    const auto empty = DrawnPixels(button, 0, 100, 35);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(empty.size()),
              std::count(empty.begin(), empty.end(), normalBack) + std::count(empty.begin(), empty.end(), border));
}

TEST_F(ControlsTest, AColourButtonWithTheKeyboardFocusShowsItsFrameOnlyWhenCuesAreShown) {
    constexpr COLORREF back = 0x867560;
    CColorButton button;
    ASSERT_TRUE(button.CreateButton(page.Handle(), 103, RECT{20, 20, 120, 55}, L""));
    button.SetColours(0xFFFFFF, back, 0xFFFFFF, back);
    const auto plain = DrawnPixels(button, 0, 100, 35);
    const auto focused = DrawnPixels(button, ODS_FOCUS, 100, 35);
    const auto hidden = DrawnPixels(button, ODS_FOCUS | ODS_NOFOCUSRECT, 100, 35);
    EXPECT_EQ(plain, hidden);
    // The dotted frame lies three pixels inside the edges: on its rows and columns only.
    int changed = 0;
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 100; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * 100 + static_cast<std::size_t>(x);
            if (plain[at] == focused[at]) continue;
            ++changed;
            const bool onFrame = ((x == 3 || x == 96) && y >= 3 && y <= 31) || ((y == 3 || y == 31) && x >= 3 && x <= 96);
            EXPECT_TRUE(onFrame) << x << "," << y;
        }
    EXPECT_GT(changed, 60);
}

// The targets a link may open, decided by the link's own rule, and a refused target is never opened.
TEST_F(ControlsTest, HyperLinksOpenOnlyWebAddressesAndLocalFolders) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    folder.pop_back();  // no trailing backslash
    const std::wstring program = folder + L"\\tarvik-link-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    CloseHandle(CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    struct Case {
        std::wstring target;
        bool mayOpen;
    };
    const Case cases[] = {
        {L"https://www.tarvik.net/update", true},
        {L"HTTPS://WWW.TARVIK.NET/UPDATE", true},
        {L"http://tarvik.net/", true},
        {folder, true},
        {L"C:\\x.exe", false},
        {program, false},
        {folder + L"\\no-such-folder", false},
        {L"file:///C:/windows/system32/cmd.exe", false},
        {L"\\\\server\\share", false},
        {L"\\\\server\\share\\setup.exe", false},
        {L"javascript:alert(1)", false},
        {L"https://", false},
        {L"ftp://tarvik.net/", false},
        {L"https://a/\" & calc.exe & \"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.target));
        EXPECT_EQ(c.mayOpen, CHyperLink::MayOpen(c.target));
        if (c.mayOpen) continue;
        CHyperLink link;
        ASSERT_TRUE(link.CreateLink(page.Handle(), 2204, RECT{20, 20, 200, 40}, L"链接"));
        link.SetTarget(c.target, L"");
        EXPECT_FALSE(link.GotoTarget());
        EXPECT_FALSE(link.IsVisited());
    }
    DeleteFileW(program.c_str());
}

struct CommandCase {
    const wchar_t* registered;
    const wchar_t* target;
    const wchar_t* expected;  // null: refused
};

TEST(BrowserCommand, PassesTheTargetAsOneQuotedArgument) {
    const CommandCase cases[] = {
        {LR"("C:\Browser\browser.exe" -osint -url "%1")", L"https://example.com/a?b=1",
         LR"("C:\Browser\browser.exe" -osint -url "https://example.com/a?b=1")"},
        {LR"(C:\Browser\browser.exe %1)", L"https://example.com/", LR"(C:\Browser\browser.exe "https://example.com/")"},
        {LR"("C:\Browser\browser.exe")", L"https://example.com/", LR"("C:\Browser\browser.exe" "https://example.com/")"},
        {LR"("C:\Browser\browser.exe" "%1" %1)", L"https://a/", LR"("C:\Browser\browser.exe" "https://a/")"},
        {LR"("C:\Browser\browser.exe" "%1")", LR"(https://a/" & calc.exe & ")", nullptr},
        {LR"("C:\Browser\browser.exe" "%1")", L"C:\\folder\\", nullptr},
        {LR"("C:\Browser\browser.exe" "%1")", L"https://a/\r\nnext", nullptr},
        {LR"("C:\Browser\browser.exe" "%1")", L"", nullptr},
        {L"", L"https://a/", nullptr},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << testing::PrintToString(std::wstring(c.target)));
        const auto command = BuildBrowserCommand(c.registered, c.target);
        if (c.expected) {
            ASSERT_TRUE(command.has_value());
            EXPECT_EQ(std::wstring(c.expected), *command);
        } else {
            EXPECT_FALSE(command.has_value());
        }
    }
}

TEST_F(ControlsTest, ControlsGalleryScreenshot) {
    CPicStaticCtrl header;
    header.CreatePicture(page.Handle(), 0, RECT{0, 0, 640, 84});
    header.SetImage(SkinImageFromFile(L"header.png"));
    CxSkinButton next, back, check;
    next.CreateButton(page.Handle(), 901, RECT{20, 110, 140, 150}, WS_VISIBLE | BS_PUSHBUTTON);
    next.SetSkin(L"next1.png", L"next2.png", L"next3.png", L"next4.png");
    back.CreateButton(page.Handle(), 902, RECT{160, 110, 280, 150}, WS_VISIBLE | BS_PUSHBUTTON);
    back.SetSkin(L"back1.png", L"back2.png", L"back3.png");
    EnableWindow(next.Handle(), FALSE);
    check.CreateButton(page.Handle(), 903, RECT{300, 115, 350, 145}, WS_VISIBLE | BS_AUTOCHECKBOX);
    check.SetSkin(L"selectall1.png", L"selectall2.png", L"selectall1.png");
    SendMessageW(check.Handle(), BM_SETCHECK, BST_CHECKED, 0);
    CMyProgressCtrl empty, half;
    SendMessageW(page.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    empty.CreateProgress(page.Handle(), 904, RECT{20, 170, 420, 186});
    half.CreateProgress(page.Handle(), 905, RECT{20, 200, 420, 216});
    for (CMyProgressCtrl* bar : {&empty, &half}) {
        bar->SetColours(0xFF607585, 0xFFEFF2F5, 0x00000000);
        bar->SetBackColour(0xFFFFFF);
    }
    half.SetPos(60);
    CMYStatic link;
    link.CreateLink(page.Handle(), 906, RECT{20, 240, 200, 260}, L"使用手册");
    link.SetTransparent();
    CGIFControl busy;
    busy.CreateAnimation(page.Handle(), 907, RECT{450, 110, 530, 190});
    busy.LoadAnimation(L"rebootloading.gif", L"", L"");
    busy.Start();
    EXPECT_FALSE(gui_test::CaptureWindow(page.Handle(), L"ui-controls-gallery").empty());
}

}  // namespace
