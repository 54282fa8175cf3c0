// The skinned message box and the start-up notice, run modally as the program runs them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "framework/Dialog.h"
#include "framework/GdiplusSession.h"
#include "framework/UiTask.h"
#include "tests/harness/GuiTest.h"
#include "ui/CMyMessageBox.h"
#include "ui/CTipsDlg.h"

namespace {

// Countdowns run on a short tick here: 20 ms stand for a second.
constexpr UINT kTick = 20;

// Stands in for the main window: a visible application window that owns the boxes.
class MainWindowStandIn : public Dialog {
public:
    MainWindowStandIn() : Dialog(300) {}

protected:
    bool OnInitDialog() override {
        SetWindowPos(Handle(), HWND_TOP, 100, 100, 920, 580, SWP_SHOWWINDOW);
        return true;
    }
};

class MessageBoxTest : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT here stops the test before any box is run when the owner window cannot be
        // created.
        ASSERT_TRUE(main.CreateModeless(nullptr));
        ShowWindow(main.Handle(), SW_SHOW);
    }
    // Destroys the owner after each test; every box of the test has closed by then, since each run
    // returns only when its loop ends.
    void TearDown() override { main.Destroy(); }

    // Runs the dialog modally; `whileShown` runs inside its loop once it is visible.
    template <typename ModalDialog>
    int RunWith(ModalDialog& dialog, const std::function<int(ModalDialog&)>& run,
                const std::function<void(HWND)>& whileShown) {
        // The task is posted before `run` starts, because `run` blocks until the dialog closes; it
        // is handled inside the dialog's own loop on this thread, so the by-reference captures
        // stay alive. If the dialog is not visible within 5 seconds, `whileShown` is skipped.
        PostTask(main.Handle(), [&] {
            if (gui_test::WaitFor([&] { return dialog.Handle() && IsWindowVisible(dialog.Handle()); }, 5000))
                whileShown(dialog.Handle());
        });
        return run(dialog);
    }
    int RunBox(CMyMessageBox& box, const std::function<void(HWND)>& whileShown) {
        return RunWith<CMyMessageBox>(box, [&](CMyMessageBox& b) { return b.Run(main.Handle()); }, whileShown);
    }

    // Outer size from GetWindowRect, frame and caption included, which the expected heights below
    // count.
    static SIZE SizeOf(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return SIZE{rect.right - rect.left, rect.bottom - rect.top};
    }
    // Null when the box has no control of that id; 103 is the first button and 104 the second.
    static HWND Button(HWND box, int id) { return GetDlgItem(box, id); }

    GdiplusSession gdiplus;
    MainWindowStandIn main;
};

TEST_F(MessageBoxTest, ShortMessageGivesTheMinimumSize) {
    CMyMessageBox box(L"短消息，十个字而已。", MB_OK, false);
    SIZE size{};
    std::wstring okCaption;
    HWND owner = nullptr;
    const int result = RunBox(box, [&](HWND window) {
        size = SizeOf(window);
        okCaption = gui_test::GetText(Button(window, 103));
        owner = GetWindow(window, GW_OWNER);
        // An MB_OK box has only the first button.
        EXPECT_EQ(nullptr, Button(window, 104));
        gui_test::Click(Button(window, 103));
    });
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(350, size.cx);
    EXPECT_EQ(45, box.TextHeight());
    // 40 + 20 + 45 + 25 + 35 + 20 = 185: the fixed parts of the layout around a 45-pixel message.
    EXPECT_EQ(40 + 20 + 45 + 25 + 35 + 20, size.cy);
    EXPECT_EQ(L"确定", okCaption);
    EXPECT_EQ(main.Handle(), owner);
}

