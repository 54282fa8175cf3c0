#pragma once
// What a boot hand-off must leave in a boot store, read from the simulated store itself rather than
// from the commands that were run: a commands' record can look right while the store says otherwise.
#include <gtest/gtest.h>

#include <string>

#include "framework/TextConvert.h"
#include "machine/BootToolRecorder.h"

// From the store itself: the boot manager's one-shot sequence names exactly one entry, new since
// `before`, that starts the installer environment `peFile` from a ramdisk; the default entry, the
// time-out and the display order are those of `before`. Returns the entry's identifier.
inline std::wstring ExpectOneShotBootIntoInstaller(SimulatedBootStore before, SimulatedBootStore after,
                                                   const std::wstring& peFile) {
    const std::string dump = after.Text();
    BootStoreObject* manager = after.Find(L"{bootmgr}");
    const BootStoreObject* managerBefore = before.Find(L"{bootmgr}");
    EXPECT_TRUE(manager && managerBefore) << dump;
    if (!manager || !managerBefore) return {};
    for (const wchar_t* unchanged : {L"default", L"timeout", L"displayorder"}) {
        const std::wstring* now = manager->Find(unchanged);
        const std::wstring* was = managerBefore->Find(unchanged);
        EXPECT_EQ(now ? *now : L"<none>", was ? *was : L"<none>") << WideToUtf8(unchanged) << "\n" << dump;
    }
    const std::wstring* sequence = manager->Find(L"bootsequence");
    EXPECT_TRUE(sequence) << "no one-shot sequence\n" << dump;
    if (!sequence) return {};
    const std::wstring entryId = *sequence;
    EXPECT_TRUE(entryId.size() > 2 && entryId.front() == L'{' && entryId.back() == L'}' &&
                entryId.find(L' ') == std::wstring::npos)
        << "the sequence names one entry: " << WideToUtf8(entryId);
    for (const wchar_t* other : {L"{current}", L"{default}", L"{bootmgr}"})
        EXPECT_NE(entryId, other) << dump;
    EXPECT_EQ(before.Find(entryId), nullptr) << "not a new entry\n" << dump;
    const BootStoreObject* entry = after.Find(entryId);
    EXPECT_TRUE(entry) << "the sequence names no entry of the store\n" << dump;
    if (!entry) return entryId;
    EXPECT_EQ(entry->type, L"osloader") << dump;
    for (const wchar_t* device : {L"device", L"osdevice"}) {
        const std::wstring* value = entry->Find(device);
        EXPECT_TRUE(value && value->rfind(L"ramdisk=", 0) == 0 &&
                    value->find(L"\\" + peFile + L",") != std::wstring::npos)
            << WideToUtf8(device) << " does not start " << WideToUtf8(peFile) << "\n" << dump;
    }
    return entryId;
}
