// The USB disk inventory and the USB disk list on simulated machines: which disks are USB disks, their
// numbers, models and capacities, the letters of their volumes, and the list following a stick that
// is plugged in and pulled out again (the device-change message makes the list ask anew).
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <memory>
#include <string>

#include "app/TarvikApp.h"
#include "framework/TextConvert.h"
#include "framework/Window.h"
#include "tests/harness/GuiTest.h"
#include "tests/inspect/MachineFixture.h"
#include "usb/CMyusbListbox.h"
#include "usb/CUsbDiskInventory.h"

namespace {

// One SATA system disk (C:) and the disks given, in interface order.
std::string Describe(const std::string& moreDisks, const std::string& moreVolumes) {
    return R"({ "disks": [
      { "number": 0, "busType": 11, "product": "SATA SSD", "sizeBytes": 256060514304,
        "partitions": [ { "start": 1048576, "length": 255000000000 } ] })" + moreDisks + R"( ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1 })" + moreVolumes + R"( ] })";
}

const std::string kStick = R"(,
      { "number": 2, "busType": 7, "removable": true, "vendor": "Kingston", "product": "DataTraveler 3.0",
        "sizeBytes": 15631122432,
        "partitions": [ { "start": 1048576, "length": 1073741824, "type": "0x0C" },
                        { "start": 1074790400, "length": 14000000000 } ] })";
const std::string kStickVolumes = R"(,
    { "letter": "N:", "disk": 2, "partition": 2 }, { "letter": "M:", "disk": 2, "partition": 1 })";

// A machine whose disks can be swapped while the program runs, as a stick goes in and out.
class PluggableMachine : public Machine {
public:
    Machine* current = nullptr;
    bool RestartComputer() override { return false; }
    std::unique_ptr<DiskInterfaceList> OpenDiskInterfaces() override { return current->OpenDiskInterfaces(); }
    std::unique_ptr<MachineDevice> OpenDevice(const std::wstring& path, DWORD access, DWORD share) override {
        return current->OpenDevice(path, access, share);
    }
    DWORD LogicalDriveStrings(DWORD length, wchar_t* buffer) override {
        return current->LogicalDriveStrings(length, buffer);
    }
    UINT DriveType(const std::wstring& root) override { return current->DriveType(root); }
};

class UsbDiskTest : public ::testing::Test {
protected:
    void SetUp() override { app.LoadSkinArchive(); }  // the list's check pictures
    std::unique_ptr<SimulatedMachine> Load(const std::string& json) {
        std::wstring error;
        auto machine = LoadDescription(folder, json, &error);
        EXPECT_TRUE(machine) << WideToUtf8(error);
        return machine;
    }
    CTarvikApp app;
    TempFolder folder;
};

TEST_F(UsbDiskTest, OnlyUsbDisksAreListedInNumberOrderWithTheirTexts) {
    // Interfaces in the order 3, 1: a fixed USB hard disk without vendor text, then the stick.
    const auto machine = Load(Describe(R"(,
      { "number": 3, "busType": 7, "product": "USB HDD", "sizeBytes": 2000398934016,
        "partitions": [ { "start": 1048576, "length": 2000000000000 } ] },
      { "number": 1, "busType": 7, "removable": true, "vendor": "SanDisk ", "product": "Cruzer",
        "sizeBytes": 8004304896, "partitions": [ { "start": 1048576, "length": 8000000000 } ] })",
                                       R"(,
    { "letter": "P:", "disk": 3, "partition": 1 }, { "letter": "M:", "disk": 1, "partition": 1 },
    { "letter": "R:", "type": "cdrom" })"));
    ASSERT_TRUE(machine);
    CUsbDiskInventory inventory(machine.get());
    inventory.Refresh();

    ASSERT_EQ(2u, inventory.Disks().size());
    const usb_disk_info& stick = inventory.Disks()[0];
    const usb_disk_info& hdd = inventory.Disks()[1];
    EXPECT_EQ(1u, stick.deviceNumber);
    EXPECT_EQ(3u, hdd.deviceNumber);
    EXPECT_EQ(L"SanDisk Cruzer", stick.model);
    EXPECT_EQ(L"USB HDD", hdd.model);  // no vendor text: only the product follows the (empty) placeholder
    EXPECT_EQ(1u, stick.removable);
    EXPECT_EQ(0u, hdd.removable);
    // Whole cylinders of 255 x 63 sectors of 512 bytes.
    constexpr std::uint64_t kCylinder = 255ull * 63 * 512;
    EXPECT_EQ(8004304896ull / kCylinder * kCylinder, stick.sizeBytes);
    EXPECT_EQ(7u, stick.busType);
    EXPECT_EQ(1, inventory.FindDeviceNumber(stick.devicePath));
    std::wstring upper = stick.devicePath;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    if (upper != stick.devicePath) {
        EXPECT_EQ(-1, inventory.FindDeviceNumber(upper));
    }
    EXPECT_EQ(-1, inventory.FindDeviceNumber(L"\\\\?\\nothing"));

    // Letters of fixed and removable volumes of any bus; never the optical drive.
    for (const usb_driver_letter_info& letter : inventory.Letters()) EXPECT_NE(L"R:", letter.letter);
    std::wstring letter;
    EXPECT_TRUE(inventory.FindLetterByKey(L"3:1", letter, false));
    EXPECT_EQ(L"P:", letter);
    EXPECT_TRUE(inventory.FindLetterByKey(L"0:1", letter, true));
    EXPECT_EQ(L"C:", letter);
    EXPECT_FALSE(inventory.FindLetterByKey(L"1:2", letter, false));
    EXPECT_EQ(CUsbDiskInventory::NoLetter(), letter);
}

