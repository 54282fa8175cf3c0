#pragma once
// The environment check page, first page of the reinstall flow. Its check (RunCheck, on a thread of
// its own) inspects the machine in nine rows, chooses the work folder, loads the catalogue, decides
// whether the reinstall can go on (or only the USB maker), counts volumes protected by drive
// encryption and tells the main window what to enable.
//
// The check changes the page only through tasks run on the page's thread (SendTask), and talks to the
// main window from there too, so everything it wrote is in place before the message that announces
// it. The page stops the check and waits for it (with a time-out) when its window goes; a check that
// outlives that wait never touches the page again.
#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "app/pages/TarvikPage.h"
#include "framework/Handles.h"
#include "ui/CColorText_Static.h"
#include "ui/CGIFControl.h"
#include "ui/CHyperLink.h"
#include "ui/CMyProgressCtrl.h"
#include "ui/CStepIndicator.h"
#include "ui/CxSkinButton.h"

class COsinfoDlg : public TarvikPage {
public:
    static constexpr UINT kTemplateId = 130;
    static constexpr int kStep = 1;
    static constexpr int kProgressId = 1018;
    static constexpr int kRecheckId = 10108;
    static constexpr int kNextId = 10109;
    static constexpr int kActivityId = 10110;
    static constexpr int kResultId = 10111;
    static constexpr int kUpdateNoticeId = 10113;
    static constexpr int kCaptionBaseId = 10120;  // + row
    static constexpr int kValueBaseId = 10140;    // + row
    static constexpr int kRows = 9;
    static constexpr int kWorkDirRow = 7;
    static constexpr COLORREF kTextColour = 0x212121;
    static constexpr COLORREF kLineColour = 0x333333;
    static constexpr COLORREF kFailureColour = 0x0000FF;  // red
    static constexpr COLORREF kWarningColour = 0x0070D0;  // amber: the row that decides a "cannot"
    static constexpr double kWorkDirMinimumMiB = 10240.0;
    // Progress after each row.
    static constexpr std::array<int, kRows> kRowProgress = {11, 22, 33, 44, 55, 66, 77, 88, 100};

    // `checkAtStart`: the page starts its check when it is created (the program's page does).
    explicit COsinfoDlg(bool checkAtStart = true);
    ~COsinfoDlg() override;

    // A newer version exists: show the notice that leads to it.
    virtual void ShowUpdateNotice();
    // Starts a check on a new thread; false while one runs or when no thread could be started.
    bool StartCheck();
    bool CheckRunning() const;

    // Where entry files' digests are remembered and copies looked for, for a work folder on a lettered
    // partition or (without one) in the program folder. The check sets it; tests may set it up ahead.
    static void UseDigestCache(const std::wstring& workDir, bool onLetteredPartition);

    // Thread procedure of one check; `run` is a new std::shared_ptr<CheckRun> that the thread owns.
    static unsigned __stdcall RunCheck(void* run);

    // What the page shows (UI thread).
    const CGIFControl& RowIcon(int row) const { return rows_[row].icon; }
    const CColorText_Static& RowValue(int row) const { return rows_[row].value; }
    const CColorText_Static& ResultLine() const { return result_; }
    const CHyperLink& WorkDirLink() const { return workDirLink_; }
    const CHyperLink& UpdateNotice() const { return updateNotice_; }
    const CGIFControl& ActivityAnimation() const { return activity_; }
    int ProgressPosition() const { return progressPosition_; }

    struct CheckRun;

protected:
    bool OnInitDialog() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct CheckRow {
        CColorText_Static caption;
        CColorText_Static value;  // row 7 shows workDirLink_ instead
        CGIFControl icon;
    };
    friend class CheckWorker;

    void CreateControls();
    void OnPaint();
    void OnNext();
    // Stops a running check and waits for it; a check that does not end in time is left to the
    // application object, which ends the process before anything it may use goes.
    void StopCheck();

    // The check's changes of the page (UI thread, called from its tasks).
    void PrepareRun();
    void StartRow(int row);
    void FinishRow(int row, bool passed);
    void SetRowValue(int row, const std::wstring& text, bool failed = false);
    void SetWorkDirLink(const std::wstring& folder, const std::wstring& target, bool failed);
    // The row whose value is why the computer cannot be reinstalled: the warning mark, and the
    // reason after its value.
    void WarnRow(int row, const std::wstring& reason);
    void SetProgress(int position);
    void ShowResult(const std::wstring& text);
    void EnableNext(bool enable);
    void EndRun();
    // Sends or posts a workflow message to the main window.
    LRESULT SendToMain(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void PostToMain(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    bool checkAtStart_;
    bool closing_ = false;  // the window goes: tasks of a check still running change nothing
    std::array<CheckRow, kRows> rows_;
    CHyperLink workDirLink_;
    CMyProgressCtrl progress_;
    CGIFControl activity_;
    CxSkinButton recheck_;
    CxSkinButton next_;
    CColorText_Static activityLine_;
    CColorText_Static result_;
    CHyperLink updateNotice_;
    CStepIndicator steps_;
    int progressPosition_ = 0;
    std::shared_ptr<CheckRun> run_;  // the last check started
    UniqueHandle checkThread_;
};
