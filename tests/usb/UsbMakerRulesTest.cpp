// The USB maker's window-free decisions: which stick is refused, the image list's groups and order,
// which files a job fetches and which readiness it starts with, the disk tool's single retry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/UsbMakerRules.h"

namespace {

TEST(UsbStickRefusal, TheStickHoldingTheProgramOrTheWorkFolderIsRefused) {
    const struct {
        const wchar_t* letters;
        const wchar_t* program;
        const wchar_t* work;
        StickRefusal expected;
    } cases[] = {
        {L"E:", L"E:\\tools\\tarvik.exe", L"D:\\TarvikDown", StickRefusal::ProgramDrive},
        {L"F:E:", L"e:\\tarvik.exe", L"D:\\TarvikDown", StickRefusal::ProgramDrive},  // any letter, any case
        {L"E:F:", L"C:\\tarvik.exe", L"f:\\TarvikDown", StickRefusal::WorkDrive},
        {L"E:", L"C:\\tarvik.exe", L"D:\\TarvikDown", StickRefusal::None},
        {L"E:", L"\\\\server\\share\\tarvik.exe", L"", StickRefusal::None},  // no drive: on no stick
        {L"无盘符", L"E:\\tarvik.exe", L"E:\\x", StickRefusal::None},          // a stick without letters
        {L"EE", L"E:\\tarvik.exe", L"", StickRefusal::None},                  // "E" alone is no letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, RefuseStick(c.letters, c.program, c.work)) << c.letters << L" " << c.program;
    }
}

COnlinefileinfo Entry(const wchar_t* id, int usbCapable) {
    COnlinefileinfo entry;
    entry.id = id;
    entry.usbCapable = usbCapable;
    return entry;
}

TEST(UsbOsList, GroupsAreSwitchedAndOrderedAndOnlyUsbImagesAreListed) {
    // Split at 2: a, b | c, d, e. b and e are not for USB sticks.
    const std::vector<COnlinefileinfo> entries = {Entry(L"a", 1), Entry(L"b", 0), Entry(L"c", 1), Entry(L"d", 1),
                                                  Entry(L"e", 0)};
    const struct {
        int split, secondFirst, flagFirst, flagSecond;
        std::vector<int> expected;
    } cases[] = {
        {2, 0, 1, 1, {0, 2, 3}},
        {2, 1, 1, 1, {2, 3, 0}},
        {2, 0, 0, 1, {2, 3}},
        {2, 1, 1, 0, {0}},
        {2, 0, 0, 0, {}},
        {9, 1, 1, 1, {0, 2, 3}},   // a split past the end: everything in the first group
        {-3, 0, 1, 1, {0, 2, 3}},  // a negative split: everything in the second group
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, UsbOsListOrder(entries, c.split, c.secondFirst, c.flagFirst, c.flagSecond))
            << c.split << " " << c.secondFirst << " " << c.flagFirst << " " << c.flagSecond;
    }
}

TEST(UsbDownloadPlanning, FilesAreFetchedInOrderAndPresentOnesAreReadyAtOnce) {
    COnlinefileinfo pe, addOn, image, companion;
    pe.id = L"pe";
    pe.requiredForUsb = 1;
    addOn.id = L"addon";
    image.id = L"image";
    image.requiredForUsb = 1;
    companion.id = L"companion";
    const UsbJobFiles all{&pe, &addOn, &image, &companion};
    const auto missing = [](std::initializer_list<const COnlinefileinfo*> which) {
        return [which](COnlinefileinfo& entry) {
            for (const COnlinefileinfo* w : which) {
                if (w == &entry) return true;
            }
            return false;
        };
    };

    UsbDownloadPlan plan = PlanUsbDownloads(all, missing({&pe, &addOn, &image, &companion}));
    ASSERT_EQ(4u, plan.tasks.size());
    const COnlinefileinfo* order[] = {&pe, &addOn, &image, &companion};
    const int kinds[] = {kUsbFileBoot, kUsbFileBoot, kUsbFileImage, kUsbFileCompanion};
    const bool required[] = {true, false, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(order[i], plan.tasks[i].entry);
        EXPECT_EQ(kinds[i], plan.tasks[i].kind);
        EXPECT_EQ(required[i], plan.tasks[i].required);
        EXPECT_EQ(5242880u, plan.tasks[i].minimumBytes);  // 5 MiB whatever the catalogue says
    }
    EXPECT_FALSE(plan.imageReady);
    EXPECT_FALSE(plan.companionReady);

    // The image is there, the companion is not.
    plan = PlanUsbDownloads(all, missing({&companion}));
    ASSERT_EQ(1u, plan.tasks.size());
    EXPECT_TRUE(plan.imageReady);
    EXPECT_FALSE(plan.companionReady);

    // A job without OS image: neither the image nor the companion is asked for, nobody waits for them.
    int asked = 0;
    plan = PlanUsbDownloads(UsbJobFiles{&pe, nullptr, nullptr, &companion}, [&](COnlinefileinfo& entry) {
        ++asked;
        EXPECT_NE(&companion, &entry);
        return true;
    });
    EXPECT_EQ(1, asked);
    ASSERT_EQ(1u, plan.tasks.size());
    EXPECT_EQ(&pe, plan.tasks[0].entry);
    EXPECT_TRUE(plan.imageReady);
    EXPECT_TRUE(plan.companionReady);
}

TEST(UsbDiskTool, RunsOnceMoreAfterAFailureAndNoMore) {
    const struct {
        std::vector<int> codes;
        int runs;
        int result;
    } cases[] = {{{0}, 1, 0}, {{3, 0}, 2, 0}, {{3, 7}, 2, 7}, {{-1, -1}, 2, -1}};
    for (const auto& c : cases) {
        std::size_t next = 0;
        int runs = 0;
        const int result = RunWithOneRetry([&] { return c.codes.at(next++); }, runs);
        EXPECT_EQ(c.runs, runs);
        EXPECT_EQ(static_cast<std::size_t>(c.runs), next);
        EXPECT_EQ(c.result, result);
    }
}

TEST(UsbCopyPath, PathsOfTheCopyLimitOrLongerAreRefused) {
    EXPECT_TRUE(FitsCopyPath(L"E:\\images\\win10.gho"));
    EXPECT_TRUE(FitsCopyPath(std::wstring(259, L'a')));
    EXPECT_FALSE(FitsCopyPath(std::wstring(260, L'a')));
    EXPECT_FALSE(FitsCopyPath(L""));
}

}  // namespace