TEST_F(UsbDiskTest, AStickWithTwoVolumesGivesBothLettersInLetterOrder) {
    const auto machine = Load(Describe(kStick, kStickVolumes));
    ASSERT_TRUE(machine);
    CUsbDiskInventory inventory(machine.get());
    inventory.Refresh();
    ASSERT_EQ(1u, inventory.Disks().size());
    int count = 0;
    std::wstring last;
    inventory.LastLetterOfDisk(2, count, last);
    EXPECT_EQ(2, count);
    EXPECT_EQ(L"N:", last);
    std::wstring first;
    EXPECT_TRUE(inventory.FirstLetterOfDisk(2, first));
    EXPECT_EQ(L"M:", first);
    std::wstring text = L"x";
    EXPECT_TRUE(inventory.AppendLettersOfDisk(inventory.Disks()[0].devicePath, text));
    EXPECT_EQ(L"xM:N:", text);
    EXPECT_FALSE(inventory.AppendLettersOfDisk(L"\\\\?\\gone", text));
    EXPECT_EQ(L"xM:N:", text);
    inventory.LastLetterOfDisk(7, count, last);
    EXPECT_EQ(0, count);
    EXPECT_EQ(CUsbDiskInventory::NoLetter(), last);
    EXPECT_TRUE(inventory.FirstLetterOfDisk(7, first));
    EXPECT_EQ(CUsbDiskInventory::NoLetter(), first);
}

// Up to GB the nearest whole unit (a stick is never shown bigger than it is by more than half a unit),
// from TB on rounded down.
TEST(UsbCapacityText, StepsOfAThousandToTheNearestUpToGigabytesAndDownAbove) {
    const struct {
        std::uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {512, L"512 bytes"},       {999, L"999 bytes"},       {1000, L"1 KB"},
        {999999, L"1 MB"},         {8004304896, L"8 GB"},     {15631122432, L"16 GB"},
        {1073741824, L"1 GB"},     {1499999999, L"1 GB"},     {1500000000, L"2 GB"},
        {999499999, L"999 MB"},    {999500000, L"1 GB"},      {999600000000, L"1000 GB"},
        {2000398934016, L"2 TB"},  {2999999999999, L"2 TB"}, {0, L"0 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, CUsbDiskInventory::FormatCapacity(c.bytes)) << c.bytes;
}

TEST(UsbInventoryWithoutMachine, HasNoDisks) {
    CUsbDiskInventory inventory(nullptr);
    inventory.Refresh();
    EXPECT_TRUE(inventory.Disks().empty());
    EXPECT_TRUE(inventory.Letters().empty());
}

// A window standing in for the USB maker page: it fills its disk list anew on every device change.
class DiskPage : public Window {
public:
    explicit DiskPage(CUsbDiskInventory& inventory) : list(inventory) {}
    bool Open() {
        if (!Create(L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, RECT{0, 0, 500, 200}, nullptr, 0)) return false;
        return list.CreateList(Handle(), 10602, RECT{10, 10, 490, 190});
    }
    CMyusbListbox list;
    bool showFixed = false;

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_DEVICECHANGE) {
            list.FillDisks(showFixed);
            return TRUE;
        }
        return Window::HandleMessage(message, wParam, lParam);
    }
};