TEST_F(MessageBoxTest, LongLinesWidenTheBoxAndEveryLineAddsHeight) {
    const std::wstring line = L"这是一行相当长的消息文本，用来检查消息框会随着最宽的一行变宽。";
    // Four copies of one long line, joined by newlines, so both width and height must grow.
    CMyMessageBox box(line + L"\n" + line + L"\n" + line + L"\n" + line, MB_OK | MB_ICONWARNING, false);
    SIZE size{};
    RunBox(box, [&](HWND window) {
        size = SizeOf(window);
        gui_test::Click(Button(window, 103));
    });
    EXPECT_GT(size.cx, 350);
    EXPECT_GT(box.TextHeight(), 45);
    // Same sum as the short box, with the measured text height in place of 45: only the message's
    // height varies.
    EXPECT_EQ(40 + 20 + box.TextHeight() + 25 + 35 + 20, size.cy);
}

TEST_F(MessageBoxTest, AutoClosingYesNoBoxLeftAloneSaysYesAfterItsCountdown) {
    CMyMessageBox box(L"下载完成，是否立即重启？", MB_YESNO | MB_ICONQUESTION, true);
    box.SetCountdownSeconds(2);
    box.SetCountdownTick(kTick);
    std::wstring captionDuringCountdown;
    // `whileShown` only reads captions and never clicks, so the box must close on its own: 2
    // counts of 20 ms.
    const int result = RunBox(box, [&](HWND window) {
        captionDuringCountdown = gui_test::GetText(Button(window, 103));
        EXPECT_EQ(L"否", gui_test::GetText(Button(window, 104)));
    });
    EXPECT_EQ(IDYES, result);
    // The count is shown in the first button's caption while it runs.
    EXPECT_EQ(L"是(2)", captionDuringCountdown);
}

TEST_F(MessageBoxTest, PressingIntoTheBoxStopsTheCountdownAndTheBoxWaits) {
    CMyMessageBox box(L"下载完成，是否立即重启？", MB_YESNO | MB_ICONQUESTION, true);
    box.SetCountdownSeconds(2);
    box.SetCountdownTick(kTick);
    bool stillOpen = false;
    std::wstring restored;
    const int result = RunBox(box, [&](HWND window) {
        // A press and release at client point (200, 80), inside the box, stop the countdown.
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 80));
        PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(200, 80));
        // Well past the end of the countdown that was stopped.
        gui_test::WaitFor([] { return false; }, 10 * kTick);
        stillOpen = IsWindowVisible(window) != FALSE;
        restored = gui_test::GetText(Button(window, 103));
        gui_test::ClickLater(Button(window, 104));
    });
    EXPECT_TRUE(stillOpen);
    // Once stopped, the caption loses its count.
    EXPECT_EQ(L"是", restored);
    EXPECT_EQ(IDNO, result);
}

