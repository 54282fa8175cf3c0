/*
 * Turns a list of job files into download tasks and runs them through a DownloadQueueRunner on the
 * calling thread. The queue's event batches go to the job's view through a reporter that thins
 * each batch to its latest progress and its latest step. The outcome starts as kDone and changes
 * only on a stop or a failure.
 */
#include "reinstall/FlowDownload.h"

#include <windows.h>

#include <utility>

#include "app/TarvikApp.h"
#include "catalog/DownloadQueueRunner.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "texts/download_texts.h"

namespace {

constexpr DWORD kDownloadPollMs = 200;

bool Stopping(const FlowView& view) { return view.Cancelled() || TheApp().StopRequested(); }

// Reports what the queue told to the flow's view: of each round the latest progress and the latest
// step (a file starting, received, verifying), in the order they happened, so that a short file's
// progress still shows, and before its verification.
class DownloadReporter : public DownloadRunView {
public:
    DownloadReporter(const FlowDownloadTexts& texts, FlowView& view) : texts_(texts), view_(view) {}
    // Example: a batch of Progress 10%, FileStarting B and Progress 20% reports FileStarting B and
    // then 20%; the 10% is dropped.
    void Report(const std::vector<DownloadEvent>& events) override {
        const DownloadEvent* progress = nullptr;
        const DownloadEvent* step = nullptr;
        for (const DownloadEvent& event : events) {
            if (event.kind == DownloadEvent::Progress) progress = &event;
            if (event.kind == DownloadEvent::FileStarting || event.kind == DownloadEvent::Received ||
                event.kind == DownloadEvent::Verifying)
                step = &event;
        }
        for (const DownloadEvent& event : events) {
            if (&event == progress) ReportProgress(event);
            if (&event == step) ReportStep(event);
        }
    }
    bool StopRequested() override { return Stopping(view_); }

private:
    void ReportFile(const DownloadEvent& event) {
        // A file is announced once, by title, by whichever event names it first; events without an
        // entry announce nothing.
        if (!event.entry || event.title == shownFile_) return;
        shownFile_ = event.title;
        if (texts_.fileStarting) view_.StepBegan(texts_.fileStarting(event));
    }
    void ReportProgress(const DownloadEvent& event) {
        ReportFile(event);
        if (texts_.progress) view_.Progress(event.percent, texts_.progress(event));
    }
    void ReportStep(const DownloadEvent& event) {
        ReportFile(event);
        // FileStarting only announces the file. Received and Verifying show the verifying text
        // with -1, which is a progress line without a share.
        if (event.kind != DownloadEvent::FileStarting && texts_.verifying) view_.Progress(-1, texts_.verifying(event));
    }

    const FlowDownloadTexts& texts_;
    FlowView& view_;
    std::wstring shownFile_;
};

}  // namespace

FlowDownloadTexts DownloadPageTexts() {
    FlowDownloadTexts texts;
    texts.fileStarting = [](const DownloadEvent& event) {
        return FormatLiteralW(lit::DlItemDownloadingPattern, event.title.c_str());
    };
    texts.progress = [](const DownloadEvent& event) {
        return FormatSize(event.doneBytes) + L" / " + FormatSize(event.totalBytes);
    };
    // No verifying text is set, so the download page shows nothing for Received and Verifying
    // beyond the file's announcement.
    texts.finished = RevealLiteralW(lit::DlItemFinished);
    return texts;
}

FlowDownloadResult DownloadFlowFiles(const std::vector<FlowFile>& files, const FlowDownloadTexts& texts,
                                     DownloadQueueSettings settings, FlowView& view) {
    FlowDownloadResult result;
    DownloadQueueRunner runner(settings);
    // A runner that could not start its thread fails at once with NoThread, before any checking
    // text is shown.
    if (!runner.Ready()) {
        result.outcome = FlowOutcome::kFailed;
        result.failure = DownloadFailure::NoThread;
        return result;
    }
    DownloadQueue& queue = runner.Queue();
    queue.BeginPreparation();
    std::vector<tagDownloadTaskItem> tasks;
    for (const FlowFile& file : files) {
        if (Stopping(view)) break;
        if (!file.checkingText.empty()) view.StepBegan(file.checkingText);
        // A file already whole still shows its checking step but adds no task.
        if (!queue.NeedsDownload(*file.entry)) continue;
        tagDownloadTaskItem task;
        task.entry = file.entry;
        task.required = file.entry->required != 0;
        task.minimumBytes = MinimumBytesOfMiB(file.entry->minSizeMiB);
        tasks.push_back(task);
    }
    // A stop during the checks returns before the job is started.
    if (Stopping(view)) {
        result.outcome = FlowOutcome::kStopped;
        return result;  // the runner shuts the queue down as it goes
    }
    queue.BeginJob(std::move(tasks), TheApp().workDir);
    DownloadReporter reporter(texts, view);
    const DownloadRunResult run = runner.Run(reporter, kDownloadPollMs);
    // Finished leaves the outcome at kDone. The failed file is named only when the last event
    // carried an entry.
    switch (run.outcome) {
        case DownloadRunOutcome::Finished:
            if (!texts.finished.empty()) view.StepBegan(texts.finished);
            break;
        case DownloadRunOutcome::Stopped: result.outcome = FlowOutcome::kStopped; break;
        case DownloadRunOutcome::Failed:
            result.outcome = FlowOutcome::kFailed;
            result.failure = run.last.failure;
            if (run.last.entry) {
                result.failedId = run.last.entry->id;
                result.failedTitle = run.last.entry->title;
            }
            break;
    }
    return result;
}