TEST_F(UsbDiskTest, TheListFollowsAStickThatIsPluggedInAndPulledOut) {
    const auto without = Load(Describe("", ""));
    const auto with = Load(Describe(kStick, kStickVolumes));
    ASSERT_TRUE(without && with);
    PluggableMachine machine;
    machine.current = without.get();
    CUsbDiskInventory inventory(&machine);
    DiskPage page(inventory);
    ASSERT_TRUE(page.Open());
    page.list.FillDisks(false);
    EXPECT_EQ(0, page.list.RowCount());

    machine.current = with.get();
    SendMessageW(page.Handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    ASSERT_EQ(1, page.list.RowCount());
    const std::wstring path = page.list.RowText(0);
    EXPECT_EQ(inventory.Disks()[0].devicePath, path);
    const std::wstring caption = page.list.RowCaption(path);
    // Letters and names readable: "M: N:", vendor and product apart.
    EXPECT_NE(std::wstring::npos, caption.find(L"M: N:")) << WideToUtf8(caption);
    EXPECT_NE(std::wstring::npos, caption.find(L"Kingston DataTraveler 3.0")) << WideToUtf8(caption);
    EXPECT_NE(std::wstring::npos, caption.find(L"16 GB")) << WideToUtf8(caption);
    SendMessageW(page.list.Handle(), LB_SETCURSEL, 0, 0);
    EXPECT_FALSE(gui_test::CaptureWindow(page.Handle(), L"usb-disk-list").empty());

    // Pulled out: the row goes at the next device change; until then its caption is its path.
    machine.current = without.get();
    inventory.Refresh();
    EXPECT_EQ(path, page.list.RowCaption(path));
    SendMessageW(page.Handle(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
    EXPECT_EQ(0, page.list.RowCount());
}

TEST_F(UsbDiskTest, EveryRowDrawsItsDisksCaption) {
    // The stick with two letters, and a stick without vendor text or letter.
    const auto machine = Load(Describe(kStick + R"(,
      { "number": 4, "busType": 7, "removable": true, "product": "U", "sizeBytes": 4004304896,
        "partitions": [ { "start": 1048576, "length": 4000000000 } ] })",
                                       kStickVolumes));
    ASSERT_TRUE(machine);
    CUsbDiskInventory inventory(machine.get());
    DiskPage page(inventory);
    ASSERT_TRUE(page.Open());
    page.list.FillDisks(false);
    ASSERT_EQ(2, page.list.RowCount());
    const std::wstring captions[] = {L"M: N:  [磁盘 2]  Kingston DataTraveler 3.0  (16 GB)",
                                     L"(无盘符)  [磁盘 4]  U  (4 GB)"};
    SendMessageW(page.list.Handle(), LB_SETCURSEL, 1, 0);
    gui_test::Picture picture;
    ASSERT_FALSE(gui_test::CaptureWindow(page.Handle(), L"usb-disk-list-rows", &picture).empty());
    // The captions' grey, and how far antialiased text may stray from it.
    constexpr COLORREF kCaptionInk = RGB(0x67, 0x67, 0x67);
    constexpr int kInkTolerance = 0x30;
    RECT ink[2]{};
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(captions[row], page.list.RowCaption(page.list.RowText(row))) << row;
        // The caption starts 55 pixels in, right of the check mark, in the list's grey text colour.
        RECT rect{};
        SendMessageW(page.list.Handle(), LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
        EXPECT_EQ(CMyusbListbox::kRowHeight, rect.bottom - rect.top);
        const RECT band =
            picture.FromClient(page.list.Handle(), RECT{rect.left + 55, rect.top, rect.right, rect.bottom});
        EXPECT_GE(picture.CountNear(band, kCaptionInk, kInkTolerance), 30)
            << "no caption drawn in row " << row;
        ink[row] = picture.BoundsNear(band, kCaptionInk, kInkTolerance);
    }
    // The first caption is much longer: each row draws its own disk.
    EXPECT_GT(ink[0].right, ink[1].right + 60);
}

TEST_F(UsbDiskTest, AFixedUsbDiskIsOfferedOnlyWhileFixedDisksAreShown) {
    const auto machine = Load(Describe(R"(,
      { "number": 1, "busType": 7, "product": "USB HDD", "sizeBytes": 1000204886016,
        "partitions": [ { "start": 1048576, "length": 1000000000000 } ] })",
                                       ""));
    ASSERT_TRUE(machine);
    CUsbDiskInventory inventory(machine.get());
    DiskPage page(inventory);
    ASSERT_TRUE(page.Open());
    page.list.FillDisks(false);
    EXPECT_EQ(0, page.list.RowCount());
    page.list.FillDisks(true);
    EXPECT_EQ(1, page.list.RowCount());
}

}  // namespace
