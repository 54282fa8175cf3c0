// The protected-volume dialog on simulated machines with encrypted volumes: the rows it lists, the
// two removal choices run through the recorder drive-encryption tool until the volumes read
// unprotected or suspended, the skip link, and readyEvent signalled on every way out.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "reinstall/CAdInfo.h"
#include "tests/harness/GuiTest.h"
#include "tests/reinstall/HandoffFixture.h"

namespace {

// Substring check on the recorder's command log or on any text; an empty part always counts as
// found, since find returns 0 for it.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds a one-disk machine with volumes C: (partition 1, active) and L: (partition 2, file root
// "l"). Both arguments go straight into the JSON "encryption" strings, so they must hold no quote
// or backslash. Going by the tests, "on" gives a dialog row and "off" or "none" give none: on/on
// lists two rows, on/off and on/none one, off/none zero.
std::string Machine(const char* encryptionC, const char* encryptionL) {
    return std::string(R"({"disks": [{"number": 0, "sizeBytes": 107374182400, "partitions": [
        {"start": 1048576, "length": 53687091200, "active": true},
        {"start": 53688139776, "length": 21474836480}]}],
      "volumes": [
        {"letter": "C:", "disk": 0, "partition": 1, "encryption": ")") + encryptionC + R"(", "decryptionStep": 40},
        {"letter": "L:", "disk": 0, "partition": 2, "root": "l", "encryption": ")" + encryptionL + R"(", "decryptionStep": 40}]})";
}

// Zero timeout, so the check never blocks; where the signal comes later, callers wrap it in
// WaitFor.
bool ReadySignalled(CTarvikApp& app) { return WaitForSingleObject(app.readyEvent.Get(), 0) == WAIT_OBJECT_0; }

class AdInfo : public ::testing::Test {
protected:
    // The machine and its app are made first and the skin loaded before the dialog exists. The 20
    // ms poll interval is set before CreateModeless. The 350x300 size set here is what the layout
    // test later reads back as the client area.
    void Open(const std::string& json) {
        pc = std::make_unique<HandoffMachine>(json);
        ASSERT_TRUE(pc->app);
        pc->app->LoadSkinArchive();
        dialog = std::make_unique<CAdInfo>();
        dialog->pollIntervalMs = 20;
        ASSERT_TRUE(dialog->CreateModeless(nullptr));
        SetWindowPos(dialog->Handle(), nullptr, 100, 100, 350, 300, SWP_NOZORDER);
        ShowWindow(dialog->Handle(), SW_SHOW);
    }
    // Destroys the dialog before the machine it queries, the reverse of the order Open made them
    // in.
    void TearDown() override {
        dialog.reset();
        pc.reset();
    }
    // Done once the dialog's handle is no longer a window. The default is 10 s; the slower removal
    // paths pass 20000.
    bool Closed(DWORD timeoutMs = 10000) {
        return gui_test::WaitFor([&] { return !IsWindow(dialog->Handle()); }, timeoutMs);
    }
    std::unique_ptr<HandoffMachine> pc;
    std::unique_ptr<CAdInfo> dialog;
};

