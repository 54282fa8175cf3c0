#pragma once
// The download page of the reinstall flow (page 136): makes sure every file the reinstall needs (the
// chosen OS image, the installer environment, the image's dependency, the install extra) is present
// and verified in the work folder, fetching the missing ones through the download queue, then leads
// to the restart page.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/pages/TarvikPage.h"
#include "catalog/DownloadQueue.h"
#include "framework/Handles.h"
#include "ui/CColorText_Static.h"
#include "ui/CHyperLink.h"
#include "ui/CMyProgressCtrl.h"
#include "ui/CPicStaticCtrl.h"
#include "ui/CStepIndicator.h"
#include "ui/CxSkinButton.h"
#include "ui/LongJobIndicator.h"

class COsDownloadDlg : public TarvikPage, private DownloadQueueOwner {
public:
    static constexpr UINT kTemplateId = 136;
    static constexpr int kNextId = 10109;
    static constexpr int kBackId = 10112;
    static constexpr int kPauseId = 10113;
    static constexpr int kAutoContinueId = 1020;
    static constexpr int kItemLineId = 10131;
    static constexpr int kStatusLineId = 10132;
    static constexpr int kSpeedLineId = 10133;
    static constexpr int kRemainingLineId = 10134;
    static constexpr int kSizeLineId = 10135;
    static constexpr int kWorkDirLinkId = 10136;
    static constexpr int kProgressId = 10137;
    static constexpr int kFlowStep = 4;
    static constexpr COLORREF kStatusColour = RGB(0x1E, 0x6F, 0xC8);
    static constexpr COLORREF kFailureColour = RGB(0xD0, 0x2B, 0x2B);  // a job that failed says so in red

    COsDownloadDlg();
    ~COsDownloadDlg() override;

    // The work folder is chosen: the work-folder link shows and opens it.
    virtual void ShowWorkDir();
    // Ends the job: the transfer stops and its engine task goes; the state becomes 0.
    virtual void StopDownload();

    // Thread procedure of the job's preparation (started by the main window); `page` is the page.
    static unsigned __stdcall DownloadThread(void* page) { return static_cast<COsDownloadDlg*>(page)->RunDownload(); }

    std::atomic<int> downloadState{0};  // 0 idle, 1 downloading, 2 paused; the queue keeps it
    UniqueHandle downloadThread;        // handed over by the main window

    DownloadQueue& Queue() { return queue_; }

protected:
    // The job's preparation: which files are needed, then the queue's job.
    virtual unsigned RunDownload();
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnDownloadEvent(const DownloadEvent& event) override;
    void ShutDownQueue();
    void ShowEvent(const DownloadEvent& event);
    void PrepareJob();
    // Adds `entry` to `tasks` when it must be downloaded; the item line names it with `pattern`.
    void AddWhenNeeded(COnlinefileinfo& entry, const char* pattern, std::vector<tagDownloadTaskItem>& tasks);

    void CreateControls();
    void EnterJobMode();
    void ShowIdleLines(const char* status);
    void ShowPauseButton(bool pause);
    void ShowJobButtons(bool show);
    void SetLine(CColorText_Static& line, const std::wstring& text);
    void SetProgress(int percent);
    void OnNext();
    void OnBack();
    void OnPauseResume();
    void Paint();

    CStepIndicator steps_;
    CPicStaticCtrl titlePicture_;
    CColorText_Static itemLine_;
    CColorText_Static statusLine_;
    CColorText_Static speedLine_;
    CColorText_Static remainingLine_;
    CColorText_Static sizeLine_;
    CHyperLink workDirLink_;
    CMyProgressCtrl progress_;
    CxSkinButton autoContinue_;
    CxSkinButton backButton_;
    CxSkinButton pauseButton_;
    CxSkinButton nextButton_;
    UniqueFont headingFont_;
    LongJobIndicator jobIndicator_{*this};
    DWORD joinTimeoutMs_;   // how long the end of the page waits for the queue's workers
    DownloadQueue queue_;  // last: it goes first, before what its events reach
};
