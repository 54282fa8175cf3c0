#pragma once
// The download step of a long job (the reinstall, the Ghost jobs): a list of catalogue files fetched
// and verified through the download queue into the work folder, on the job's own thread (it pumps
// its own messages), reported to the job's view. Each job words its steps its own way.
#include <functional>
#include <string>
#include <vector>

#include "catalog/DownloadQueue.h"
#include "framework/FlowView.h"

// One file of the job, with the step that announces its local check.
struct FlowFile {
    COnlinefileinfo* entry = nullptr;
    std::wstring checkingText;
};

// How the download's events read in the job's view. An empty function reports nothing for that event.
struct FlowDownloadTexts {
    std::function<std::wstring(const DownloadEvent&)> fileStarting;  // a step, once per file
    std::function<std::wstring(const DownloadEvent&)> progress;      // the progress line
    std::function<std::wstring(const DownloadEvent&)> verifying;     // a progress line without a share
    std::wstring finished;                                           // the step once every file is there
};

// The download page's wording: each file's start by its title, the progress as sizes done of total.
FlowDownloadTexts DownloadPageTexts();

struct FlowDownloadResult {
    FlowOutcome outcome = FlowOutcome::kDone;  // kDone, kFailed or kStopped
    DownloadFailure failure = DownloadFailure::None;
    std::wstring failedId;     // the file that ended the job, when one did
    std::wstring failedTitle;
};

// Fetches the files that are not already whole in the work folder, in order. A stop (the view's token
// or the program's end) ends the transfers and returns kStopped.
FlowDownloadResult DownloadFlowFiles(const std::vector<FlowFile>& files, const FlowDownloadTexts& texts,
                                     DownloadQueueSettings settings, FlowView& view);