// "75.0%" gives 75 and the comma form "0,0%" gives 0. The tool's error text, the out-of-range 1234
// and empty output each give -1, so -1 means no usable percentage.
TEST(AdInfoProgress, ThePercentageIsReadFromTheToolsStatusBlock) {
    struct Case {
        const wchar_t* output;
        int expected;
    } cases[] = {
        {L"Volume C: []\r\n    Conversion Status:    Decryption in Progress\r\n    Percentage Encrypted: 75.0%\r\n", 75},
        {L"    Percentage Encrypted:  0,0%", 0},
        {L"    Percentage Encrypted: 100.0%", 100},
        {L"ERROR: An error occurred (code 0x80070003)", -1},
        {L"    Percentage Encrypted: 1234%", -1},
        {L"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(CAdInfo::PercentEncrypted(c.output), c.expected);
}

// No row is listed, so the dialog closes with no click and still signals ready.
TEST_F(AdInfo, WithNoProtectedVolumeItClosesAtOnceAndSignalsReady) {
    Open(Machine("off", "none"));
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(ReadySignalled(*pc->app));
    EXPECT_TRUE(dialog->Rows().empty());
}

// Both volumes start checked, and ready stays unsignalled while the dialog waits for a choice.
TEST_F(AdInfo, FullDecryptionRunsUntilTheVolumesReadUnprotected) {
    Open(Machine("on", "on"));
    ASSERT_TRUE(gui_test::WaitFor([&] { return dialog->Rows().size() == 2; }));
    EXPECT_FALSE(ReadySignalled(*pc->app));
    for (const CAdInfo::Row& row : dialog->Rows()) EXPECT_TRUE(row.checked);
    const HWND list = gui_test::FindControl(dialog->Handle(), CAdInfo::kListId);
    ASSERT_TRUE(gui_test::WaitFor([&] { return ListView_GetItemCount(list) == 2; }));
    EXPECT_FALSE(gui_test::CaptureWindow(dialog->Handle(), L"adinfo-listed").empty());

    dialog->pollIntervalMs = 300;  // slow enough to see the bars between two status queries
    gui_test::Click(gui_test::FindControl(dialog->Handle(), CAdInfo::kDecryptChoiceId));
    EXPECT_EQ(dialog->Choice(), CAdInfo::Removal::Decrypt);
    gui_test::Click(gui_test::FindControl(dialog->Handle(), CAdInfo::kRemoveId));
    // Once the run starts, Remove is greyed out.
    EXPECT_FALSE(gui_test::IsEnabled(gui_test::FindControl(dialog->Handle(), CAdInfo::kRemoveId)));
    // Progress shows while the tool works.
    ASSERT_TRUE(gui_test::WaitFor([&] {
        // A row counts as in progress only strictly between 0 and 100, since a bar at either end
        // is not mid-run.
        for (const CAdInfo::Row& row : dialog->Rows())
            if (row.progress > 0 && row.progress < 100) return true;
        return false;
    }));
    EXPECT_FALSE(gui_test::CaptureWindow(dialog->Handle(), L"adinfo-decrypting").empty());
    // Waits up to 20 s because decryption goes on over several status polls. Afterwards each row
    // is done and unchecked.
    ASSERT_TRUE(gui_test::WaitFor([&] { return ReadySignalled(*pc->app); }, 20000));
    for (const CAdInfo::Row& row : dialog->Rows()) {
        EXPECT_TRUE(row.done);
        EXPECT_FALSE(row.checked);
    }
    ASSERT_TRUE(Closed());
    ULONG status = 0;
    // Reads C:'s protection straight from the simulated machine, not from the dialog's rows.
    ASSERT_TRUE(pc->machine->ReadVolumeProtection(L"C:", &status));
    EXPECT_EQ(status, 2u);
    const std::string record = RecordText(pc->record);
    // "-off C:" is the full decryption. "-status L:" shows the tool was asked about the second
    // volume too.
    EXPECT_TRUE(Contains(record, "manage-bde.exe\" -off C:")) << record;
    EXPECT_TRUE(Contains(record, "-status L:")) << record;
}

// The choice is left untouched, so Suspend must already be selected. Remove alone then runs the
// protector-disable command with a reboot count of 1 and never -off.
TEST_F(AdInfo, SuspendingForOneRestartIsTheDefaultAndQuick) {
    Open(Machine("on", "off"));
    ASSERT_TRUE(gui_test::WaitFor([&] { return dialog->Rows().size() == 1; }));
    EXPECT_EQ(dialog->Choice(), CAdInfo::Removal::Suspend);
    gui_test::Click(gui_test::FindControl(dialog->Handle(), CAdInfo::kRemoveId));
    ASSERT_TRUE(Closed(20000));
    EXPECT_TRUE(ReadySignalled(*pc->app));
    const std::string record = RecordText(pc->record);
    EXPECT_TRUE(Contains(record, "-protectors -disable C: -RebootCount 1")) << record;
    EXPECT_FALSE(Contains(record, "-off C:")) << record;
}

TEST_F(AdInfo, LooksLikeTheProgramsBoxesWithNothingClippedAndItsCloseButtonLetsTheRestartGoOn) {
    Open(Machine("on", "on"));
    ASSERT_TRUE(gui_test::WaitFor([&] { return dialog->Rows().size() == 2; }));
    const HWND window = dialog->Handle();
    // No system caption: the dark band with the title and the close button is the dialog's own.
    EXPECT_EQ(0, GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);
    RECT client{};
    GetClientRect(window, &client);
    // The client area equals the whole 350x300 window set in Open, so no frame takes space from
    // it.
    EXPECT_EQ(350, client.right);
    EXPECT_EQ(300, client.bottom);
    EXPECT_EQ(std::vector<std::wstring>{}, gui_test::ControlsOutsideTheirParents(window));
    // Every control below the band, with a margin to the bottom edge.
    for (const int id : {CAdInfo::kWarningId, CAdInfo::kSuspendChoiceId, CAdInfo::kDecryptChoiceId, CAdInfo::kListId,
                         CAdInfo::kRemoveId, CAdInfo::kSkipId}) {
        RECT rect{};
        GetWindowRect(gui_test::FindControl(window, id), &rect);
        // Treats the RECT as two POINTs to turn screen coordinates into the dialog's client
        // coordinates.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_GE(rect.top, CAdInfo::kCaptionHeight) << id;
        EXPECT_LE(rect.bottom, client.bottom - 8) << id;
    }
    gui_test::Picture picture;
    ASSERT_FALSE(gui_test::CaptureWindow(window, L"adinfo-skinned", &picture).empty());
    // The band is dark, the body white.
    EXPECT_GT(picture.CountNear(RECT{2, 2, 200, 30}, 0x372F28, 8), 3500);
    EXPECT_GT(picture.CountNear(RECT{2, 40, 14, 290}, 0xFFFFFF, 0), 2000);

    EXPECT_FALSE(ReadySignalled(*pc->app));
    // The caption's own close button signals ready without running any decryption command.
    gui_test::Click(gui_test::FindControl(window, CAdInfo::kCloseId));
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(ReadySignalled(*pc->app));
    EXPECT_FALSE(Contains(RecordText(pc->record), "manage-bde.exe\" -off")) << RecordText(pc->record);
}

TEST_F(AdInfo, EscapeIsTheCloseButtonAndEnterStartsNothingByItself) {
    Open(Machine("on", "on"));
    ASSERT_TRUE(gui_test::WaitFor([&] { return dialog->Rows().size() == 2; }));
    const HWND window = dialog->Handle();
    const HWND list = gui_test::FindControl(window, CAdInfo::kListId);
    SetFocus(list);
    // The key-up lParam sets the previous-state and transition bits, as a real key release does.
    // Enter must neither close the dialog nor signal ready.
    PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(list, WM_KEYUP, VK_RETURN, 0xC0000000);
    ASSERT_TRUE(gui_test::LetPostedMessagesRun(window));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(ReadySignalled(*pc->app));

    // Escape closes like the close button: ready is signalled and neither -off nor -protectors
    // appears in the record.
    PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(list, WM_KEYUP, VK_ESCAPE, 0xC0000000);
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(ReadySignalled(*pc->app));
    EXPECT_FALSE(Contains(RecordText(pc->record), "manage-bde.exe\" -off")) << RecordText(pc->record);
    EXPECT_FALSE(Contains(RecordText(pc->record), "-protectors")) << RecordText(pc->record);
}

TEST_F(AdInfo, SkippingSignalsReadyAndLeavesTheVolumesProtected) {
    Open(Machine("on", "none"));
    ASSERT_TRUE(gui_test::WaitFor([&] { return dialog->Rows().size() == 1; }));
    const HWND skip = gui_test::FindControl(dialog->Handle(), CAdInfo::kSkipId);
    // Sent as the WM_COMMAND a static control's click notification produces, with the control's
    // handle as lParam.
    SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(CAdInfo::kSkipId, STN_CLICKED), reinterpret_cast<LPARAM>(skip));
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(ReadySignalled(*pc->app));
    ULONG status = 0;
    ASSERT_TRUE(pc->machine->ReadVolumeProtection(L"C:", &status));
    // C: keeps the same protection status it started with, and no manage-bde command was recorded
    // at all.
    EXPECT_EQ(status, 1u);
    EXPECT_FALSE(Contains(RecordText(pc->record), "manage-bde")) << RecordText(pc->record);
}

}  // namespace
