#include "usb/Chotkey.h"

#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "texts/usbmaker_texts.h"

namespace {

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

struct TabSkin {
    const char* caption;
    const char* normal;
    const char* down;
    const char* over;
    const char* table;
};
constexpr TabSkin kTabs[] = {
    {lit::HotkeyCaptionTab1, lit::HotkeyTab1Image1, lit::HotkeyTab1Image2, lit::HotkeyTab1Image3, lit::HotkeyList1},
    {lit::HotkeyCaptionTab2, lit::HotkeyTab2Image1, lit::HotkeyTab2Image2, lit::HotkeyTab2Image3, lit::HotkeyList2},
    {lit::HotkeyCaptionTab3, lit::HotkeyTab3Image1, lit::HotkeyTab3Image2, lit::HotkeyTab3Image3, lit::HotkeyList3},
};

}  // namespace

bool Chotkey::OnInitDialog() {
    const HWND dialog = Handle();
    // Centred on the owner (the main window), or on the screen without one.
    RECT area{};
    const HWND owner = GetWindow(dialog, GW_OWNER);
    if (!owner || !GetWindowRect(owner, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int width = ScaleToDpi(kWidth, LayoutDpi());
    const int height = ScaleToDpi(kHeight, LayoutDpi());
    SetWindowPos(dialog, nullptr, area.left + ((area.right - area.left) - width) / 2,
                 area.top + ((area.bottom - area.top) - height) / 2, width, height, SWP_NOZORDER);

    background_.CreatePicture(dialog, 0, RECT{0, 0, kWidth, kHeight}, WS_VISIBLE | WS_DISABLED | WS_CLIPSIBLINGS);
    background_.SetImageName(Text(lit::HotkeyBackground));
    close_.CreateButton(dialog, kCloseId, RECT{687, 0, 720, 30}, WS_VISIBLE | BS_PUSHBUTTON, Text(lit::HotkeyCaptionClose));
    close_.SetSkin(Text(lit::HotkeyClose1), Text(lit::HotkeyClose2), Text(lit::HotkeyClose3));
    for (int i = 0; i < 3; ++i) {
        const TabSkin& skin = kTabs[i];
        const RECT tab{134 * i, 60, 134 * (i + 1), 100};
        tabs_[i].CreateButton(dialog, kFirstTabId + i, tab,
                              WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON | BS_PUSHLIKE | (i == 0 ? WS_GROUP : 0),
                              Text(skin.caption));
        tabs_[i].SetSkin(Text(skin.normal), Text(skin.down), Text(skin.over));
        pictures_[i].CreatePicture(dialog, kFirstPictureId + i, RECT{14, 113, 706, 386},
                                   (i == 0 ? WS_VISIBLE : 0) | WS_CLIPSIBLINGS);
        pictures_[i].SetImageName(Text(skin.table));
    }
    for (const Window* top : {static_cast<const Window*>(&close_), static_cast<const Window*>(&pictures_[0])})
        SetWindowPos(top->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Each one goes on top: the last one placed, the first tab, leads the order Tab follows.
    for (int i = 2; i >= 0; --i)
        SetWindowPos(tabs_[i].Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    for (auto& picture : pictures_)
        SetWindowPos(picture.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(tabs_[0].Handle(), BM_SETCHECK, BST_CHECKED, 0);
    currentTab_ = 1;
    return true;
}

void Chotkey::OnTab(int tab) {
    if (tab == currentTab_ || tab < 1 || tab > 3) return;
    ShowWindow(pictures_[currentTab_ - 1].Handle(), SW_HIDE);
    ShowWindow(pictures_[tab - 1].Handle(), SW_SHOW);
    currentTab_ = tab;
}

LRESULT Chotkey::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                const int id = LOWORD(wParam);
                if (id == kCloseId) {
                    EndDialog(IDOK);
                    return 0;
                }
                if (id >= kFirstTabId && id < kFirstTabId + 3) {
                    OnTab(id - kFirstTabId + 1);
                    return 0;
                }
            }
            break;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
}
