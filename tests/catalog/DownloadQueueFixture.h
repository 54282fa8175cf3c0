#pragma once
// Shared by the download queue and download page tests: an application object with a work folder,
// catalogue entries whose links point at the local test server, the file bytes the server generates,
// and an engine stand-in that plays a script of task states poll by poll.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../foundation/TempFolder.h"
#include "app/TarvikApp.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/DownWrapper.h"
#include "foundation/Md5.h"
#include "foundation/ProtectedLiteral.h"
#include "tests/harness/GuiTest.h"
#include "texts/app_texts.h"

namespace download_test {

// byte(i) = (i * 7) % 251, as the test server generates /gen/<n>.
inline std::string Pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

inline std::wstring Md5Hex(const std::string& bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.FinishHex();
}

inline std::wstring Environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

inline std::wstring EnginePath() { return gui_test::BesideTestProgram(RevealLiteralW(lit::AppEngineFileName)); }

// The real engine beside the test program. It reports no speed for its first moments: 40 polls of 50 ms
// before a stall.
inline void UseRealEngine(CTarvikApp& app) {
    app.downloadPollMs = 50;
    app.stallSampleLimit = 40;
    auto engine = std::make_shared<DownWrapper>(EnginePath());
    ASSERT_TRUE(engine->Init());
    app.downloadEngine = engine;
}

// An engine that answers from a script instead of the network: for every query of a task, the
// script fills the task-info record from the task's address and the number of the poll (1 first).
// A task that the script reports complete gets its file written (with `completeBytes`) first.
class ScriptedEngine : public DownWrapper {
public:
    using Script = std::function<void(const std::wstring& address, int poll, DownloadTaskInfo& info)>;

    explicit ScriptedEngine(Script script) : script_(std::move(script)) {}

    bool Init() override { return true; }
    void Uninit() override {}
    int CreateTask(const DownloadTaskParams& params) override {
        std::lock_guard guard(lock_);
        Task task;
        task.address = params.sourceAddress;
        task.path = std::wstring(params.targetFolder) + L"\\" + params.fileName;
        task.fileName = params.fileName;
        tasks_[++lastTask_] = task;
        created.push_back(task.address);
        return lastTask_;
    }
    bool StartTask(int task) override {
        std::lock_guard guard(lock_);
        return tasks_.count(task) != 0 && tasks_[task].address.find(L"nostart") == std::wstring::npos;
    }
    void StopTask(int) override {}
    void DeleteTask(int task) override {
        std::lock_guard guard(lock_);
        tasks_.erase(task);
    }
    bool QueryTaskInfo(int task, DownloadTaskInfo& info) override {
        std::lock_guard guard(lock_);
        const auto found = tasks_.find(task);
        if (found == tasks_.end()) return false;
        Task& current = found->second;
        ++polls[current.address];
        script_(current.address, ++current.polls, info);
        if (info.status == kTaskComplete && !current.written) {
            current.written = true;
            TempFolderWrite(current.path, completeBytes);
            wcsncpy(info.savedName, current.fileName.c_str(), std::size(info.savedName) - 1);
            info.totalBytes = completeBytes.size();
            info.doneBytes = completeBytes.size();
        }
        return true;
    }
    std::wstring TaskDigestHex(int) override { return L""; }

    std::string completeBytes = Pattern(4096);
    std::vector<std::wstring> created;    // addresses of the tasks created, in order
    std::map<std::wstring, int> polls;    // queries per address

private:
    struct Task {
        std::wstring address;
        std::wstring path;
        std::wstring fileName;
        int polls = 0;
        bool written = false;
    };
    static void TempFolderWrite(const std::wstring& path, const std::string& bytes) {
        std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
    }

    std::mutex lock_;
    Script script_;
    std::map<int, Task> tasks_;
    int lastTask_ = 0;
};

// The application object and catalogue entries of one test.
class DownloadFixture {
public:
    DownloadFixture() {
        server = Environment(L"TARVIK_TEST_SERVER");
        arch = Environment(L"TARVIK_ARCH");
        work = folder / L"work";
        std::filesystem::create_directories(work);
        app.workDir = work;
        app.downloadPollMs = 20;
        app.stallSampleLimit = 5;
        app.slowSpeedBytes = 102400;
        app.countdownTickMs = 1;
        SetDigestCacheLocation(work, L"md5.ini", L"", L"md5", L"fixturekey");
    }

    // An address of the test server for `bytes` generated bytes, with extra query parameters; the
    // server counts requests per key, one per test and architecture.
    std::wstring Gen(std::size_t bytes, const std::wstring& query = L"") const {
        return server + L"/gen/" + std::to_wstring(bytes) + L"?key=" + std::to_wstring(++serial) + L"-" + arch +
               (query.empty() ? L"" : L"&" + query);
    }
    std::wstring Missing() const { return server + L"/missing/" + std::to_wstring(++serial); }

    // A catalogue entry with these links (appended to the link table), verified against `digest`.
    COnlinefileinfo MakeEntry(const std::wstring& id, const std::vector<std::wstring>& addresses,
                              const std::wstring& digest) {
        COnlinefileinfo entry;
        entry.id = id;
        entry.title = L"标题 " + id;
        entry.fileName = id + L".bin";
        entry.expectedDigests = digest;
        entry.verifyMode = 1;
        entry.minSizeMiB = 0;
        for (const std::wstring& address : addresses) {
            entry.links[entry.linkCount++] = static_cast<int>(app.linkTable.size());
            app.linkTable.push_back(CFileLinkInfo{kLinkPlain, address});
        }
        return entry;
    }
    COnlinefileinfo& AddEntry(const std::wstring& id, const std::vector<std::wstring>& addresses,
                              const std::wstring& digest) {
        return entries.emplace_back(MakeEntry(id, addresses, digest));
    }

    std::wstring PathOf(const COnlinefileinfo& entry) const { return work + L"\\" + entry.fileName; }

    CTarvikApp app;
    TempFolder folder;
    std::wstring server;
    std::wstring arch;
    std::wstring work;
    std::list<COnlinefileinfo> entries;  // stable addresses for the queue's task items
    mutable int serial = 0;
};

}  // namespace download_test
