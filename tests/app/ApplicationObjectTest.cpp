// The application object as the runtime environment: what its constructor sets up, the one-object
// rule of TheApp() and the download engine's creation.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/TarvikApp.h"

namespace {

TEST(ApplicationObject, ConstructorSetsLocationsNamesAndTheReadyEvent) {
    CTarvikApp app;
    EXPECT_EQ(&app, &TheApp());

    ASSERT_FALSE(app.programPath.empty());
    EXPECT_EQ(app.programDir + L"\\" + app.programName, app.programPath);
    EXPECT_EQ(L"app_object_test.exe", app.programName);
    EXPECT_FALSE(app.systemDir.empty());
    ASSERT_GE(app.windowsDir.size(), 2u);
    EXPECT_EQ(app.windowsDir.substr(0, 2), app.systemDrive);
    EXPECT_EQ(sizeof(void*) == 8 ? 0 : 1, app.os64Bit);  // this machine's Windows is 64-bit

    // Configured values are their keys' names until the built-in configuration is read.
    const std::pair<const std::wstring*, const wchar_t*> keys[] = {
        {&app.workDirName, L"OemDirName"},      {&app.peFilePrefix, L"OemPrefix"},
        {&app.shortPrefix, L"OemshortPrefix"},  {&app.usbLabelNormal, L"usblablenormal"},
        {&app.usbLabelShort, L"usblableshort"}, {&app.linkTarget1, L"faqlink"},
        {&app.linkTarget2, L"homepagelink"},    {&app.catalogueMarker, L"FlagMarkstr"},
        {&app.personalKey, L"PersonalKey"},     {&app.worldKey, L"WorldKey"},
        {&app.bootTitle, L"Peboottitle"},       {&app.contactInfo, L"qqinfo"},
    };
    for (const auto& [member, key] : keys) EXPECT_EQ(key, *member);

    EXPECT_EQ(-1, app.systemPartitionIndex);
    EXPECT_EQ(2, app.reinstallPeIndex);
    EXPECT_EQ(2, app.usbPeIndex);
    EXPECT_EQ(-1, app.selectedOsIndex);
    EXPECT_EQ(20, app.stallSampleLimit);
    EXPECT_EQ(102400, app.slowSpeedBytes);
    EXPECT_EQ(1, app.workDirPlacement);
    EXPECT_FALSE(app.showToolWindows);
    EXPECT_EQ(0, app.restartOnExit);
    EXPECT_FALSE(app.identityText.empty());
    EXPECT_FALSE(app.workDir.empty());

    EXPECT_EQ(RegisterWindowMessageW(app.identityText.c_str()), app.instanceProbeMessage);

    // Manual reset, not signalled at first.
    ASSERT_TRUE(app.readyEvent.IsValid());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(app.readyEvent.Get(), 0));
    SetEvent(app.readyEvent.Get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app.readyEvent.Get(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app.readyEvent.Get(), 0));
}

TEST(ApplicationObject, TheAppIsTheNewestLiveObject) {
    CTarvikApp outer;
    {
        CTarvikApp inner;
        EXPECT_EQ(&inner, &TheApp());
    }
    CTarvikApp later;
    EXPECT_EQ(&later, &TheApp());
}

TEST(ApplicationObject, ProfileKeyLivesUnderTheCurrentUser) {
    CTarvikApp app;
    UniqueRegKey key = app.OpenProfileKey();
    ASSERT_TRUE(key.IsValid());
    const DWORD value = 7;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), L"probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                            sizeof(value)));
    const std::wstring path = L"Software\\" + app.profileKeyName + L"\\" + app.identityText;
    DWORD read = 0, size = sizeof(read);
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"probe", RRF_RT_REG_DWORD, nullptr, &read, &size));
    EXPECT_EQ(value, read);
    RegDeleteValueW(key.Get(), L"probe");
}

TEST(ApplicationObject, WithoutAnEngineEveryCallFailsAndTriesAgainFromAnyThread) {
    CTarvikApp app;
    app.toolsDir = L"C:\\tools-that-are-not-there";
    std::atomic<int> successes{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int call = 0; call < 5; ++call) successes += app.EnsureDownloadEngine() ? 1 : 0;
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(0, successes.load());
    EXPECT_EQ(nullptr, app.downloadEngine);
    EXPECT_FALSE(app.EnsureDownloadEngine());
}

}  // namespace
