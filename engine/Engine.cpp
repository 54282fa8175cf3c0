// The engine library's entry points (exported under the names the build writes into its
// module-definition file) over the one table of tasks the library holds.
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/DownloadEngine.h"
#include "engine/Task.h"

namespace {

constexpr DWORD kStopWaitMs = 1000;    // StopTask and DeleteTask
constexpr DWORD kUninitWaitMs = 900;   // Uninit, for all tasks together

class Engine {
public:
    int Init() {
        std::lock_guard guard(lock_);
        ready_ = true;
        return 1;
    }

    // Every run is asked to stop at once; then the runs get one shared, bounded wait. A run still
    // ending afterwards (a connection waiting for a silent server) keeps the library loaded, but its
    // files are taken from it: it writes nothing more.
    void Uninit() {
        std::map<int, std::shared_ptr<Task>> tasks;
        {
            std::lock_guard guard(lock_);
            ready_ = false;
            tasks.swap(tasks_);
        }
        std::vector<Task::StopRequest> stops;
        for (auto& [id, task] : tasks) stops.push_back(task->RequestStop());
        const std::uint64_t deadline = GetTickCount64() + kUninitWaitMs;
        for (const Task::StopRequest& stop : stops) {
            const std::uint64_t now = GetTickCount64();
            stop.Wait(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
        }
        for (const Task::StopRequest& stop : stops) stop.ReleaseFiles();
    }

    int Create(const DownloadTaskParams* params) {
        if (params == nullptr) return 0;
        std::shared_ptr<Task> task;
        try {
            task = Task::Create(*params);
        } catch (...) {
            return 0;
        }
        if (!task) return 0;
        std::lock_guard guard(lock_);
        if (!ready_ || nextId_ == INT32_MAX) return 0;
        const int id = nextId_++;
        tasks_[id] = std::move(task);
        return id;
    }

    std::shared_ptr<Task> Find(int id) {
        std::lock_guard guard(lock_);
        const auto found = tasks_.find(id);
        return found == tasks_.end() ? nullptr : found->second;
    }

    void Delete(int id) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard guard(lock_);
            const auto found = tasks_.find(id);
            if (found == tasks_.end()) return;
            task = std::move(found->second);
            tasks_.erase(found);
        }
        task->Stop(kStopWaitMs);
    }

private:
    std::mutex lock_;
    bool ready_ = false;
    std::map<int, std::shared_ptr<Task>> tasks_;
    int nextId_ = 1;
};

// Made once and never destroyed: nothing may run at the library's unloading, when other threads may
// already be gone.
Engine& TheEngine() {
    static Engine* const engine = new Engine;
    return *engine;
}

}  // namespace

extern "C" {

int EngineInit() { return TheEngine().Init(); }

void EngineUninit() { TheEngine().Uninit(); }

int EngineCreateTask(const DownloadTaskParams* params) { return TheEngine().Create(params); }

int EngineStartTask(int id) {
    const std::shared_ptr<Task> task = TheEngine().Find(id);
    if (!task) return 0;
    try {
        return task->Start(task) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void EngineStopTask(int id) {
    if (const std::shared_ptr<Task> task = TheEngine().Find(id)) task->Stop(kStopWaitMs);
}

void EngineDeleteTask(int id) { TheEngine().Delete(id); }

int EngineQueryTaskInfo(int id, DownloadTaskInfo* info) {
    const std::shared_ptr<Task> task = TheEngine().Find(id);
    if (!task || info == nullptr) return 0;
    task->Fill(*info);
    return 1;
}

int EngineQueryTaskDigest(int id, std::uint8_t* digest) {
    const std::shared_ptr<Task> task = TheEngine().Find(id);
    return task && digest != nullptr && task->Digest(digest) ? 1 : 0;
}

int EngineQueryTaskSha256(int id, std::uint8_t* digest) {
    const std::shared_ptr<Task> task = TheEngine().Find(id);
    return task && digest != nullptr && task->Sha256Digest(digest) ? 1 : 0;
}

}  // extern "C"