TEST_F(MessageBoxTest, EscapeSaysNo) {
    // Escape gives IDNO even for the box that has only an OK button.
    for (const UINT type : {static_cast<UINT>(MB_YESNO), static_cast<UINT>(MB_OK)}) {
        CMyMessageBox box(L"确定要退出吗？", type | MB_ICONQUESTION, false);
        const int result = RunBox(box, [&](HWND window) {
            // Sent to the focused control, or to the box itself when nothing has focus.
            PostMessageW(GetFocus() ? GetFocus() : window, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        EXPECT_EQ(IDNO, result);
    }
}

TEST_F(MessageBoxTest, TabVisitsTheButtonsInOrderFromTheFirst) {
    CMyMessageBox box(L"继续吗？", MB_YESNO | MB_ICONQUESTION, false);
    std::vector<int> focused;
    const int result = RunBox(box, [&](HWND window) {
        focused.push_back(GetDlgCtrlID(GetFocus()));
        for (int i = 0; i < 2; ++i) {
            PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
            // Lets the posted Tab be handled before focus is read.
            gui_test::LetPostedMessagesRun(window);
            focused.push_back(GetDlgCtrlID(GetFocus()));
        }
        PostMessageW(GetFocus() ? GetFocus() : window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    // Focus starts on the first button, moves to the second and wraps back to the first.
    EXPECT_EQ((std::vector<int>{103, 104, 103}), focused);
    EXPECT_EQ(IDNO, result);
}

TEST_F(MessageBoxTest, FirstButtonSaysYesOrOk) {
    CMyMessageBox yesNo(L"继续吗？", MB_YESNO, false);
    EXPECT_EQ(IDYES, RunBox(yesNo, [&](HWND window) { gui_test::ClickLater(Button(window, 103)); }));
    CMyMessageBox ok(L"完成。", MB_OK, false);
    EXPECT_EQ(IDOK, RunBox(ok, [&](HWND window) { gui_test::ClickLater(Button(window, 103)); }));
}

// What the timer below saw of the box a worker asked for.
struct SeenBox {
    HWND main = nullptr;
    HWND box = nullptr;
    HWND owner = nullptr;
    DWORD thread = 0;
};
SeenBox seenBox;

// Runs inside whatever message loop the test thread is in, the box's own included: presses Yes.
void CALLBACK PressYesOnTheWorkersBox(HWND, UINT, UINT_PTR timer, DWORD) {
    for (HWND window : gui_test::TopLevelWindowsOf(GetCurrentProcessId())) {
        // Skips the main window, hidden windows, and any window without control 103.
        if (window == seenBox.main || !IsWindowVisible(window) || !GetDlgItem(window, 103)) continue;
        // Killed before acting so the box is pressed once only.
        KillTimer(nullptr, timer);
        seenBox.box = window;
        seenBox.owner = GetWindow(window, GW_OWNER);
        seenBox.thread = GetWindowThreadProcessId(window, nullptr);
        // Posted, not sent, so the box handles the click in its own loop.
        PostMessageW(GetDlgItem(window, 103), BM_CLICK, 0, 0);
        return;
    }
}

TEST_F(MessageBoxTest, WorkerThreadsBoxRunsOnTheMainWindowsThread) {
    // Only `main` is set; the other fields go back to empty from any earlier run.
    seenBox = SeenBox{main.Handle()};
    std::atomic<int> result{0};
    // Every 100 ms until a box shows up.
    SetTimer(nullptr, 0, 100, PressYesOnTheWorkersBox);
    // The worker only asks; the test expects the box itself to be created on this thread.
    std::thread worker([&] { result = CMyMessageBox::Show(main.Handle(), L"工作线程的提问", MB_YESNO | MB_ICONQUESTION, false); });
    // The box and the timer both depend on this thread's messages being handled during the wait;
    // `result` is atomic because the worker writes it while this thread reads it.
    EXPECT_TRUE(gui_test::WaitFor([&] { return result != 0; }, 10000));
    worker.join();
    EXPECT_EQ(IDYES, result);
    ASSERT_NE(nullptr, seenBox.box);
    EXPECT_EQ(main.Handle(), seenBox.owner);
    EXPECT_EQ(GetCurrentThreadId(), seenBox.thread);
}

struct IconCase {
    const wchar_t* name;
    UINT type;
    const wchar_t* text;
};

TEST_F(MessageBoxTest, ScreenshotOfEachKind) {
    const IconCase cases[] = {
        {L"information", MB_OK, L"系统镜像已下载完成并通过校验。"},
        {L"question", MB_YESNO | MB_ICONQUESTION, L"备份已完成，是否立即重启电脑开始安装？\n重启前请保存正在编辑的文件。"},
        {L"warning", MB_OK | MB_ICONWARNING, L"磁盘 C: 的可用空间不足 10 GB，\n请清理后重新检测。"},
        {L"error", MB_OK | MB_ICONERROR, L"下载失败：无法连接服务器。"},
    };
    // The icon's place and the message's, in the box's client coordinates: the icon 46 x 45 at
    // (20, 60), the message right of it from x = 86.
    constexpr RECT kIcon{20, 60, 66, 105};
    std::vector<std::vector<std::uint32_t>> icons;
    for (const IconCase& c : cases) {
        // MB_YESNO is a nonzero bit, so the third argument is true only for the question case.
        CMyMessageBox box(c.text, c.type, c.type & MB_YESNO);
        std::wstring shot;
        gui_test::Picture picture;
        RunBox(box, [&](HWND window) {
            shot = gui_test::CaptureWindow(window, std::wstring(L"ui-message-box-") + c.name, &picture);
            // The checks run only when the capture yielded a picture; the screenshot file is
            // checked either way.
            if (!picture.Empty()) {
                RECT client{};
                GetClientRect(window, &client);
                const RECT icon = picture.FromClient(window, kIcon);
                // An icon is drawn: a picture of many colours, not the plain body.
                EXPECT_GE(picture.ColourCount(icon), 8) << c.name;
                icons.push_back(picture.Area(icon));
                // The message is drawn in black right of the icon, between the caption bar and the buttons.
                const RECT message =
                    picture.FromClient(window, RECT{86, 45, client.right - 20, client.bottom - 60});
                // At least 50 near-black pixels between the icon, the caption bar and the buttons.
                EXPECT_GE(picture.CountNear(message, RGB(0, 0, 0), 0x30), 50) << c.name;
            }
            gui_test::ClickLater(Button(window, 103));
        });
        EXPECT_FALSE(shot.empty()) << c.name;
    }
    // Each kind has an icon of its own.
    ASSERT_EQ(std::size(cases), icons.size());
    // Pairwise comparison: the 4 kinds give 6 pairs.
    for (std::size_t i = 0; i < icons.size(); ++i)
        for (std::size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_TRUE(icons[i] != icons[j])
                << cases[i].name << " and " << cases[j].name << " show the same icon";
}

TEST_F(MessageBoxTest, NoticeIgnoresEscapeAndEnterAndClosesItself) {
    CTipsDlg notice;
    // The notice counts 10 ticks, so it stays open about 2 seconds.
    notice.SetCountdownTick(200);  // 10 counts: long enough for the keys and the picture
    bool openAfterKeys = false;
    SIZE size{};
    std::wstring link;
    std::wstring shot;
    const ULONGLONG started = GetTickCount64();
    const int result = RunWith<CTipsDlg>(
        notice, [&](CTipsDlg& dialog) { return static_cast<int>(dialog.DoModal(main.Handle())); },
        [&](HWND window) {
            size = SizeOf(window);
            link = gui_test::GetText(GetDlgItem(window, 2202));
            // Each key goes both to the notice and to its link (2202), so neither of them may
            // close it.
            for (const WPARAM key : {VK_ESCAPE, VK_RETURN}) {
                PostMessageW(window, WM_KEYDOWN, key, 0);
                PostMessageW(GetDlgItem(window, 2202), WM_KEYDOWN, key, 0);
            }
            // Lets the posted keys be handled before checking that the notice is still open.
            gui_test::LetPostedMessagesRun(main.Handle());
            openAfterKeys = IsWindowVisible(window) != FALSE;
            shot = gui_test::CaptureWindow(window, L"ui-notice");
        });
    EXPECT_TRUE(openAfterKeys);
    // Closing on its own still returns IDOK.
    EXPECT_EQ(IDOK, result);
    // At least 9 of the 10 ticks, 1800 ms, passed before it closed.
    EXPECT_GE(GetTickCount64() - started, 9u * 200);
    EXPECT_EQ(580, size.cx);
    EXPECT_EQ(435, size.cy);
    // The link shows the full count of 10 when it opens.
    EXPECT_EQ(L"知道了(10)", link);
    EXPECT_FALSE(shot.empty());
}

TEST_F(MessageBoxTest, NoticeClosesWhenItsLinkIsClicked) {
    CTipsDlg notice;
    const int result = RunWith<CTipsDlg>(
        notice, [&](CTipsDlg& dialog) { return static_cast<int>(dialog.DoModal(main.Handle())); },
        [&](HWND window) { PostMessageW(GetDlgItem(window, 2202), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); });
    EXPECT_EQ(IDOK, result);
}

}  // namespace
