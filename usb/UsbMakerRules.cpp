/*
 * Choices the USB maker makes with no window, each kept in one stand-alone function with no state:
 * refusing a stick that holds the program's or the work folder's drive, the order of the image
 * list, which files a job must fetch, one retry of a disk tool, and where a copy may write. Only
 * EnsureFolderOf touches the file system.
 */
#include "usb/UsbMakerRules.h"

#include <cwctype>
#include <filesystem>

namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool LettersHoldPath(const std::wstring& letters, const std::wstring& path) {
    // A path must begin with a letter and a colon. A network path or an empty path fails this
    // test, so it lies on no stick.
    if (path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != L':') return false;
    const wchar_t drive = static_cast<wchar_t>(std::towupper(path[0]));
    // The loop looks at each letter that a colon follows. For letters "E:F:" and path "f:\x", the
    // upper-cased F matches at i = 2. A last letter with no colon after it never matches.
    for (std::size_t i = 0; i + 1 < letters.size(); ++i) {
        if (letters[i + 1] == L':' && static_cast<wchar_t>(std::towupper(letters[i])) == drive) return true;
    }
    return false;
}

StickRefusal RefuseStick(const std::wstring& letters, const std::wstring& programPath, const std::wstring& workDir) {
    // The program's drive is tested first, so a stick that holds both the program and the work
    // folder gives ProgramDrive.
    if (LettersHoldPath(letters, programPath)) return StickRefusal::ProgramDrive;
    if (LettersHoldPath(letters, workDir)) return StickRefusal::WorkDrive;
    return StickRefusal::None;
}

std::vector<int> UsbOsListOrder(const std::vector<COnlinefileinfo>& entries, int split, int secondFirst,
                                int flagFirst, int flagSecond) {
    const int count = static_cast<int>(entries.size());
    // Clamping keeps both groups inside the table. With 6 entries, a split of 10 puts all of them
    // in the first group and leaves the second group empty.
    if (split < 0) split = 0;
    if (split > count) split = count;
    struct Group {
        int from, to, on;
    };
    const Group first{0, split, flagFirst == 1};
    const Group second{split, count, flagSecond == 1};
    std::vector<int> order;
    // Take 6 entries, all usbCapable, split 3, both flags 1 and secondFirst 1. The order is then
    // 3, 4, 5, 0, 1, 2.
    for (const Group& group : secondFirst == 1 ? std::vector<Group>{second, first} : std::vector<Group>{first, second}) {
        if (!group.on) continue;
        for (int i = group.from; i < group.to; ++i) {
            if (entries[i].usbCapable == 1) order.push_back(i);
        }
    }
    return order;
}

UsbDownloadPlan PlanUsbDownloads(const UsbJobFiles& files,
                                 const std::function<bool(COnlinefileinfo& entry)>& needsDownload) {
    UsbDownloadPlan plan;
    const auto add = [&](COnlinefileinfo* entry, int kind) {
        if (!entry || !needsDownload(*entry)) return false;
        tagDownloadTaskItem task;
        task.entry = entry;
        task.kind = kind;
        task.required = entry->requiredForUsb == 1;
        task.minimumBytes = kUsbMinimumFileBytes;
        plan.tasks.push_back(task);
        return true;
    };
    add(files.peImage, kUsbFileBoot);
    add(files.addOn, kUsbFileBoot);
    if (files.osImage) {
        // A ready flag is true exactly when no task was queued for that file. A null companion
        // therefore leaves companionReady true.
        plan.imageReady = !add(files.osImage, kUsbFileImage);
        plan.companionReady = !add(files.companion, kUsbFileCompanion);
    }
    return plan;
}

// The retry happens only on a nonzero code. The second result is returned as it is, and `runs`
// tells whether the retry happened.
int RunWithOneRetry(const std::function<int()>& run, int& runs) {
    runs = 1;
    int code = run();
    if (code == 0) return 0;
    runs = 2;
    return run();
}

bool FitsCopyPath(const std::wstring& path) { return !path.empty() && path.size() < MAX_PATH; }

bool EnsureFolderOf(const std::wstring& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return true;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}
