// Draws Chinese text in the font faces the program asks for and saves a screenshot, so a person can
// check that the Wine prefix renders them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "tests/harness/GuiTest.h"

namespace {

class FontSampleDialog : public Dialog {
public:
    FontSampleDialog() : Dialog(200) {}
    std::wstring screenshot;

protected:
    bool OnInitDialog() override {
        SetWindowTextW(Handle(), L"字体检查 — Tarvik");
        SetWindowPos(Handle(), HWND_TOP, 0, 0, 640, 360, SWP_SHOWWINDOW);
        ShowWindow(GetDlgItem(Handle(), IDOK), SW_HIDE);
        ShowWindow(GetDlgItem(Handle(), 1001), SW_HIDE);
        const wchar_t* faces[] = {L"微软雅黑", L"Microsoft YaHei", L"宋体", L"SimSun", L"黑体", L"MS Shell Dlg"};
        int top = 10;
        for (const wchar_t* face : faces) {
            fonts_.emplace_back(CreateFontW(-18, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY,
                                            0, face));
            const std::wstring text = std::wstring(face) + L"：正在检测系统环境，一键重装 Windows 10";
            HWND label = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 10, top, 610, 30, Handle(),
                                         nullptr, nullptr, nullptr);
            SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.back().Get()), TRUE);
            top += 44;
        }
        PostMessageW(Handle(), WM_APP + 20, 0, 0);
        return true;
    }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_APP + 20:
                gui_test::WaitFor([] { return false; }, 300);
                screenshot = gui_test::CaptureWindow(Handle(), L"framework-chinese-fonts");
                EndDialog(IDOK);
                return 0;
        }
        return Dialog::HandleMessage(message, wParam, lParam);
    }

private:
    std::vector<UniqueFont> fonts_;
};

TEST(ChineseText, RendersInTheProgramsFontFaces) {
    FontSampleDialog dialog;
    EXPECT_EQ(IDOK, dialog.DoModal(nullptr));
    EXPECT_FALSE(dialog.screenshot.empty());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dialog.screenshot.c_str()));
}

}  // namespace
